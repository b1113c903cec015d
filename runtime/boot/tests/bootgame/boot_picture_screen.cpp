// The synthetic cartridge's memory-expansion notice: one picture drawn with
// the game's display-list writer and shown by the video interface, the way
// the boot's first screen reaches the window. A dark teal background is
// filled over the whole 320 x 240 picture, and an 8 x 8 texture is drawn
// eight times enlarged (64 x 64 pixels at 128, 88). The texture is a file of
// the cartridge, read by name and uploaded by the game's texel upload as it
// arrived; its texels differ from their neighbours, so a swap of bytes, of
// neighbouring texels or of row halves shows. The test that runs this
// cartridge checks those colours in the window. Before drawing, the notice
// opens the cartridge's picture file (a 16 x 16 flat grey JPEG) with the
// game's picture decoder, in the heap's lent frame buffer, and reports its
// tiles; after it, it runs one empty frame of the game's frame cycle.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot_notice_task.h"
#include "dl_chunk.h"
#include "dl_frame.h"
#include "drive_cells.h"
#include "drive_mount.h"
#include "drive_stage.h"
#include "flow_seams.h"
#include "heap.h"
#include "kqjpeg.h"
#include "mode_cells.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "sptask.h"
#include "tex_upload.h"
#include "vimgr.h"

namespace {

constexpr uint32_t kWidth = 320, kHeight = 240;
// An RGBA 5-5-5-1 colour whose two bytes differ.
constexpr uint16_t kBackground = 0x129D;  // r 2, g 10, b 14
constexpr uint32_t kPictureX = 128, kPictureY = 88, kScale = 8;
constexpr uint32_t kTextureKind = 2, kTextureAlpha = 0x80000000u;  // RGBA16, alpha in bit 15

uint32_t allocate(uint32_t bytes, uint32_t alignment) {
  const uint32_t block = heap_alloc(bytes + alignment, 0);
  if (block == 0) {
    std::fprintf(stderr, "[bootpicture] the heap has no %u bytes\n", unsigned(bytes + alignment));
    std::abort();
  }
  return (block + alignment - 1) & ~(alignment - 1);
}

// Appends the command's words at `cursor` and moves it on.
void put(uint32_t& cursor, const DlCommand& command) {
  for (uint32_t i = 0; i < command.count; i++, cursor += 4) pc_hle_guest_store32(cursor, command.words[i]);
}

// The combiner word pair of one cycle's colour (a - b) * c + d and alpha.
void combine(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab, uint32_t ac, uint32_t ad,
             uint32_t& w0, uint32_t& w1) {
  w0 = (a & 0xF) << 20 | (c & 0x1F) << 15 | (aa & 7) << 12 | (ac & 7) << 9 | (a & 0xF) << 5 | (c & 0x1F);
  w1 = (b & 0xF) << 28 | (b & 0xF) << 24 | (aa & 7) << 21 | (ac & 7) << 18 | (d & 7) << 15 | (ab & 7) << 12 |
       (ad & 7) << 9 | (d & 7) << 6 | (ab & 7) << 3 | (ad & 7);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "[bootpicture] %s\n", what);
  std::abort();
}

// The texture file of the cartridge's main volume, read whole the way the
// game reads its files; its header arrives in host order, its texels as the
// cartridge holds them.
uint32_t load_texture_file() {
  const char* names[2] = {"main", "backdrop/bootquad"};
  uint32_t guest_names[2];
  for (int i = 0; i < 2; i++) {
    guest_names[i] = allocate(uint32_t(std::strlen(names[i])) + 1, 4);
    std::memcpy(guest_ptr<char>(guest_names[i]), names[i], std::strlen(names[i]) + 1);
  }
  const uint32_t previous = pc_hle_guest_load32(DRIVE_ACTIVE_SLOT);
  const int32_t slot = drive_mount_load(guest_names[0]);
  if (slot < 0) fail("the cartridge's main volume does not mount");
  pc_hle_guest_store32(DRIVE_ACTIVE_SLOT, uint32_t(slot));
  const uint32_t file = res_load_by_name(guest_names[1]);
  pc_hle_guest_store32(DRIVE_ACTIVE_SLOT, previous);
  if (file == 0) fail("the cartridge has no texture file");
  if (pc_hle_guest_load32(file) != kTextureKind || pc_hle_guest_load32(file + 4) != 8 * 8 * 2 ||
      *guest_ptr<uint16_t>(file + 8) != 8 || *guest_ptr<uint16_t>(file + 10) != 8)
    fail("the texture file's header is not an 8 x 8 RGBA16 texture");
  return file + pc_hle_guest_load32(file + 12);
}

// Opens the picture file of the cartridge's main volume the way the game's
// screens do (the decoder reads it through the named-resource loader) and
// decodes it into 8 x 8 intensity tiles: one line with the tile count and
// the darkest and brightest texel, or the decoder's result code.
void decode_picture_file() {
  const char* volume = "main";
  const char* name = "backdrop/notice.jpg";
  const uint32_t texts = allocate(64, 4);
  std::strcpy(guest_ptr<char>(texts), volume);
  std::strcpy(guest_ptr<char>(texts + 8), name);
  const uint32_t previous = pc_hle_guest_load32(DRIVE_ACTIVE_SLOT);
  const int32_t slot = drive_mount_load(texts);
  if (slot < 0) {
    std::fprintf(stderr, "[bootpicture] the cartridge's main volume does not mount\n");
    return;
  }
  pc_hle_guest_store32(DRIVE_ACTIVE_SLOT, uint32_t(slot));
  const uint32_t params = allocate(JPEG_PARAM_BYTES + 4, 4), error = params + JPEG_PARAM_BYTES;
  uint8_t* p = guest_ptr<uint8_t>(params);
  std::memset(p, 0, JPEG_PARAM_BYTES);
  p[JPEG_PARAM_TILE_W] = 8;
  p[JPEG_PARAM_TILE_H] = 8;
  p[JPEG_PARAM_KIND] = JPEG_KIND_I8;
  p[JPEG_PARAM_HEAP_FLAGS] = HEAP_ALLOC_TERTIARY;  // the decoder's blocks in a lent frame buffer
  const uint32_t context = jpeg_open(texts + 8, params, error);
  pc_hle_guest_store32(DRIVE_ACTIVE_SLOT, previous);
  if (!context) {
    std::fprintf(stderr, "[bootpicture] the picture file does not open: result %d\n",
                 int(pc_hle_guest_load32(error)));
    return;
  }
  const uint32_t tile = allocate(64, 8);
  uint32_t tiles = 0, darkest = 255, brightest = 0;
  while (tiles < 64 && jpeg_decode_tile(context, tile, 0)) {
    ++tiles;
    for (uint32_t i = 0; i < 64; i++) {
      const uint32_t v = *guest_ptr<uint8_t>(tile + i);
      darkest = v < darkest ? v : darkest;
      brightest = v > brightest ? v : brightest;
    }
  }
  jpeg_destroy_context(context);
  // Where the decoder's context was: in the mode's first frame buffer when the
  // heap lent it as its tertiary region.
  const uint32_t fb0 = pc_hle_guest_load32(LAYOUT_WORDS + 4 * LAYOUT_FB0);
  const bool lent =
      pc_hle_guest_load32(HEAP_HEAD_TERTIARY) != 0 && context >= fb0 && context < fb0 + kWidth * kHeight * 2;
  std::fprintf(stderr, "[bootpicture] picture file: %u tiles, texels %u to %u, decoded in %s\n", unsigned(tiles),
               unsigned(darkest), unsigned(brightest), lent ? "the heap's lent frame buffer" : "the heap");
}

}  // namespace

extern "C" void present_mempak_boot_screen(void) {
  decode_picture_file();
  const uint32_t frame = allocate(kWidth * kHeight * 2, 64);
  const uint32_t texels = allocate(8 * 8 * 2, 8);
  const uint32_t sources = allocate(4, 4);
  // One chunk of the game's list form: no next or previous chunk, then the
  // command slots.
  const uint32_t chunk = allocate(DL_CHUNK_BYTES, 8);
  const uint32_t task = allocate(64, 16);
  std::memset(guest_ptr<void>(frame), 0, kWidth * kHeight * 2);
  // The game's texel upload stores the file's texels in the RDP's form,
  // odd rows interleaved for a load-block with a zero line step.
  pc_hle_guest_store32(sources, load_texture_file());
  if (texture_upload_mip_levels_swizzled(texels, kTextureKind | kTextureAlpha, 8, 8, 1, sources, 0) !=
      texels + 8 * 8 * 2)
    fail("the texture upload wrote an unexpected size");

  pc_hle_guest_store32(chunk + DL_CHUNK_NEXT, 0);
  pc_hle_guest_store32(chunk + DL_CHUNK_PREV, 0);
  uint32_t cursor = chunk + DL_CHUNK_SLOTS;
  put(cursor, dl_cmd_colour_image(kWidth, frame));
  put(cursor, dl_cmd_scissor(0, 0, kWidth * 4, kHeight * 4));
  // Fill mode: the background.
  put(cursor, dl_cmd_other_mode(false, 20, 2, 3u << 20));
  put(cursor, dl_cmd_fill_colour(uint32_t(kBackground) << 16 | kBackground));
  put(cursor, dl_cmd_fill_rect(0, 0, (kWidth - 1) * 4, (kHeight - 1) * 4));
  put(cursor, dl_cmd_pipe_sync());
  // One cycle, point sampled, the texel's colour as it is.
  put(cursor, dl_cmd_other_mode(false, 20, 2, 0));
  put(cursor, dl_cmd_other_mode(false, 12, 2, 0));
  uint32_t w0 = 0, w1 = 0;
  combine(15, 15, 31, 1, 7, 7, 7, 1, w0, w1);
  put(cursor, dl_cmd_combine(w0, w1));
  put(cursor, dl_cmd_texture_image(0, 2, texels));
  DlTileDesc load = {};
  load.size = 2;
  load.tile = 7;
  put(cursor, dl_cmd_set_tile(load));
  put(cursor, dl_cmd_load_sync());
  put(cursor, dl_cmd_load_block(7, 0, 0, 8 * 8 - 1, 0));
  put(cursor, dl_cmd_pipe_sync());
  DlTileDesc render = {};
  render.size = 2;
  render.line = 2;
  put(cursor, dl_cmd_set_tile(render));
  put(cursor, dl_cmd_set_tile_size(0, 0, 0, 7 * 4, 7 * 4));
  put(cursor, dl_cmd_texture_rect(kPictureX * 4, kPictureY * 4, (kPictureX + 8 * kScale) * 4,
                                  (kPictureY + 8 * kScale) * 4, 0, 0, 1024 / kScale, 1024 / kScale));
  put(cursor, dl_cmd_full_sync());
  put(cursor, dl_cmd_end());
  if (cursor > chunk + DL_CHUNK_CONTINUATION) {
    std::fprintf(stderr, "[bootpicture] the picture's list overflows its chunk\n");
    std::abort();
  }

  boot_notice_start_graphics_task(task, chunk, cursor - chunk);

  // The picture as drawn: no gamma, no gamma dither, no divot filter.
  osViSetSpecialFeatures(0x02 | 0x08 | 0x20);
  osViSwapBuffer(frame);
  osViBlack(0);
  std::fprintf(stderr, "[bootpicture] drawn at 0x%08x\n", unsigned(frame));

  // Then one frame of the game's own frame cycle without a view: the
  // post-seal step tells the renderer the game's frame rate. No video thread
  // takes the sealed frame in this cartridge, so it is the only one.
  dc0_retry_wait();
  ring_cursor_zeroer();
  dl_frame_seal();
  frame_post_seal_gc(1);
  std::fprintf(stderr, "[bootpicture] frame cycle sealed\n");
}
