// A program without the sound system (this test links none): the mode's
// sound start reports that instead of counting as done.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mode.h"
#include "mode_starter_thread.h"
#include "pc_guestmem.h"

TEST(ModeSound, AProgramWithoutTheSoundSystemSaysSoAndStartsNothing) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  constexpr uint32_t kMode = 0x80010000u;
  std::memset(guest_ptr<void>(kMode), 0, MODE_BYTES);
  *guest_ptr<uint8_t>(kMode + MODE_SND_VOICES) = 8;
  for (bool variant : {false, true}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mode_sound_start(kMode, variant));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[mode] the mode asks for 8 sound voices, but this program has no sound system"),
              std::string::npos);
  }
}
