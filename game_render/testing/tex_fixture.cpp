/*
 * Prepares guest memory for texture-cache tests and reads back the command lists they produce.
 * SetUp must run first, because it creates the heap that the stamp and emission tables are
 * allocated from, along with the arena and the cache. Texel sources and descriptors come from two
 * cursors that only move forward, so a test can place several without overlap. The lane, stamp and
 * emission helpers are separate steps for tests that need them.
 */
#include "tex_fixture.h"

#include <cstring>

#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_flatten.h"
#include "dl_frame.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread_registry.h"
#include "tex_subdl.h"
#include "vi_mode.h"

namespace textest {

std::vector<std::pair<uint32_t, uint32_t>> flat_pairs(uint32_t base) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  // Pairs are formed within one command, so an odd last word is dropped: five words give two
  // pairs.
  for (const dovtools::FlatCommand& c : dovtools::dl_flatten(base))
    for (size_t i = 0; i + 1 < c.words.size(); i += 2) out.emplace_back(c.words[i], c.words[i + 1]);
  return out;
}

void TexCache::SetUp() {
  heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80300000u);
  pc_hle_guest_store32(0x40050E30u + 16, kRegion);
  pc_hle_guest_store32(0x40050E30u + 20, kRegion + kRegionBytes);
  // The fill comes before the cache is initialised, so whatever the calls below write into the
  // region survives it.
  std::memset(guest_ptr<uint8_t>(kRegion), 0xEE, kRegionBytes);
  coldtbl_ctrl_block_init();
  // The arena size is read here, so a test class that wants another arena_chunks_ must set it
  // before this runs; 64 chunks make 16896 bytes.
  dl_chunk_arena_init(kArena, arena_chunks_ * 264);
  *guest_ptr<uint8_t>(DL_FRAME_PARITY) = 0;
  coldtbl_init_ids(16);
  coldtbl_init(8, 8, 8);
  tex_state_id_edc = 1;
  dl_instance_material_state_reset();
  // State ids: 1 everywhere; combiner entry i is (0xFC000000 | i, 0xFF000000 | i).
  for (uint32_t i = 0; i < 64; ++i) *guest_ptr<uint8_t>(TEX_STATE_ID_TABLE + i) = 1;
  for (uint32_t i = 0; i < 256; ++i) {
    pc_hle_guest_store32(TEX_COMBINER_TABLE + 8 * i, 0xFC000000u | i);
    pc_hle_guest_store32(TEX_COMBINER_TABLE + 8 * i + 4, 0xFF000000u | i);
  }
  instance_notify_ctx_ptr_store(0);
}

uint32_t TexCache::source(const std::vector<uint8_t>& bytes) {
  const uint32_t at = next_source_;
  std::memcpy(guest_ptr<uint8_t>(at), bytes.data(), bytes.size());
  // The cursor rounds up to 16 bytes: after 20 bytes at 0x80600000 the next source starts at
  // 0x80600020.
  next_source_ = (at + uint32_t(bytes.size()) + 15) & ~15u;
  return at;
}

uint32_t TexCache::desc(const std::string& name, uint32_t flags, uint32_t w, uint32_t h,
                        std::vector<uint32_t> sources, uint32_t palette, uint32_t levels, uint32_t colour,
                        uint32_t extra_shift) {
  const uint32_t d = next_desc_;
  next_desc_ += 128;
  std::memset(guest_ptr<uint8_t>(d), 0, 128);
  for (size_t i = 0; i < sources.size(); ++i) pc_hle_guest_store32(d + 4 * uint32_t(i), sources[i]);
  pc_hle_guest_store32(d + TEX_DESC_PALETTE, palette);
  // The name occupies the second half of the 128-byte block, so it may have at most 63 characters
  // before its terminator reaches the next descriptor.
  std::memcpy(guest_ptr<char>(d + 64), name.c_str(), name.size() + 1);
  pc_hle_guest_store32(d + TEX_DESC_NAME, d + 64);
  pc_hle_guest_store16(d + TEX_DESC_WIDTH, uint16_t(w));
  pc_hle_guest_store16(d + TEX_DESC_HEIGHT, uint16_t(h));
  pc_hle_guest_store16(d + TEX_DESC_LEVELS, uint16_t(levels));
  pc_hle_guest_store16(d + TEX_DESC_EXTRA_SHIFT, uint16_t(extra_shift));
  pc_hle_guest_store32(d + TEX_DESC_FLAGS, flags);
  *guest_ptr<uint8_t>(d + TEX_DESC_COLOUR) = uint8_t(colour >> 16);
  *guest_ptr<uint8_t>(d + TEX_DESC_COLOUR + 1) = uint8_t(colour >> 8);
  *guest_ptr<uint8_t>(d + TEX_DESC_COLOUR + 2) = uint8_t(colour);
  *guest_ptr<uint8_t>(d + TEX_DESC_COLOUR + 3) = 255;
  return d;
}

void TexCache::own_lane() {
  // The owner is whichever thread is running now, so this has to be called from the thread that
  // will draw.
  pc_hle_guest_store32(DL_ARENA_OWNER, uint32_t(pc_hle_running_thread()));
  dl_parity_buffer_set_activate();
}

void TexCache::stamp_tables(uint32_t keys) {
  pc_hle_guest_store32(VI_STAMP_KEY_COUNT, keys);
  for (int t = 0; t < 2; ++t) {
    g_stamp_heads[t] = heap_alloc(keys * 4, 0);
    g_stamp_tags[t] = heap_alloc(keys, 0);
    std::memset(guest_ptr<uint8_t>(g_stamp_tags[t]), 0, keys);
  }
  // Follows the count the renderer's own initialisation is tested for: 300 keys give 300 / 255 + 2
  // = 3.
  g_stamp_group_count = keys / 255 + 2;
}

void TexCache::emission_tables() {
  g_dl_emit_stat_count = 64;
  // Eight bytes a cell; the size must stay in step with the count set above.
  g_emit_stats_table = heap_alloc(64 * 8, 0);
  *guest_ptr<int16_t>(DL_SEGMENT_COUNT) = 0;
  std::memset(guest_ptr<uint8_t>(DL_SEG_BUCKETS), 0, DL_SEG_BUCKET_BYTES);
}

}  // namespace textest
