// The game's boot on the real runtime in fiber mode over a synthetic
// cartridge: the boot entry, the boot and system threads, the mode
// starter's heap, drive start and main engine task, and a mode switch.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boot.h"
#include "boot_cells.h"
#include "cart_builder.h"
#include "drive_stage.h"
#include "engine_task.h"
#include "game_console.h"
#include "heap.h"
#include "heap_cells.h"
#include "mode.h"
#include "mode_starter_thread.h"
#include "drive_cells.h"
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "pc_run_state.h"
#include "pimgr.h"
#include "pimgr_cells.h"
#include "vimgr.h"
#include "vimgr_cells.h"
#include "coldtbl_tex.h"
#include "dl_frame.h"
#include "pc_cop0.h"
#include "osevent_cells.h"
#include "pc_savestate_hooks.h"
#include <cstdlib>

namespace {

constexpr uint32_t kDoneQueue = 0x807F0000u;
RomImage g_rom;

struct Seen {
  bool main_called = false;
  uint32_t main_arg = 0, main_pri = 0, task_count = 0;
  bool mode_starter_gone = false, drive_task = false;
  uint32_t snd_voices = 0, snd_inits = 0, snd_variant = 0, snd_exits = 0, hooks = 0;
  uint32_t heap_free_before = 0, persistent = 0, persistent_value = 0;
  std::function<void()> in_main;
};
Seen g_seen;

void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }

}  // namespace

extern "C" {
// These functions take the place of the sound library and only record their calls. Both ways of
// starting sound write snd_voices, so it holds the count of the latest start.
void sndSetHooks(uint32_t table) { g_seen.hooks = table; }
void sndInit(uint32_t, uint32_t voices, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  ++g_seen.snd_inits;
  g_seen.snd_voices = voices;
}
void snd_init_ai_freq_variant(uint32_t, uint32_t voices, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  ++g_seen.snd_variant;
  g_seen.snd_voices = voices;
}
void snd_exit_if_active(void) { ++g_seen.snd_exits; }

// The video thread's shown and other frame buffer: two small pictures.
constexpr uint32_t kShownFb = 0x80020000u, kOtherFb = 0x80021000u, kFbWidth = 8, kFbHeight = 6;
uint32_t vi_ready_slot_fetch(uint32_t fb_out, uint32_t width_out, uint32_t height_out) {
  *reinterpret_cast<uint32_t*>(uintptr_t(fb_out)) = kShownFb;
  *reinterpret_cast<uint32_t*>(uintptr_t(width_out)) = kFbWidth;
  *reinterpret_cast<uint32_t*>(uintptr_t(height_out)) = kFbHeight;
  // The out parameters are 32-bit addresses of the caller's variables, and the result is the
  // second buffer. Each picture is 6 rows of 16 bytes, 96 bytes in all.
  return kOtherFb;
}

// The function is found by its name in the host symbols when boot() fills the pointer table, so it
// must stay in the binary as a function of its own.
__attribute__((used, noinline)) void boot_test_main(void* self_word) {
  g_seen.main_called = true;
  g_seen.main_arg = uint32_t(uintptr_t(self_word));
  g_seen.main_pri = uint32_t(osGetThreadPri(0));
  // Follows the linked roster until a zero link. The drive task is recognised by its priority of
  // 32.
  for (uint32_t t = ld(ENGINE_TASK_ROSTER); t; t = ld(t + ENGINE_TASK_NEXT)) {
    ++g_seen.task_count;
    if (*guest_ptr<uint8_t>(t + ENGINE_TASK_PRIORITY) == 32) g_seen.drive_task = true;
  }
  const pc_thread_slot_t* starter = pc_hle_slot_find(mode_starter_thread());
  // A starter that has no slot left and one whose slot is marked destroyed both count as gone.
  g_seen.mode_starter_gone = !starter || pc_hle_slot_destroyed(starter);
  if (g_seen.in_main) g_seen.in_main();
  // Sent after in_main has finished, because this message ends the test's wait. The main function
  // then parks on a second queue that gets no messages, since it must not return.
  osSendMesg(kDoneQueue, 1, PC_OS_MESG_BLOCK);
  for (;;) osRecvMesg(kDoneQueue + 0x40, 0, PC_OS_MESG_BLOCK);
}
}

namespace {

// Builds a mode record from zeroed memory, so that a field not set here is 0. The sizes are not
// arbitrary for the tests: the 320 by 240 picture and the B, C and D byte counts return in the
// expected memory layout.
void write_mode(uint32_t at, uint8_t voices, uint32_t flags) {
  std::memset(guest_ptr<void>(at), 0, MODE_BYTES);
  st(at + MODE_MAIN, uint32_t(uintptr_t(&boot_test_main)));
  *guest_ptr<uint16_t>(at + MODE_PAGER_ENTRIES) = 8;
  *guest_ptr<uint16_t>(at + MODE_PAGER_PAGES) = 2;
  *guest_ptr<int16_t>(at + MODE_WIDTH) = 320;
  *guest_ptr<int16_t>(at + MODE_HEIGHT) = 240;
  *guest_ptr<uint8_t>(at + MODE_SND_VOICES) = voices;
  *guest_ptr<uint16_t>(at + MODE_A_UNITS) = 16;
  st(at + MODE_B_BYTES, 0x10000);
  st(at + MODE_C_BYTES, 0x4000);
  st(at + MODE_D_BYTES, 0x1000);
  for (uint32_t off : {52u, 54u, 56u, 60u}) *guest_ptr<uint16_t>(at + off) = 16;
  *guest_ptr<uint16_t>(at + MODE_RENDER_58) = 256;
  st(at + MODE_FLAGS, flags);
}

class Boot : public ::testing::Test {
 protected:
  static PcSvcHooks hooks() {
    PcSvcHooks h{};
    h.pi_event_queue = pimgr_event_queue();
    h.timer_list_cell = uint32_t(uintptr_t(&__osTimerList));
    h.insert_timer = [](uint32_t t) { __osInsertTimer(t); };
    return h;
  }
  void SetUp() override {
    g_seen = Seen{};
    // A fresh 2 MiB image for each test, so that one test may patch its bytes without affecting
    // another.
    g_rom = rom_new(0x200000);
    std::string error;
    // One volume with a single 16-byte file is enough for the drive start to have a table to read.
    // The name "main" is looked for in it later.
    CartVolume v{"main", false, {{"f", cart_pattern_bytes(16, 1), CartStore::raw}}};
    CartLayout layout;
    ASSERT_TRUE(cart_place_volumes(&g_rom, {v}, &layout, &error)) << error;
    // Cartridge header: a clock rate of 93.75 MHz.
    const uint32_t clock = 93750000u;
    // The header is big-endian: 93750000 is 0x059682F0, stored as 05 96 82 F0 from offset 4. Its
    // low four bits are zero, so the mask in the boot code leaves the rate unchanged.
    for (int i = 0; i < 4; ++i) g_rom.bytes[4 + i] = uint8_t(clock >> (24 - 8 * i));
  }
  // Lays out the state that the boot expects to find, then runs it until the main function
  // reports. The ROM, the memory cells, the pointer table and the mode record must all be in place
  // before console.run.
  void boot(uint8_t voices, uint32_t flags) {
    g_rom_mmap = g_rom.bytes.data();
    g_rom_size = g_rom.bytes.size();
    pc_hle_guest_store32(OS_ROM_BASE_CELL, 0xB0000000u);
    boot_show_cart_header(g_rom.bytes.data(), g_rom.bytes.size());
    // 8 MiB of memory puts its end at 0x80800000, from which the expected tops are counted down.
    st(BOOT_RAM_SIZE, 0x800000);
    st(BOOT_TV_TYPE, 1);
    pc_fnptr_table_reset();
    const PcHostSymbols host = pc_loader_host_symbols();
    // Each name gets an address of its own, 0x100 apart and starting at 0x40010100, because `at`
    // is raised before it is used.
    uint32_t at = 0x40010000u;
    for (const char* name : {"__osPiRawStartDma", "osEPiRawStartDma", "drive_task_ring_worker_loop",
                             "drive_result_relay_ring_daemon", "mode_starter_task_entry_sndinit_dispatch",
                             "boot_test_main"})
      pc_fnptr_join(at += 0x100, name, host);
    pc_fnptr_table_sort();
    write_mode(MODE_CONFIG, voices, flags);
    // Something the boot's zero-initialised data clear must wipe.
    st(GAME_BSS + 0x100, 0x12345678u);
    console.run([&] {
      // Both queues must exist before the boot starts any thread, as the main function sends to
      // one and waits on the other.
      osCreateMesgQueue(kDoneQueue, kDoneQueue + 0x30, 1);
      osCreateMesgQueue(kDoneQueue + 0x40, kDoneQueue + 0x70, 1);
      boot_config_zero_and_aux_pump_spawn();
      osRecvMesg(kDoneQueue, 0, PC_OS_MESG_BLOCK);
    }, 1, 600);
  }
  // Has to stay above `console`: members are initialised in the order they are declared, and the
  // console is given this one's address.
  PcSvcHooks hooks_ = hooks();
  gametest::Console console{&hooks_};
};

TEST_F(Boot, BootEntryReachesTheMainFunctionThroughTheModeStarter) {
  boot(40, 0);
  ASSERT_TRUE(g_seen.main_called);
  EXPECT_EQ(g_seen.main_pri, 10u);
  EXPECT_NE(g_seen.main_arg, 0u);  // the task's self word
  EXPECT_TRUE(g_seen.mode_starter_gone);
  EXPECT_TRUE(g_seen.drive_task);
  EXPECT_GE(g_seen.task_count, 2u);  // drive and main (and the relay task)
  // Sound: 40 voices start it with 32, with the game's hook table.
  EXPECT_EQ(g_seen.snd_inits, 1u);
  EXPECT_EQ(g_seen.snd_voices, 32u);
  EXPECT_EQ(g_seen.hooks, uint32_t(HW_HOOKS_FN_TABLE));
  EXPECT_EQ(*guest_ptr<uint8_t>(BOOT_SND_INITIALIZED), 1);
  // OS initialisation: clock from the header, NTSC, the display override.
  uint64_t count_rate;
  std::memcpy(&count_rate, guest_ptr<void>(BOOT_COUNT_PER_SECOND), 8);
  // 93750000 * 3 / 4 is 70312500 counts per second.
  EXPECT_EQ(count_rate, 93750000ull * 3 / 4);
  EXPECT_EQ(ld(BOOT_VI_PERIOD_SEED), 48681812u);
  EXPECT_EQ(ld(BOOT_FINALROM), 1u);
  EXPECT_EQ(*guest_ptr<uint8_t>(BOOT_TV_MODE), 0);
  EXPECT_EQ(*guest_ptr<uint8_t>(BOOT_DISPLAY_OVERRIDE), 255);
  EXPECT_EQ(ld(GAME_BSS + 0x100), 0u);
  // The code pager took the top; the layout and the heap lie below it.
  EXPECT_EQ(*guest_ptr<uint8_t>(MODE_PAGER_OWNS_TOP), 1);
  EXPECT_EQ(ld(PAGER_TABLE), 0x80800000u - 64);
  // The 64-byte pager table and two pages of 4096 bytes come off the end of memory, which leaves
  // the top at 0x807FDFC0.
  const uint32_t top = 0x80800000u - 64 - 2 * 4096;
  EXPECT_EQ(ld(MODE_TOP_CELL), top);
  // 153600 is one 320 by 240 picture at two bytes for each pixel.
  EXPECT_EQ(ld(LAYOUT_WORDS + 4 * LAYOUT_DEPTH), top - 153600);
  // The last three terms are the B, C and D byte counts from write_mode.
  EXPECT_EQ(ld(MODE_RESERVATION) + ld(MODE_RESERVATION + 4), top - 0x100000 + 2 * 1024 + 0x10000 + 0x4000 + 0x1000);
  // The volume table was read and converted.
  EXPECT_STREQ(guest_ptr<const char>(ld(DRIVE_DIR_TABLE_BASE)), "main");
  EXPECT_GE(ld(DRIVE_DIR_TABLE_BASE), uint32_t(HEAP_BASE));
  // The video-mode start-up started the texture cache with the mode's count.
  EXPECT_EQ(inst_rec_count, 16u);
}

TEST_F(Boot, WholeOverlayIsReadBelowTheTopInsteadOfThePager) {
  // Overlay bytes in the cartridge: a pattern at its start and its end.
  for (uint32_t i = 0; i < 64; ++i) {
    // Marking both ends shows that the read starts at the right place and runs to the last byte.
    // Neither pattern wraps: they span 0xA0 to 0xDF and 0x30 to 0x6F.
    g_rom.bytes[0x4DC30 + i] = uint8_t(0xA0 + i);
    g_rom.bytes[0x4DC30 + OVERLAY_BYTES - 64 + i] = uint8_t(0x30 + i);
  }
  boot(0, MODE_FLAG_OVERLAY_WHOLE);
  ASSERT_TRUE(g_seen.main_called);
  EXPECT_EQ(*guest_ptr<uint8_t>(MODE_PAGER_OWNS_TOP), 0);
  const uint32_t top = 0x80800000u - 0xC0000u;  // 0xBE620 rounded up to 128 KiB
  EXPECT_EQ(ld(MODE_TOP_CELL), top);
  // The overlay starts exactly at the new top, so the space gained by rounding up lies behind it.
  for (uint32_t i = 0; i < 64; ++i) {
    EXPECT_EQ(*guest_ptr<uint8_t>(top + i), uint8_t(0xA0 + i)) << i;
    EXPECT_EQ(*guest_ptr<uint8_t>(top + OVERLAY_BYTES - 64 + i), uint8_t(0x30 + i)) << i;
  }
  EXPECT_EQ(ld(LAYOUT_WORDS + 4 * LAYOUT_DEPTH), top - 153600);
}

TEST_F(Boot, PreNmiWipesBothFrameBuffersAndHaltsTheGame) {
  bool wiped = false;
  uint64_t count_taken = 0;
  g_seen.in_main = [&] {
    // Both buffers start out full of 0xFF, so a row that the wipe misses shows up as non-zero
    // bytes.
    std::memset(guest_ptr<void>(kShownFb), 0xFF, kFbWidth * kFbHeight * 2);
    std::memset(guest_ptr<void>(kOtherFb), 0xFF, kFbWidth * kFbHeight * 2);
    const uint32_t next = ld(OS_VI_NEXT_CELL);
    st(next + OS_VI_CTX_MODE, 0);  // so that the handler's own mode setting shows
    const uint64_t start = osGetCount();
    // This wakes the reset thread. The wait after it has an upper bound, so a handler that never
    // sets the mode makes the test fail instead of hang.
    svc_post_event(PC_OS_EVENT_PRENMI);
    // The handler wipes over about 0.45 s of count time, then sets the mode.
    for (int i = 0; i < 50000000 && ld(next + OS_VI_CTX_MODE) != OS_VI_MODE_NTSC_LAN1; ++i) osYieldThread();
    count_taken = osGetCount() - start;
    wiped = true;
    // A single non-zero byte in either buffer turns the result false for good.
    for (uint32_t i = 0; i < kFbWidth * kFbHeight * 2; ++i)
      wiped = wiped && !guest_ptr<uint8_t>(kShownFb)[i] && !guest_ptr<uint8_t>(kOtherFb)[i];
  };
  boot(0, 0);
  ASSERT_TRUE(g_seen.main_called);
  EXPECT_EQ(*guest_ptr<uint8_t>(DL_RESET_HALT_FLAG), 1);
  EXPECT_TRUE(wiped);
  uint64_t count_rate;
  std::memcpy(&count_rate, guest_ptr<void>(BOOT_COUNT_PER_SECOND), 8);
  // At 70312500 counts per second a step is 10546875 counts and three steps are 31640625. The
  // bound of 30937500 leaves a little room for rounding.
  EXPECT_GE(count_taken, uint64_t(0.44 * double(count_rate)));  // three row pairs of 0.15 s
}

TEST_F(Boot, WithoutVoicesTheSoundSystemIsNotStarted) {
  boot(0, 0);
  ASSERT_TRUE(g_seen.main_called);
  EXPECT_EQ(g_seen.snd_inits, 0u);
  EXPECT_EQ(*guest_ptr<uint8_t>(BOOT_SND_INITIALIZED), 0);
}

// The switch is made from inside the running main task, which carries on afterwards and can check
// its persistent block. The old mode has 4 voices and the new one 8, so sound has to be stopped
// once and started again.
TEST_F(Boot, ModeSwitchKeepsPersistentBlocksAndRestartsSoundOnlyWhenItRan) {
  constexpr uint32_t kSecond = 0x80010000u;
  g_seen.in_main = [] {
    const uint32_t kept = heap_alloc(64, HEAP_ALLOC_PERSISTENT);
    st(kept, 0xCAFEF00Du);
    g_seen.persistent = kept;
    // The second record has an address of its own, so the mode that is still running keeps its
    // data during the switch.
    write_mode(kSecond, 8, MODE_FLAG_NO_TOP_AREA);
    *guest_ptr<int16_t>(kSecond + MODE_WIDTH) = 256;
    level_load_core_dispatch(kSecond);
    g_seen.persistent_value = ld(kept);
  };
  boot(4, 0);
  ASSERT_TRUE(g_seen.main_called);
  EXPECT_EQ(ld(MODE_CURRENT_CELL), kSecond);
  EXPECT_EQ(g_seen.persistent_value, 0xCAFEF00Du);
  EXPECT_EQ(g_seen.snd_exits, 1u);
  EXPECT_EQ(g_seen.snd_variant, 1u);  // it ran at boot, the new mode has voices
  EXPECT_EQ(g_seen.snd_voices, 8u);
  // The new layout: no top area, the depth word is the top.
  EXPECT_EQ(ld(LAYOUT_WORDS + 4 * LAYOUT_DEPTH), ld(MODE_TOP_CELL));
  // The width was changed to 256 after write_mode, while the height is still 240: the picture
  // takes 122880 bytes.
  EXPECT_EQ(ld(LAYOUT_WORDS + 4 * LAYOUT_FB0), ld(MODE_TOP_CELL) - 256 * 240 * 2);
}

TEST_F(Boot, BootStateCarriesTheOsLibraryRecordsAndManagerParts) {
  size_t size = 0;
  int loaded = -1;
  uint8_t rom_handle_byte = 0;
  uint32_t vi_clock = 0;
  // Capturing by reference works because boot() returns only after the main function has reported,
  // while these locals are still alive.
  g_seen.in_main = [&] {
    const PcSavestateHooks* h = pc_boot_savestate_hooks();
    void* blob = nullptr;
    ASSERT_EQ(h->boot_state_save(&blob, &size), 0);
    const uint8_t kept = CartRomHandle[4];
    const uint32_t clock = osViClock;
    // Both values are changed after the save, so they can match the old ones again only if the
    // load puts them back.
    CartRomHandle[4] = uint8_t(kept + 1);
    osViClock = clock + 1;
    loaded = h->boot_state_load(blob, size);
    // Differences are kept instead of the values themselves: 0 means restored, 1 means the change
    // survived.
    rom_handle_byte = uint8_t(CartRomHandle[4] - kept);
    vi_clock = osViClock - clock;
    // The save allocates the blob and leaves it to the caller to free.
    std::free(blob);
  };
  boot(0, 0);
  ASSERT_TRUE(g_seen.main_called);
  uint32_t pimgr = 0, vimgr = 0;
  // With no buffer given, these calls serve only to report the size of each manager's part.
  pc_state_pimgr_rw(1, nullptr, &pimgr);
  pc_state_vimgr_rw(1, nullptr, &vimgr);
  // Only the fixed parts, 912 and 136 bytes, are pinned here. Changing the size of a record in
  // them changes the saved state's layout and must fail this check.
  EXPECT_EQ(size, 912u + pimgr + vimgr + 136u);
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(rom_handle_byte, 0);
  EXPECT_EQ(vi_clock, 0u);
}

}  // namespace
