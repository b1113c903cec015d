// Render-to-RAM's trace lines, with both switches on for the whole program
// (each is read once per process): the "[fblc-" lines of the three followed
// colour images with their RDRAM checksums, and the "[fbz-" lines of frames
// with more than 600 pairs.
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/render_to_ram_fixture.h"
#include "tessel_render_to_ram_trace.h"

using namespace Tessel;
using namespace render_to_ram_test;
namespace rdpc = dlist::rdp;

namespace {

// Set before anything reads them.
const bool switchesOn = [] {
  setenv("QAVO_FBLC", "", 1);
  setenv("QAVO_FBRESIZE_TRACE", "", 1);
  return true;
}();

constexpr uint32_t kFollowed = 0x229000;

// The lines render-to-RAM prints around a segment's steps.
const char* const kSegmentTags[] = {"[fbz-segment] ",        "[fbz-segment-execute] ", "[fbz-enter] ",
                                    "[fbz-opsstart-done] ",  "[fbz-targets] ",         "[fbz-recordfb-enter] ",
                                    "[fbz-recordfb-done] ",  "[fbz-copyRT-enter] ",    "[fbz-copyRT-done] ",
                                    "[fbz-pair-done] "};

// The lines of `text` that begin with `prefix`.
std::vector<std::string> linesWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

std::string checksumText(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "cksum=0x%016llx", static_cast<unsigned long long>(value));
  return text;
}

dlist::Commands fillFrame(uint32_t address) {
  return {rdpc::setColorImage(0, 2, W, address), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
          rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0xF801F801), rdpc::fillRect(0, 0, 15 * 4, 7 * 4)};
}

using RenderToRAMTraceTest = RenderToRAMTest;

TEST_F(RenderToRAMTraceTest, AFollowedImageTellsEachStepWithItsChecksum) {
  ASSERT_TRUE(switchesOn);
  showOnVI(kFollowed);
  fillImage(kFollowed, 0x003F);
  const uint64_t before = RenderToRAMTrace::imageChecksum(state->rdram(), kFollowed, W * 2 * 8);
  testing::internal::CaptureStderr();
  walkAndRender(fillFrame(kFollowed));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(renderToRAM->writeBacks, 1u);
  const uint64_t after = RenderToRAMTrace::imageChecksum(state->rdram(), kFollowed, W * 2 * 8);
  ASSERT_NE(before, after);

  // A new image: cleared, its rows read in from RAM, drawn and written back.
  const struct {
    const char* prefix;
    uint64_t checksum;
  } steps[] = {{"[fblc-pair] pair=0 addr=0x229000 w=64", before},
               {"[fblc-clear] pair=0 addr=0x229000", 0},
               {"[fblc-ramread] pair=0 addr=0x229000 w=64 rows=0-8", before},
               {"[fblc-writeback] addr=0x229000 w=64 h=8 rows=0-8", after}};
  for (const auto& step : steps) {
    const std::vector<std::string> found = linesWith(err, step.prefix);
    ASSERT_EQ(found.size(), 1u) << step.prefix << "\n" << err;
    if (step.checksum != 0) EXPECT_NE(found[0].find(checksumText(step.checksum)), std::string::npos) << found[0];
  }
  EXPECT_TRUE(linesWith(err, "[fblc-skip").empty()) << err;
  for (const char* tag : kSegmentTags)
    EXPECT_TRUE(linesWith(err, tag).empty()) << "a frame of one pair prints no " << tag << " lines\n" << err;
}

// Drawn again at another width, the image's RAM holds bytes laid out for
// the old one: the target is cleared and RAM is not read in; the VI shows
// the old width, so the write-back is refused.
TEST_F(RenderToRAMTraceTest, AFollowedImageOfANewWidthSkipsItsStaleRAM) {
  showOnVI(kFollowed);
  walkAndRender(fillFrame(kFollowed));
  nextFrame();
  testing::internal::CaptureStderr();
  walkAndRender({rdpc::setColorImage(0, 2, W / 2, kFollowed), rdpc::setScissor(0, 0, 0, W * 2, H * 4),
                 rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0x07C107C1), rdpc::fillRect(0, 0, 7 * 4, 7 * 4)});
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char* prefix : {"[fblc-pair] pair=0 addr=0x229000 w=32", "[fblc-clear] pair=0 addr=0x229000 w=32",
                             "[fblc-skip-stale-ram] pair=0 addr=0x229000 w=32",
                             "[fblc-skip] addr=0x229000 w=32 rows=0-8"})
    EXPECT_EQ(linesWith(err, prefix).size(), 1u) << prefix << "\n" << err;
  EXPECT_TRUE(linesWith(err, "[fblc-ramread]").empty()) << err;
  EXPECT_TRUE(linesWith(err, "[fblc-writeback]").empty()) << err;
}

TEST_F(RenderToRAMTraceTest, OtherImagesPrintNoLifecycleLines) {
  showOnVI(kColor);
  testing::internal::CaptureStderr();
  walkAndRender(fillFrame(kColor));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(renderToRAM->writeBacks, 1u);
  // The framebuffer manager's own "[fblc-get]" follows every new image; the
  // render-to-RAM lines only the three.
  for (const std::string& line : linesWith(err, "[fblc-"))
    EXPECT_EQ(line.rfind("[fblc-get]", 0), 0u) << line;
}

TEST_F(RenderToRAMTraceTest, FramesOfManyPairsTellEachStepOfASegment) {
  showOnVI(kColor);
  constexpr uint32_t kPairs = 602;
  dlist::Commands list = {rdpc::setScissor(0, 0, 0, W * 4, H * 4), rdpc::setOtherMode(3u << 20, 0),
                          rdpc::setFillColor(0xF801F801)};
  for (uint32_t k = 0; k < kPairs; k++)
    dlist::append(list, {rdpc::setColorImage(0, 2, W, k % 2 ? kColor : kColor + 0x10000), rdpc::fillRect(0, 0, 4, 4)});
  testing::internal::CaptureStderr();
  walkAndRender(list);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(sink.workload.fbPairCount, kPairs);
  const size_t segments = renderToRAM->lastSegments.size();
  const struct {
    const char* prefix;
    size_t count;
  } tags[] = {{"[fbz-segment] ", segments},     {"[fbz-segment-execute] ", segments},
              {"[fbz-enter] ", kPairs},         {"[fbz-opsstart-done] ", kPairs},
              {"[fbz-targets] ", kPairs},       {"[fbz-recordfb-enter] ", kPairs},
              {"[fbz-recordfb-done] ", kPairs}, {"[fbz-copyRT-enter] ", kPairs / 2},
              {"[fbz-copyRT-done] ", kPairs / 2}, {"[fbz-pair-done] ", kPairs}};
  for (const auto& tag : tags) EXPECT_EQ(linesWith(err, tag.prefix).size(), tag.count) << tag.prefix;
  EXPECT_EQ(linesWith(err, "[fbz-enter] pair=601 color=0x200000 w=64").size(), 1u);
}

TEST(RenderToRAMTraceChecksum, FoldsEachByteIntoTheSum) {
  dlist::Rdram rdram(0x1000, 0x800);
  RDRAMView view(rdram.data(), rdram.size());
  const uint8_t bytes[3] = {0x00, 0x01, 0xFF};
  for (uint32_t i = 0; i < 3; i++) rdram.data()[0x100 + i] = bytes[i];
  // From 0x14650FB0739D0383, each byte XORed in and multiplied by 0x100000001B3, by hand:
  // 0x00: 0x14650FB0739D0383 * 0x100000001B3 = 0x44BD2BD473CCF799
  // 0x01: 0x44BD2BD473CCF798 * 0x100000001B3 = 0x9A691200C548B748
  // 0xFF: 0x9A691200C548B7B7 * 0x100000001B3 = 0xA9414E4F3A902BF5
  rdram.data()[0xFFF] = 0x00;  // the last byte of RDRAM
  const struct {
    uint32_t address, bytes;
    uint64_t sum;
  } cases[] = {{0x100, 0, 0x14650FB0739D0383ull}, {0x100, 1, 0x44BD2BD473CCF799ull},
               {0x100, 3, 0xA9414E4F3A902BF5ull},
               // Bounded to RDRAM: only the part inside counts.
               {0xFFF, 0x10, 0x44BD2BD473CCF799ull}, {0x2000, 4, 0x14650FB0739D0383ull}};
  for (const auto& c : cases)
    EXPECT_EQ(RenderToRAMTrace::imageChecksum(view, c.address, c.bytes), c.sum) << std::hex << c.address << "+" << c.bytes;
}

}  // namespace
