// The hook record start-up hands to the machine-state loader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boot_cells.h"
#include "pc_embedded_tables.h"
#include "pc_guestmem.h"
#include "pc_hle_svc.h"
#include "pc_loader.h"
#include "pc_loader_embedded.h"
#include "pc_run_state.h"
#include "pc_savestate_hooks.h"
#include "plat_time.h"

// Built-in tables of this test program: only the digest matters here.
const PcEmbeddedSection pc_embedded_sections[1] = {};
const uint32_t pc_embedded_sections_count = 0;
const PcEmbeddedFn pc_embedded_fns[1] = {};
const uint32_t pc_embedded_fns_count = 0;
const PcDataLayoutRow g_pc_data_layout[1] = {};
const uint32_t g_pc_data_layout_count = 0;
const char pc_embedded_elf_sha256[65] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const uint32_t pc_embedded_blob_len = 64;

TEST(BootSavestateHooks, IdentityGetters) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  const PcSavestateHooks* h = pc_boot_savestate_hooks();
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->boot_get_ram_bytes, nullptr);
  ASSERT_NE(h->boot_get_elf_sha256, nullptr);
  ASSERT_NE(h->boot_get_vi_ticks, nullptr);

  boot_write_cells(0x400000u, 1u);
  EXPECT_EQ(h->boot_get_ram_bytes(), 0x400000u);
  g_vi_ticks = 321;
  EXPECT_EQ(h->boot_get_vi_ticks(), 321u);

  char digest[PC_SAVESTATE_SHA256_TEXT];
  std::memset(digest, 'x', sizeof digest);
  h->boot_get_elf_sha256(digest);
  ASSERT_EQ(pc_loader_has_embedded(), 1);
  EXPECT_EQ(std::string(digest, 64), pc_embedded_elf_sha256);
  EXPECT_EQ(digest[64], '\0');
}

TEST(BootSavestateHooks, BlobOperationsRefuseUntilTheDeviceStateExists) {
  const PcSavestateHooks* h = pc_boot_savestate_hooks();
  void* buf = nullptr;
  size_t size = 0;
  EXPECT_EQ(h->boot_state_save(&buf, &size), -1);
  EXPECT_EQ(buf, nullptr);
  unsigned char blob[912] = {};
  EXPECT_EQ(h->boot_state_load(blob, sizeof blob), -1);
}

// After a load at field 125 the run's wall clock reads as if 125 fields had
// passed in real time, and the next status line is for field 180.
TEST(BootSavestateHooks, PostLoadRebasesTheRunClock) {
  const PcSavestateHooks* h = pc_boot_savestate_hooks();
  g_vi_ticks = 125;
  g_next_report_vi = 60;
  h->boot_post_load_hook();
  EXPECT_EQ(g_next_report_vi, 180u);
  PlatTime now = plat_time_monotonic();
  double wall = static_cast<double>(now.sec - g_boot_wall0.sec) +
                static_cast<double>(now.nsec - g_boot_wall0.nsec) * 1e-9;
  EXPECT_NEAR(wall, 125.0 / 60.0, 0.05);
  EXPECT_GE(g_boot_wall0.nsec, 0);
  EXPECT_LT(g_boot_wall0.nsec, 1000000000);

  g_vi_ticks = 120;  // exactly on a second: the next line is the one after
  h->boot_post_load_hook();
  EXPECT_EQ(g_next_report_vi, 180u);
}
