// The renderer bridge over the real renderer on the software Vulkan driver,
// in a window on the test command's X display: set-up over guest memory,
// microcode selection (forced, unknown, none), the settings it applies, the
// bounds of read-backs, the screenshot, and every operation after shutdown.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dlist_commands.h"
#include "dlist_records.h"
#include "pc_gfx_tessel.h"
#include "pc_guestmem.h"

namespace {

// An empty DISPLAY counts as no display, the same as an unset one.
bool displayAvailable() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

// SetUp prepares the environment and guest memory but does not start the renderer. Each test calls
// pc_gfx_init itself, so it can set its own switches first.
class GfxBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!displayAvailable()) {
      // With DOV_REQUIRE_DISPLAY=1 a missing display is a failure, so a run that must cover the
      // renderer cannot pass by skipping. FAIL and GTEST_SKIP both return from SetUp, and the test
      // body is then not run.
      const char* required = std::getenv("DOV_REQUIRE_DISPLAY");
      if (required != nullptr && std::strcmp(required, "1") == 0) FAIL() << "no X display";
      GTEST_SKIP() << "the renderer's window needs an X display";
    }
    setenv("SDL_VIDEO_DRIVER", "x11", 1);
    setenv("QAVO_PC_CONFIG", "off", 1);
    ASSERT_EQ(pc_guestmem_init(), 0);
  }
  // GoogleTest calls this even when SetUp failed or skipped, or when an ASSERT ended the body
  // early, so shutdown must also cope with a renderer that was never started or is already down.
  void TearDown() override { pc_gfx_shutdown(); }

  // The guest address is used unchanged as the host address, so this works only after
  // pc_guestmem_init has succeeded. Words are read and written in the host's byte order.
  static uint32_t& word(uint32_t address) { return *reinterpret_cast<uint32_t*>(uintptr_t(address)); }
  // An F3DEX2 list of one end command at a physical address.
  static void writeEndList(uint32_t phys) {
    // The list is written through the 0x80000000 alias, while pc_gfx_submit_dl is given the bare
    // physical address.
    word(0x80000000 + phys) = 0xDF000000;
    word(0x80000000 + phys + 4) = 0;
  }
};

TEST_F(GfxBridge, SetsUpOverGuestMemoryAndStartsTheVideoRegisters) {
  ASSERT_EQ(pc_gfx_init(), 0);
  EXPECT_NE(pc_gfx_window_id(), 0u);
  SDL_Window* window = SDL_GetWindowFromID(pc_gfx_window_id());
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(SDL_GetWindowTitle(window), "Vellantis");
  // The video registers are consecutive words from 0xA4400000: +4 is the origin, +8 the width and
  // +0x18 the vertical sync. Origin 0x100000 is the physical form of 0x80100000, where an end
  // command is expected below.
  EXPECT_EQ(word(0xA4400004), 0x100000u);
  EXPECT_EQ(word(0xA4400008), 640u);
  EXPECT_EQ(word(0xA4400018), 525u);
  EXPECT_EQ(word(0x80100000), 0xDF000000u);
  EXPECT_EQ(pc_gfx_set_window_size(800, 600), 0);
  EXPECT_EQ(pc_gfx_set_window_size(0, 600), -1);
  float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_NE(pc_gfx_set_camera_segment(1, view, view), 0u) << "a camera's sequence number is never 0";
}

TEST_F(GfxBridge, AForcedMicrocodeInterpretsTheFirstList) {
  setenv("QAVO_FORCE_GBI", "F3DEX2", 1);
  ASSERT_EQ(pc_gfx_init(), 0);
  writeEndList(0x200000);
  // Capture starts after pc_gfx_init, so the selection message looked for below has to come from a
  // submit and not from set-up.
  testing::internal::CaptureStderr();
  pc_gfx_submit_dl(0x200000, 8);
  // A length of 0 must not make the list count as skipped: both submits are expected among the
  // walked ones.
  pc_gfx_submit_dl(0x200000, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(pc_gfx_walked_count(), 2u) << err;
  EXPECT_EQ(pc_gfx_skipped_count(), 0u);
  EXPECT_EQ(pc_gfx_submitted_count(), 2u);
  EXPECT_NE(err.find("[pc_gfx] GBI FORCE-SELECTED via QAVO_FORCE_GBI=F3DEX2 ucode=7"), std::string::npos) << err;
  EXPECT_NE(err.find("[pc_gfx] DL walk #1 phys=0x200000 len=0x8 gbi=7"), std::string::npos) << err;
}

TEST_F(GfxBridge, WithoutAKnownMicrocodeListsAreSkippedAndTheFirstFiveReported) {
  // The name is one letter away from F3DEX, so matching by prefix would wrongly accept it.
  setenv("QAVO_FORCE_GBI", "F3DEXX", 1);
  ASSERT_EQ(pc_gfx_init(), 0);
  writeEndList(0x200000);
  testing::internal::CaptureStderr();
  // Seven submits go past the limit of five reports, while the skip counter must still reach 7.
  for (int i = 0; i < 7; i++) pc_gfx_submit_dl(0x200000, 8);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(pc_gfx_walked_count(), 0u);
  EXPECT_EQ(pc_gfx_skipped_count(), 7u);
  size_t lines = 0;
  for (size_t at = err.find("[pc_gfx] DL skip #"); at != std::string::npos; at = err.find("[pc_gfx] DL skip #", at + 1))
    lines++;
  EXPECT_EQ(lines, 5u) << err;
  const std::string unknown = "[pc_gfx] QAVO_FORCE_GBI=F3DEXX unknown (want F3D|F3DEX|F3DEX2|F3DZEX2)";
  // find and rfind agree when the text occurs once, but also when it is absent and both return
  // npos. The next check rules out the second case.
  EXPECT_EQ(err.find(unknown), err.rfind(unknown)) << "the unknown name is reported once";
  EXPECT_NE(err.find(unknown), std::string::npos) << err;
}

TEST_F(GfxBridge, TheCensusCountsTheSubmittedCommands) {
  setenv("QAVO_DL_CENSUS", "1", 1);
  ASSERT_EQ(pc_gfx_init(), 0);
  const uint32_t list = 0x200000;
  // Four commands of two words each, 0x20 bytes. Both 0xBC commands carry offset 0x58 but
  // different second words, so the "new offset" line must appear once, with the first value, 0x11.
  const uint32_t words[] = {0xBC000058, 0x11, 0xBC000058, 0x22, 0xE4000000, 0x33, 0xDF000000, 0};
  for (uint32_t i = 0; i < 8; i++) word(0x80000000 + list + 4 * i) = words[i];
  testing::internal::CaptureStderr();
  // The totals are printed at the hundredth submit. Four commands a list make 400, which the log
  // calls words: bc twice a list gives 200, df and e4 once each give 100. The low byte is 58 in
  // the two bc commands and 00 in the other two, 200 each.
  for (int i = 0; i < 100; i++) pc_gfx_submit_dl(list, sizeof words);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pc_gfx-census] submit #1 phys=0x200000 len=0x20 first words: bc000058 00000011 bc000058"),
            std::string::npos)
      << err;
  // The space after #4 keeps the search from matching #40 to #49.
  EXPECT_EQ(err.find("[pc_gfx-census] submit #4 "), std::string::npos) << "only the first three submits";
  EXPECT_NE(err.find("[ostra] MOVEWORD new offset 0x000058 w1=0x00000011 (submit #1)"), std::string::npos) << err;
  EXPECT_EQ(err.find("[ostra] MOVEWORD new offset 0x000058", err.find("MOVEWORD new offset") + 1), std::string::npos);
  EXPECT_NE(err.find("[pc_gfx-census] after 100 submits (400 words): bc:200 df:100 e4:100 | lowbyte: 00:200 58:200"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[ostra] MOVEWORD offsets after 100 submits: 058:200"), std::string::npos) << err;
  EXPECT_NE(err.find("[ostra] sample op=e4 w0=e4000000 w1=00000033 next=df000000 00000000"), std::string::npos) << err;
}

TEST_F(GfxBridge, FrameRateAndAspectSettings) {
  ASSERT_EQ(pc_gfx_init(), 0);
  struct FpsCase {
    int physics, cap;
    const char* line;
  };
  // A cap of 200 comes out as 120 and one of 10 as 30, and a physics rate of 45 becomes 60. The
  // mode reads Manual in the rows where the resulting cap is above the physics rate, and Original
  // in the others.
  for (const FpsCase& c : {FpsCase{60, 60, "physics=60 max_fps=60 mode=Original target=60"},
                           FpsCase{30, 120, "physics=30 max_fps=120 mode=Manual target=120"},
                           FpsCase{60, 200, "physics=60 max_fps=120 mode=Manual target=120"},
                           FpsCase{45, 10, "physics=60 max_fps=30 mode=Original target=30"}}) {
    testing::internal::CaptureStderr();
    pc_gfx_apply_fps_config(c.physics, c.cap);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
  }
  pc_gfx_set_window_size(1280, 720);
  // A resize under X11 completes asynchronously, and the scale checked below depends on the
  // window's shape, so the test waits for the new size first.
  SDL_SyncWindow(SDL_GetWindowFromID(pc_gfx_window_id()));
  struct AspectCase {
    int mode, clamped;
    float scale;
  };
  // At 1280x720 the scale is 16/9 divided by 4/3, which is 4/3. Modes outside 0 to 2 go to the
  // nearest end: 7 becomes 2 and -3 becomes 0.
  for (const AspectCase& c : {AspectCase{0, 0, 1.0f}, AspectCase{2, 2, 4.0f / 3.0f}, AspectCase{7, 2, 4.0f / 3.0f},
                              AspectCase{-3, 0, 1.0f}, AspectCase{1, 1, 4.0f / 3.0f}}) {
    pc_gfx_apply_widescreen_config(c.mode);
    EXPECT_EQ(pc_widescreen_enabled(), c.clamped != 0);
    EXPECT_NEAR(pc_widescreen_aspect_scale(), c.scale, 0.01f) << "mode " << c.mode;
  }
}

TEST_F(GfxBridge, ReadBacksOutsideTheFirstEightMegabytesAreRefused) {
  ASSERT_EQ(pc_gfx_init(), 0);
  struct Case {
    uint32_t front, width, height;
    bool reachesRenderer;
  };
  // The first case starts inside RDRAM but needs 640 * 480 * 2 = 0x96000 bytes, and 0x780000 +
  // 0x96000 = 0x816000 is past 0x800000. Width 0x10000 + 320 is accepted only because its low 16
  // bits count, giving 320; the full width would need far more than eight megabytes.
  for (const Case& c : {Case{0x80780000, 640, 480, false}, Case{0x80800000, 16, 16, false},
                        Case{0x00000000, 16, 16, false}, Case{0x80100000, 0, 240, false},
                        Case{0x80100000, 0x10000 + 320, 240, true}, Case{0x80100000, 320, 240, true}}) {
    testing::internal::CaptureStderr();
    // Nothing was rendered, so even an accepted read-back finds no image.
    EXPECT_EQ(pc_gfx_readback_fb_to_rdram(c.front, 0, c.width, c.height), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The return value is 0 in every case, so the log line is what tells a refused request from
    // one that reached the renderer.
    EXPECT_EQ(err.find("[pc_gfx] fb_readback_to_rdram") != std::string::npos, c.reachesRenderer)
        << std::hex << c.front << " " << std::dec << c.width << "x" << c.height << "\n" << err;
  }
}

TEST_F(GfxBridge, AReadBackLeavesEachPixelAtItsOwnAddressHighByteFirst) {
  setenv("QAVO_FORCE_GBI", "F3DEX2", 1);
  ASSERT_EQ(pc_gfx_init(), 0);
  // Four neighbouring pixels of four colours, each with two different bytes,
  // in the first two rows of a framebuffer the VI shows.
  constexpr uint32_t kColor = 0x300000, W = 320, H = 240;
  // The two bytes of each colour differ, so swapped bytes show up, and neighbours differ, so two
  // pixels exchanged within a 32-bit word show up too.
  const uint16_t colours[4] = {0xF801, 0x07C1, 0x003F, 0xFFC1};
  namespace rdpc = dlist::rdp;
  // Scissor and rectangle coordinates are in quarter pixels, hence the factor 4. The value 3 at
  // bit 20 of the mode's high word selects the fill cycle, which fillRect needs to write the fill
  // colour directly.
  dlist::Commands commands = {rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                              rdpc::setOtherMode(3u << 20, 0)};
  // The fill colour register holds two 16-bit pixels, so the colour is repeated in both halves.
  // Fill rectangles include their lower right corner: x * 4 to x * 4 is one column, and 0 to 4
  // covers rows 0 and 1.
  for (uint32_t x = 0; x < 4; x++)
    dlist::append(commands, {rdpc::pipeSync(), rdpc::setFillColor(uint32_t(colours[x]) << 16 | colours[x]),
                             rdpc::fillRect(x * 4, 0, x * 4, 4)});
  dlist::append(commands, {rdpc::fullSync(), dlist::f3dex2::endDl()});
  for (size_t i = 0; i < commands.size(); i++) {
    word(0x80200000 + 8 * uint32_t(i)) = commands[i].w0;
    word(0x80200000 + 8 * uint32_t(i) + 4) = commands[i].w1;
  }
  const dlist::ViRegisters vi = dlist::visibleFrame(kColor, W, H, 2);
  // The entries follow the hardware's register order, because the loop below stores entry i at
  // 0xA4400000 + 4 * i. vSync, for example, is entry 6 and lands at 0xA4400018.
  const uint32_t registers[14] = {vi.status, vi.origin, vi.width,  vi.intr,   vi.current, vi.burst,  vi.vSync,
                                  vi.hSync,  vi.leap,   vi.hStart, vi.vStart, vi.vBurst,  vi.xScale, vi.yScale};
  for (uint32_t i = 0; i < 14; i++) word(0xA4400000 + 4 * i) = registers[i];
  pc_gfx_submit_dl(0x200000, uint32_t(commands.size()) * 8);
  // Whatever the frame left in RDRAM is cleared: the bytes below come from
  // the read-back alone.
  uint8_t* image = reinterpret_cast<uint8_t*>(uintptr_t(0x80000000 + kColor));
  std::memset(image, 0, W * H * 2);
  ASSERT_EQ(pc_gfx_readback_fb_to_rdram(0x80000000 + kColor, 0, W, H), 1);
  for (uint32_t y = 0; y < 2; y++)
    for (uint32_t x = 0; x < 4; x++) {
      // Single bytes are compared, since the value of a 16-bit load would depend on the host's
      // byte order.
      const uint8_t* p = image + 2 * (y * W + x);
      EXPECT_EQ(p[0], colours[x] >> 8) << x << "," << y;
      EXPECT_EQ(p[1], colours[x] & 0xFF) << x << "," << y;
    }
}

TEST_F(GfxBridge, AScreenshotWritesThePresentedPictureAsPNG) {
  ASSERT_EQ(pc_gfx_init(), 0);
  // The process id keeps test programs running at the same time out of each other's directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("gfx_shot_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string prefix = (dir / "shot").string();
  ASSERT_EQ(pc_gfx_capture_png(prefix.c_str(), 3), 0);
  std::ifstream png(prefix + "_003.png", std::ios::binary);
  ASSERT_TRUE(png.is_open());
  // 24 bytes reach just far enough: the 8-byte signature, the first chunk's length and type, then
  // width at 16 and height at 20, both big-endian.
  char header[24] = {};
  png.read(header, sizeof(header));
  EXPECT_EQ(std::memcmp(header, "\x89PNG\r\n\x1a\n", 8), 0);
  auto be32 = [&](int at) {
    // The cast to uint8_t comes before widening because char may be signed. In 720 = 0x02D0 the
    // byte 0xD0 would otherwise extend to 0xFFFFFFD0 and spoil the upper bits.
    return uint32_t(uint8_t(header[at])) << 24 | uint32_t(uint8_t(header[at + 1])) << 16 |
           uint32_t(uint8_t(header[at + 2])) << 8 | uint32_t(uint8_t(header[at + 3]));
  };
  EXPECT_EQ(be32(16), 1280u) << "the window's size";
  EXPECT_EQ(be32(20), 720u);
  std::filesystem::remove_all(dir);
}

TEST_F(GfxBridge, EveryOperationAfterShutdownReturnsAtOnce) {
  ASSERT_EQ(pc_gfx_init(), 0);
  EXPECT_EQ(pc_gfx_shutdown(), 0);
  // Guest memory stays usable after the renderer is gone, so the list itself is valid and only the
  // shutdown keeps it from being counted.
  writeEndList(0x200000);
  pc_gfx_submit_dl(0x200000, 8);
  EXPECT_EQ(pc_gfx_submitted_count(), 0u);
  EXPECT_EQ(pc_gfx_window_id(), 0u);
  EXPECT_EQ(pc_gfx_set_fullscreen(1), -1);
  EXPECT_EQ(pc_gfx_set_window_size(640, 480), -1);
  EXPECT_EQ(pc_gfx_readback_fb_to_rdram(0x80100000, 0, 320, 240), 0);
  EXPECT_EQ(pc_gfx_capture_png("x", 0), -1);
  EXPECT_EQ(pc_gfx_presented_count(), 0u);
  // A repeated shutdown has to succeed, as TearDown makes one more call after this.
  EXPECT_EQ(pc_gfx_shutdown(), 0);
}

}  // namespace
