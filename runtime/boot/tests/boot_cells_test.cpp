// The RAM-size and TV-type cells the console's boot code would have written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "boot_cells.h"
#include "pc_guestmem.h"

// Fixes the order of the sources: the variable beats the option, and the option beats the setting.
// An option of 0 stands for not given.
TEST(BootCells, RamSizeSources) {
  struct Case {
    const char* what;
    const char* env;
    int option_mb;
    int config_mb;
    uint32_t expect;
  };
  // A setting of 6 falls back to 4 MiB, while the variable is taken as a plain byte count: 6291456
  // is 6 x 1048576 = 0x600000, and octal 010 is just 8 bytes. Text without digits yields 0 and
  // does not fall back to the option.
  const Case cases[] = {
      {"settings 8", nullptr, 0, 8, 0x800000u},
      {"settings 4", nullptr, 0, 4, 0x400000u},
      {"settings other than 8", nullptr, 0, 6, 0x400000u},
      {"option 8 over settings 4", nullptr, 8, 4, 0x800000u},
      {"option 4 over settings 8", nullptr, 4, 8, 0x400000u},
      {"variable over option, stored unchecked (hex 6 MiB)", "0x600000", 8, 8, 0x600000u},
      {"variable in decimal", "6291456", 0, 8, 0x600000u},
      {"variable in octal", "010", 0, 8, 8u},
      {"variable without digits", "big", 4, 8, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(boot_ram_bytes(c.env, c.option_mb, c.config_mb), c.expect);
  }
}

// An absent variable gives 1, which must stay distinct from an explicit "0".
TEST(BootCells, TvTypeSources) {
  EXPECT_EQ(boot_tv_type(nullptr), 1u);
  EXPECT_EQ(boot_tv_type("0"), 0u);
  EXPECT_EQ(boot_tv_type("2"), 2u);
  EXPECT_EQ(boot_tv_type("0x2"), 2u);
}

// Guest memory has to be set up before the cells can be written or read through guest_ptr.
TEST(BootCells, WrittenIntoRdramAndReportedWhenVerbose) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  setenv("QAVO_VERBOSE", "1", 1);
  testing::internal::CaptureStderr();
  boot_write_cells(0x600000u, 2u);
  const std::string err = testing::internal::GetCapturedStderr();
  // Both the cached and the uncached view see the same RDRAM word.
  EXPECT_EQ(*guest_ptr<volatile uint32_t>(0x80000318u), 0x600000u);
  EXPECT_EQ(*guest_ptr<volatile uint32_t>(0xA0000318u), 0x600000u);
  EXPECT_EQ(*guest_ptr<volatile uint32_t>(0x80000300u), 2u);
  EXPECT_EQ(*guest_ptr<volatile uint32_t>(0xA0000300u), 2u);
  EXPECT_EQ(err,
            "[boot] seeded boot_type_flag_w @0x80000318 = 0x00600000 (IPL3 RAM-size cell; EntryPoint skipped on "
            "host)\n"
            "[boot] seeded osTvType @0x80000300 = 2 (IPL3 TV-type cell; 0=PAL 1=NTSC 2=MPAL)\n");

  // The second round uses different values, so leftovers from the first cannot satisfy the checks.
  // It also requires the verbose switch to be read afresh, since it changed within the process.
  unsetenv("QAVO_VERBOSE");
  testing::internal::CaptureStderr();
  boot_write_cells(0x800000u, 1u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(*guest_ptr<volatile uint32_t>(0xA0000318u), 0x800000u);
  EXPECT_EQ(*guest_ptr<volatile uint32_t>(0xA0000300u), 1u);
}
