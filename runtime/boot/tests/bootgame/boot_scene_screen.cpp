// The synthetic cartridge's memory-expansion notice draws a small scene
// through the framebuffer's whole life: two frames written by the game's
// display-list writer into its chunk arena and drawn by the renderer, and a
// block the game's CPU writes into the picture between them.
//
// Frame 1: the game's own clear pass, which fills the mode's depth image
// (as a colour image) and then the 320 x 240 picture with the clear colour;
// then two depth-tested texture rectangles of the cartridge's 8 x 8 texture,
// each eight times enlarged: the nearer one at (96, 64) first, the farther
// one at (128, 96) after it, overlapping it. Before the frame the CPU fills
// the depth image's RAM with the nearest depth, so only the clear pass makes
// the draws pass their test, and only the depth test keeps the nearer
// rectangle in front in the overlap.
//
// Between the frames, once the renderer has written the picture back, the
// CPU writes a 6 x 4 block of two alternating colours at (201, 181), in the
// console's byte order, into the picture's RAM. Frame 2 draws a fill
// rectangle at (16, 16) into the same picture, which keeps frame 1's scene
// and the CPU's block. The test that runs this cartridge checks all of it in
// the window.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dl_arena.h"
#include "boot_notice_task.h"
#include "dl_chunk.h"
#include "dl_clear_pass.h"
#include "dl_frame.h"
#include "drive_cells.h"
#include "drive_mount.h"
#include "drive_stage.h"
#include "flow_seams.h"
#include "heap.h"
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_os_mesg.h"
#include "sptask.h"
#include "tex_upload.h"
#include "vi_mode.h"
#include "vi_settings.h"
#include "vimgr.h"

namespace {

constexpr uint32_t kWidth = 320, kHeight = 240;
constexpr uint32_t kScale = 8;
constexpr uint32_t kNearX = 96, kNearY = 64, kFarX = 128, kFarY = 96;
// Primitive depths of the two rectangles (the clear fills the farthest).
constexpr uint32_t kNearDepth = 0x2000, kFarDepth = 0x6000;
// The CPU's block and frame 2's draws.
constexpr uint32_t kBlockX = 201, kBlockY = 181, kBlockW = 6, kBlockH = 4;
constexpr uint16_t kBlockEven = 0xF0C3, kBlockOdd = 0x0E3D;  // RGBA 5-5-5-1, two different bytes each
constexpr uint32_t kMarkX = 16, kMarkY = 16, kMarkSize = 8;
constexpr uint16_t kMark = 0xF83F;  // magenta
constexpr uint32_t kTextureKind = 2, kTextureAlpha = 0x80000000u;  // RGBA16, alpha in bit 15

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "[bootscene] %s\n", what);
  std::abort();
}

uint32_t allocate(uint32_t bytes, uint32_t alignment) {
  const uint32_t block = heap_alloc(bytes + alignment, 0);
  if (block == 0) fail("the heap has no room");
  return (block + alignment - 1) & ~(alignment - 1);
}

uint32_t cursor_cell() { return dl_cell(dl_write_cursor_ptr); }
uint32_t watermark_cell() { return dl_cell(dl_capacity_watermark); }
void put(const DlCommand& command) { dl_cmd_put(cursor_cell(), watermark_cell(), command); }

// The combiner word pair of one cycle's colour (a - b) * c + d and alpha.
void combine(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab, uint32_t ac, uint32_t ad,
             uint32_t& w0, uint32_t& w1) {
  w0 = (a & 0xF) << 20 | (c & 0x1F) << 15 | (aa & 7) << 12 | (ac & 7) << 9 | (a & 0xF) << 5 | (c & 0x1F);
  w1 = (b & 0xF) << 28 | (b & 0xF) << 24 | (aa & 7) << 21 | (ac & 7) << 18 | (d & 7) << 15 | (ab & 7) << 12 |
       (ad & 7) << 9 | (d & 7) << 6 | (ab & 7) << 3 | (ad & 7);
}

// The texture file of the cartridge's main volume, read whole the way the
// game reads its files; its header arrives in host order, its texels as the
// cartridge holds them.
uint32_t load_texture_file() {
  const uint32_t texts = allocate(64, 4);
  std::strcpy(guest_ptr<char>(texts), "main");
  std::strcpy(guest_ptr<char>(texts + 8), "backdrop/bootquad");
  const uint32_t previous = pc_hle_guest_load32(DRIVE_ACTIVE_SLOT);
  const int32_t slot = drive_mount_load(texts);
  if (slot < 0) fail("the cartridge's main volume does not mount");
  pc_hle_guest_store32(DRIVE_ACTIVE_SLOT, uint32_t(slot));
  const uint32_t file = res_load_by_name(texts + 8);
  pc_hle_guest_store32(DRIVE_ACTIVE_SLOT, previous);
  if (file == 0) fail("the cartridge has no texture file");
  if (pc_hle_guest_load32(file) != kTextureKind || pc_hle_guest_load32(file + 4) != 8 * 8 * 2 ||
      *guest_ptr<uint16_t>(file + 8) != 8 || *guest_ptr<uint16_t>(file + 10) != 8)
    fail("the texture file's header is not an 8 x 8 RGBA16 texture");
  return file + pc_hle_guest_load32(file + 12);
}

// One cycle, point sampled, the texel's colour as it is, tested against and
// written to the depth image with the primitive depth.
void textured_depth_tested_mode() {
  put(dl_cmd_pipe_sync());
  put(dl_cmd_other_mode(false, 20, 2, 0));  // one cycle
  put(dl_cmd_other_mode(false, 12, 2, 0));  // point sampled
  // Opaque surface: no forced blend, the blender's sum is the pixel's
  // colour times 0 plus its colour times 1; z compare and update.
  put(dl_cmd_other_mode(true, 3, 29, 0x0F0A0030u));
  put(dl_cmd_other_mode(true, 2, 1, 0x4u));  // depth from the primitive
  uint32_t w0 = 0, w1 = 0;
  combine(15, 15, 31, 1, 7, 7, 7, 1, w0, w1);
  put(dl_cmd_combine(w0, w1));
}

// The texel upload's 8 x 8 RGBA16 texture at `texels` (odd rows already
// interleaved) loaded as a block into tile 0.
void load_texture(uint32_t texels) {
  put(dl_cmd_texture_image(0, 2, texels));
  DlTileDesc load = {};
  load.size = 2;
  load.tile = 7;
  put(dl_cmd_set_tile(load));
  put(dl_cmd_load_sync());
  put(dl_cmd_load_block(7, 0, 0, 8 * 8 - 1, 0));
  put(dl_cmd_pipe_sync());
  DlTileDesc render = {};
  render.size = 2;
  render.line = 2;
  put(dl_cmd_set_tile(render));
  put(dl_cmd_set_tile_size(0, 0, 0, 7 * 4, 7 * 4));
}

void texture_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t scale) {
  put(dl_cmd_texture_rect(x * 4, y * 4, (x + width * scale) * 4, (y + height * scale) * 4, 0, 0, 1024 / scale,
                          1024 / scale));
}

// Runs the list from `first` as a graphics task, the way the frame's main
// list reaches its chunks: the task's list is a chunk of its own whose first
// command jumps to the chunk holding `first`. Then waits for the RDP's done
// message, as the game does before it touches what the task drew.
void run_task(uint32_t first, uint32_t task, uint32_t launcher, uint32_t queue, uint32_t received) {
  pc_hle_guest_store32(launcher + DL_CHUNK_NEXT, 0);
  pc_hle_guest_store32(launcher + DL_CHUNK_PREV, 0);
  const DlCommand jump = dl_cmd_jump(first - DL_CHUNK_SLOTS);
  pc_hle_guest_store32(launcher + DL_CHUNK_SLOTS, jump.words[0]);
  pc_hle_guest_store32(launcher + DL_CHUNK_SLOTS + 4, jump.words[1]);
  boot_notice_start_graphics_task(task, launcher, DL_CHUNK_SLOTS + 8);
  osRecvMesg(queue, received, PC_OS_MESG_BLOCK);
}

// Opens a list in the game's chunk arena at the frame's start and returns
// its first slot.
uint32_t open_list() {
  ring_cursor_zeroer();
  return dl_alloc_chunk_out(watermark_cell());
}

void close_list() {
  put(dl_cmd_full_sync());
  put(dl_cmd_end());
}

// The frame's dispatch fills the picture's address into the clear pass's
// colour-image commands.
void patch_colour_images(uint32_t frame) {
  for (uint32_t i = 0; i < g_dl_fb_patch_cmd_count; i++) pc_hle_guest_store32(g_dl_fb_patch_cmd_ptrs[i] + 4, frame);
}

}  // namespace

extern "C" void present_mempak_boot_screen(void) {
  const uint32_t depth = pc_hle_guest_load32(VI_SCREEN_RECORD + VI_SCREEN_DEPTH_BUFFER);
  const int16_t* screen = guest_ptr<int16_t>(VI_SCREEN_RECORD);
  if (depth == 0 || screen[0] != int16_t(kWidth) || screen[1] != int16_t(kHeight))
    fail("the mode is not 320 x 240 with a depth image");
  const uint32_t texels = allocate(8 * 8 * 2, 8);
  const uint32_t frame = allocate(kWidth * kHeight * 2, 64);
  const uint32_t sources = allocate(4, 4);
  const uint32_t task = allocate(64, 16);
  const uint32_t launcher = allocate(DL_CHUNK_BYTES, 8);
  const uint32_t queue = allocate(24, 8), messages = allocate(32, 8), received = allocate(4, 4);
  osCreateMesgQueue(queue, messages, 8);
  osSetEventMesg(OS_EVENT_DP, queue, 1);
  const uint32_t retraces = allocate(24, 8), retrace_messages = allocate(32, 8);
  osCreateMesgQueue(retraces, retrace_messages, 8);
  osViSetEvent(retraces, 0, 1);

  // The game's texel upload stores the file's texels in the RDP's form.
  pc_hle_guest_store32(sources, load_texture_file());
  if (texture_upload_mip_levels_swizzled(texels, kTextureKind | kTextureAlpha, 8, 8, 1, sources, 0) !=
      texels + 8 * 8 * 2)
    fail("the texture upload wrote an unexpected size");
  // Whatever the picture held, and the nearest depth all over the depth
  // image: without the clear pass nothing would pass the depth test.
  std::memset(guest_ptr<void>(frame), 0, kWidth * kHeight * 2);
  std::memset(guest_ptr<void>(depth & 0x1FFFFFFFu), 0, kWidth * kHeight * 2);

  // The picture is shown while it is drawn, so the renderer writes it back
  // into RAM as it draws it. As drawn: no gamma, no gamma dither, no divot filter.
  osViSetSpecialFeatures(0x02 | 0x08 | 0x20);
  osViSwapBuffer(frame);
  osViBlack(0);
  for (int i = 0; i < 2; i++) osRecvMesg(retraces, received, PC_OS_MESG_BLOCK);
  // Frame 1: the clear pass of colour and depth, then the two rectangles.
  color_rgb_bytes_store(0x30, 0x90, 0x60);
  const uint32_t first = open_list();
  put(dl_cmd_scissor(0, 0, kWidth * 4, kHeight * 4));
  dl_cmd_append(1, 1);
  patch_colour_images(frame);
  put(dl_cmd_depth_image(depth));
  put(dl_cmd_colour_image(kWidth, frame));
  put(dl_cmd_scissor(0, 0, kWidth * 4, kHeight * 4));
  textured_depth_tested_mode();
  load_texture(texels);
  put(dl_cmd_prim_depth(kNearDepth));
  texture_rect(kNearX, kNearY, 8, 8, kScale);
  put(dl_cmd_pipe_sync());
  put(dl_cmd_prim_depth(kFarDepth));
  texture_rect(kFarX, kFarY, 8, 8, kScale);
  close_list();
  run_task(first, task, launcher, queue, received);

  std::fprintf(stderr, "[bootscene] frame 1 drawn at 0x%08x, depth image 0x%08x\n", unsigned(frame),
               unsigned(depth));

  // The CPU's block, each pixel high byte first as the console lays it out.
  for (uint32_t y = 0; y < kBlockH; y++)
    for (uint32_t x = 0; x < kBlockW; x++) {
      const uint16_t pixel = (x & 1) ? kBlockOdd : kBlockEven;
      uint8_t* p = guest_ptr<uint8_t>(frame + 2 * ((kBlockY + y) * kWidth + kBlockX + x));
      p[0] = uint8_t(pixel >> 8);
      p[1] = uint8_t(pixel);
    }
  std::fprintf(stderr, "[bootscene] the CPU wrote its block\n");

  // Frame 2: a mark beside the scene, over what frame 1 and the CPU left.
  const uint32_t second = open_list();
  put(dl_cmd_colour_image(kWidth, frame));
  put(dl_cmd_scissor(0, 0, kWidth * 4, kHeight * 4));
  put(dl_cmd_other_mode(false, 20, 2, 3u << 20));  // fill
  put(dl_cmd_other_mode(true, 3, 29, 0));
  put(dl_cmd_fill_colour(uint32_t(kMark) << 16 | kMark));
  put(dl_cmd_fill_rect(kMarkX * 4, kMarkY * 4, (kMarkX + kMarkSize - 1) * 4, (kMarkY + kMarkSize - 1) * 4));
  close_list();
  run_task(second, task, launcher, queue, received);
  std::fprintf(stderr, "[bootscene] frame 2 drawn\n");
}
