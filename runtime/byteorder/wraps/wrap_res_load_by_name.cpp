/*
 * Loads a whole file through the real loader and converts it in place, once, when all of it is in
 * memory. The depth count is raised around the load so that the ring read wrapper skips the
 * pieces. A converted sample bank is also reported as arrived, and a file without a converter is
 * logged with its first bytes.
 */
#include <cstdio>

#include "drive_cells.h"
#include "pc_asset_endian.h"
#include "pc_asset_links.h"
#include "pc_asset_sample_banks.h"
#include "pc_asset_state.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

extern "C" uint32_t drive_entry_stored_size(int32_t slot, uint32_t path);

// A whole file by name: the direct reads inside the load are left alone
// (depth above 0) and the file is converted once it is complete.
extern "C" uint32_t __wrap_res_load_by_name(uint32_t name) {
  resload_add_depth(1);
  const uint32_t block = __real_res_load_by_name(name);
  resload_add_depth(-1);
  if (!block || !name) return block;
  const uint32_t size = drive_entry_stored_size(int32_t(pc_hle_guest_load32(DRIVE_ACTIVE_SLOT)), name);
  // Without a stored size there is no known extent to convert, so the block goes back as loaded.
  if (size < 1 || !pc_asset_guest_range_ok(block, size)) return block;
  const char* text = guest_ptr<const char>(name);
  uint8_t* bytes = guest_ptr<uint8_t>(block);
  if (pc_asset_convert_named(text, bytes, size) == PC_ASSET_CONVERTED) {
    if (pc_asset_named_is_sample_bank(text)) pc_asset_sample_bank_arrived(block, size);
    if (pc_asset_trace()) std::fprintf(stderr, "[pc_asset] res_load_by_name '%s' sz=%zu converted\n", text, size_t(size));
    return block;
  }
  // Zero-filled because a file may be shorter than 16 bytes: a 5-byte file prints its bytes and
  // then eleven 00 pairs.
  uint8_t head[16] = {};
  for (uint32_t i = 0; i < 16 && i < size; ++i) head[i] = bytes[i];
  std::fprintf(stderr,
               "[pc_asset] UNHANDLED res_load_by_name '%s' sz=%zu head=%02x%02x%02x%02x %02x%02x%02x%02x "
               "%02x%02x%02x%02x %02x%02x%02x%02x\n",
               text, size_t(size), head[0], head[1], head[2], head[3], head[4], head[5], head[6], head[7], head[8],
               head[9], head[10], head[11], head[12], head[13], head[14], head[15]);
  return block;
}
