// The census's texture diagnostics through the renderer bridge: the first
// sighting of each called list prints its first commands, read only inside
// guest memory, and the histograms follow every hundredth submit; the switch
// is read at each command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pc_gfx_tessel.h"
#include "pc_guestmem.h"

namespace {

uint32_t& word(uint32_t address) { return *reinterpret_cast<uint32_t*>(uintptr_t(address)); }

void place(uint32_t phys, std::initializer_list<uint32_t> words) {
  uint32_t a = 0x80000000 + phys;
  for (uint32_t w : words) word(a) = w, a += 4;
}

TEST(GfxTexdiag, CalledListsAreShownAtFirstSightingAndReadOnlyInsideGuestMemory) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    const char* required = std::getenv("DOV_REQUIRE_DISPLAY");
    if (required != nullptr && std::strcmp(required, "1") == 0) FAIL() << "no X display";
    GTEST_SKIP() << "the renderer's window needs an X display";
  }
  setenv("SDL_VIDEO_DRIVER", "x11", 1);
  setenv("QAVO_PC_CONFIG", "off", 1);
  setenv("QAVO_DL_CENSUS", "1", 1);
  setenv("QAVO_TEXDIAG", "1", 1);
  ASSERT_EQ(pc_guestmem_init(), 0);
  ASSERT_EQ(pc_gfx_init(), 0);

  // A called list with its end command, one in the last command of RDRAM,
  // and one of 600 commands without an end.
  place(0x210000, {0xFD100000, 0x00300000, 0xF5100000, 0x07000000, 0xB8000000, 0, 0xE7000000, 0});
  place(0x7FFFF8, {0x01020304, 0x05060708});
  for (uint32_t i = 0; i < 600; i++) place(0x300000 + 8 * i, {0xE7000000, 0});
  const uint32_t list = 0x200000;
  place(list, {0x06000000, 0x00210000,   // physical: read at its KSEG0 alias
               0x06000000, 0x80210000,   // the same list by another address: a new target
               0x06000000, 0x00210000,   // seen before
               0x06000000, 0x007FFFF8,   // ends with RDRAM
               0x06000000, 0x00900000,   // past RDRAM
               0x06000000, 0xFFFFFFF8,   // no guest memory there
               0x06000000, 0x48000000,   // the guard above the game's data
               0x06000000, 0x00300000,   // no end command
               0xBC00058C, 0x00210000,   // a pending sub-list call
               0xBC000058, 0x00210000,   // another word offset: no sub-list
               0xDF000000, 0});
  const uint32_t length = 11 * 8;

  testing::internal::CaptureStderr();
  for (int i = 0; i < 100; i++) pc_gfx_submit_dl(list, length);
  std::string err = testing::internal::GetCapturedStderr();
  struct Expected {
    const char* line;
  };
  for (const Expected& e : {
           Expected{"[texdiag-06] target=0x00210000 hva=0x80210000 pairs: fd100000/00300000 f5100000/07000000 "
                    "b8000000/00000000\n"},
           Expected{"[texdiag-06] target=0x80210000 hva=0x80210000 pairs: fd100000/00300000 f5100000/07000000 "
                    "b8000000/00000000\n"},
           Expected{"[texdiag-06] target=0x007ffff8 hva=0x807ffff8 pairs: 01020304/05060708\n"},
           Expected{"[texdiag-06] target=0x00900000 hva=0x80900000 pairs:\n"},
           Expected{"[texdiag-06] target=0xfffffff8 hva=0xfffffff8 pairs:\n"},
           Expected{"[texdiag-06] target=0x48000000 hva=0x48000000 pairs:\n"},
           Expected{"[texdiag-sub] pendingCall=0x00210000 pairs: fd100000/00300000 f5100000/07000000 "
                    "b8000000/00000000\n"},
           // Two readable lists with ends, one of a single command, and 512
           // of the list without an end.
           Expected{"[texdiag-06] after 100 submits distinct=7 hist: 01:1 b8:2 e7:512 f5:2 fd:2\n"},
           Expected{"[texdiag-sub] after 100 submits distinct=1 subhist: b8:1 f5:1 fd:1\n"},
       }) {
    EXPECT_NE(err.find(e.line), std::string::npos) << e.line << "\n" << err;
  }
  EXPECT_EQ(err.find("[texdiag-06] target=0x00210000", err.find("[texdiag-06] target=0x00210000") + 1),
            std::string::npos)
      << "one line per list";

  // Read at each command: switched off, a new target prints nothing.
  unsetenv("QAVO_TEXDIAG");
  place(list, {0x06000000, 0x00220000, 0xDF000000, 0});
  testing::internal::CaptureStderr();
  pc_gfx_submit_dl(list, 16);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("[texdiag"), std::string::npos) << err;
  pc_gfx_shutdown();
}

}  // namespace
