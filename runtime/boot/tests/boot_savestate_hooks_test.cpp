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
#include "pc_svc_saved_state.h"
#include "pc_asset_state.h"
#include "pc_hle_svc_state.h"
#include <cstdlib>
#include <vector>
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

// The blob of this program: the header and the asset conversion's part
// (the OS library's managers are not linked here).
constexpr size_t kBlob = 912 + 136;

struct Saved {
  std::vector<uint8_t> bytes;
};

Saved save_now(const PcSavestateHooks* h) {
  void* buf = nullptr;
  size_t size = 0;
  EXPECT_EQ(h->boot_state_save(&buf, &size), 0);
  Saved s;
  if (buf) s.bytes.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + size);
  std::free(buf);
  return s;
}

void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

void set_device_state(uint32_t k) {
  g_vi_ticks = 125 + k;
  g_pi_dma = 7 + k;
  g_svc_passes = 300 + k;
  g_next_field_tick = 123456789ull + k;
  g_gate_due_tick = 42 + k;
  g_ai_last_len = 768 + k;
  vi_retrace = uint16_t(2 + k);
  g_pend_n = 2;
  g_pend_mq[1] = 0x80001000u + k;
  g_pend_msg[1] = 0x55u + k;
  g_pi_q_head = 3, g_pi_q_tail = 5, g_pi_q_count = 2;
  g_pi_q[4] = PcPiRequest{0, 0x80200000u + k, 0x10001000u, 4096, 999ull + k};
  g_pif_info_ch0 = 3 + k;
  last_sealed = uint8_t(1 + k);
  resload_add_depth(int32_t(1 + k));
}

TEST(BootSavestateHooks, BlobRoundTripRestoresTheDeviceState) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  const PcSavestateHooks* h = pc_boot_savestate_hooks();
  set_device_state(0);
  const Saved s = save_now(h);
  ASSERT_EQ(s.bytes.size(), kBlob);
  uint32_t lengths[3];
  std::memcpy(lengths, s.bytes.data() + 0x380, 12);
  EXPECT_EQ(lengths[0], 0u);
  EXPECT_EQ(lengths[1], 0u);
  EXPECT_EQ(lengths[2], 136u);
  // The joybus info counter and the last sealed byte at their offsets, the
  // byte after the sealed one zero.
  uint32_t info = 0;
  std::memcpy(&info, s.bytes.data() + 0x3C, 4);
  EXPECT_EQ(info, 3u);
  EXPECT_EQ(s.bytes[0x4A], 1u);
  EXPECT_EQ(s.bytes[0x4B], 0u);

  resload_add_depth(-1);
  set_device_state(10);
  ASSERT_EQ(h->boot_state_load(s.bytes.data(), s.bytes.size()), 0);
  EXPECT_EQ(g_vi_ticks.load(), 125u);
  EXPECT_EQ(g_pi_dma, 7u);
  EXPECT_EQ(g_svc_passes, 300u);
  EXPECT_EQ(g_next_field_tick, 123456789ull);
  EXPECT_EQ(g_gate_due_tick, 42u);
  EXPECT_EQ(g_ai_last_len, 768u);
  EXPECT_EQ(vi_retrace, 2);
  EXPECT_EQ(g_pend_n, 2);
  EXPECT_EQ(g_pend_mq[1], 0x80001000u);
  EXPECT_EQ(g_pend_msg[1], 0x55u);
  EXPECT_EQ(g_pi_q_head, 3);
  EXPECT_EQ(g_pi_q_count, 2);
  EXPECT_EQ(g_pi_q[4].dram, 0x80200000u);
  EXPECT_EQ(g_pi_q[4].due_tick, 999u);
  EXPECT_EQ(g_pif_info_ch0, 3u);
  EXPECT_EQ(last_sealed, 1u);
  EXPECT_EQ(pc_asset_depth(), 1);  // the asset part came back with the saving thread's depth
}

TEST(BootSavestateHooks, BlobsOfTheWrongSizeChangeNothing) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  const PcSavestateHooks* h = pc_boot_savestate_hooks();
  set_device_state(0);
  const Saved s = save_now(h);
  ASSERT_EQ(s.bytes.size(), kBlob);
  set_device_state(20);
  struct Case {
    const char* what;
    std::vector<uint8_t> blob;
  };
  std::vector<uint8_t> longer = s.bytes, shorter = s.bytes, lying = s.bytes, huge = s.bytes, tiny(911, 0);
  longer.push_back(0);
  shorter.pop_back();
  // Lengths that add up to the size but do not match their parts.
  put32(lying, 0x380, 36), put32(lying, 0x388, 100);
  // Lengths whose sum wraps in 32 bits onto the size.
  put32(huge, 0x380, 0xFFFFFFFFu), put32(huge, 0x384, 1);
  const Case cases[] = {{"one byte longer", longer}, {"one byte shorter", shorter}, {"nested lengths", lying},
                        {"lengths wrapping", huge}, {"shorter than a header", tiny}};
  for (const Case& c : cases) {
    EXPECT_EQ(h->boot_state_load(c.blob.data(), c.blob.size()), -1) << c.what;
    EXPECT_EQ(g_vi_ticks.load(), 145u) << c.what;
    EXPECT_EQ(g_pi_dma, 27u) << c.what;
  }
  EXPECT_EQ(h->boot_state_load(nullptr, kBlob), -1);
}

TEST(BootSavestateHooks, LoadedQueueIndexesAndCountsAreClamped) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  const PcSavestateHooks* h = pc_boot_savestate_hooks();
  set_device_state(0);
  const Saved s = save_now(h);
  struct Case {
    uint32_t pend, head, tail, count;
    int want_pend, want_head, want_tail, want_count;
  };
  const Case cases[] = {{17, 9, 15, 9, 0, 1, 7, 0}, {16, 7, 0, 8, 16, 7, 0, 8}, {0xFFFFFFFFu, 8, 8, 0xFFFFFFFFu, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> b = s.bytes;
    put32(b, 0x58, c.pend), put32(b, 0x5C, c.head), put32(b, 0x60, c.tail), put32(b, 0x64, c.count);
    ASSERT_EQ(h->boot_state_load(b.data(), b.size()), 0);
    EXPECT_EQ(g_pend_n, c.want_pend);
    EXPECT_EQ(g_pi_q_head, c.want_head);
    EXPECT_EQ(g_pi_q_tail, c.want_tail);
    EXPECT_EQ(g_pi_q_count, c.want_count);
  }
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
