// The controller service on the real runtime in fiber mode: readings from
// the runtime's pad script reach the game's pad records, absent controllers
// read as absent and get no rumble, the hold stops the wake-ups; rumble
// handles, the gate, the ramp tick's on and off times and the level's
// rumble table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "contsvc.h"
#include "game_console.h"
#include "heap.h"
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_token.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "vi_settings.h"

namespace fs = std::filesystem;

namespace {

uint8_t& u8(uint32_t a) { return *guest_ptr<uint8_t>(a); }
float& f32(uint32_t a) { return *guest_ptr<float>(a); }
int32_t& i32(uint32_t a) { return *guest_ptr<int32_t>(a); }
uint32_t rec(uint32_t c) { return RUMBLE_RECORDS + RUMBLE_BYTES * c; }
uint16_t u16(uint32_t a) { return *guest_ptr<uint16_t>(a); }

void rumble_tables(const std::vector<float>& durations, const std::vector<float>& strengths,
                   const std::vector<float>& steps) {
  for (uint32_t i = 0; i < TRACK_PATTERN_COUNT; ++i) {
    f32(TRACK_DURATIONS + 4 * i) = i < durations.size() ? durations[i] : 100.0f;
    f32(TRACK_STRENGTHS + 4 * i) = i < strengths.size() ? strengths[i] : 1.0f;
    f32(TRACK_STEP_COUNTS + 4 * i) = i < steps.size() ? steps[i] : 2.0f;
  }
}

// The level boot's part: the world record keeps the level's rumble table.
constexpr uint32_t kWorld = 0x4006C000u;
void level_keeps_rumble_table(uint32_t table) {
  pc_hle_guest_store32(WORLD_PTR, kWorld);
  pc_hle_guest_store32(kWorld + WORLD_RUMBLE_TABLE, table);
}

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "game_contsvc_XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    setenv("QAVO_PC_CONFIG", "off", 1);
    unsetenv("QAVO_SAVES");
    setenv("QAVO_EEPROM_PATH", (dir_ / "eeprom.bin").c_str(), 1);
    setenv("QAVO_PAK_PATH", (dir_ / "pak.mpk").c_str(), 1);
    setenv("QAVO_EEP_SIZE", "512", 1);
    setenv("QAVO_PAD_SCRIPT", "0-100000=0x1234,50,-20", 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Runs `body` with the controller layer started and its service past its
  // serial start-up.
  void run(const std::function<void()>& body) {
    pc_fnptr_table_reset();
    const PcHostSymbols host = pc_loader_host_symbols();
    pc_fnptr_join(0x40010100u, "post_to_event_service_queue_if_active", host);
    pc_fnptr_table_sort();
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80200000u);
    __osTimerServicesInit();
    console_.run([&] {
      pad_gate_msgq_init();
      while (!pc_hle_guest_load32(uint32_t(SERVICE_WAKE_QUEUE) + PC_MQ_CAPACITY)) pc_hle_token_yield_for_event();
      body();
    }, 10, 3000);
  }
  // Wakes the service as a retrace would and waits for its round to end.
  static void one_round() {
    const uint32_t before = rounds();
    post_to_event_service_queue_if_active();
    for (int i = 0; i < 1000 && rounds() == before; ++i) pc_hle_token_yield_for_event();
  }
  // The serial conversations so far: every round makes two.
  static uint32_t rounds() { return g_si_unblock; }

  fs::path dir_;
  static PcSvcHooks timer_hooks() {
    PcSvcHooks h{};
    h.timer_list_cell = uint32_t(uintptr_t(&__osTimerList));
    h.insert_timer = [](uint32_t t) { __osInsertTimer(t); };
    return h;
  }
  PcSvcHooks hooks_ = timer_hooks();
  gametest::Console console_{&hooks_};
};

TEST_F(Service, ReadingsReachTheBoundPadRecords) {
  std::vector<uint8_t> pads_before, pads_after;
  uint32_t slot_fn = 0, unbound = 9;
  uint8_t readings_error_before = 0;
  run([&] {
    slot_fn = pc_hle_guest_load32(VI_RETRACE_SLOTS);
    readings_error_before = u8(PAD_READINGS + READING_ERROR);
    unbound = drive_mount_cells_store(2, GAME_PAD_RECORDS);
    for (uint32_t c = 0; c < CONTROLLERS; ++c) u8(GAME_PAD_RECORDS + PAD_BYTES * c + PAD_PRESENT) = 7;
    EXPECT_EQ(drive_mount_cells_store(1, GAME_PAD_RECORDS), 1u);
    pads_before.assign(guest_ptr<uint8_t>(GAME_PAD_RECORDS), guest_ptr<uint8_t>(GAME_PAD_RECORDS) + 24);
    for (int i = 0; i < 3; ++i) one_round();
    EXPECT_EQ(pad_records_pump(), 1u);
    pads_after.assign(guest_ptr<uint8_t>(GAME_PAD_RECORDS), guest_ptr<uint8_t>(GAME_PAD_RECORDS) + 24);
  });
  EXPECT_EQ(slot_fn, uint32_t(uintptr_t(&post_to_event_service_queue_if_active)));  // woken per retrace
  EXPECT_EQ(readings_error_before, 8);  // nothing read yet: absent
  EXPECT_EQ(unbound, 0u);
  for (uint32_t c = 0; c < CONTROLLERS; ++c) EXPECT_EQ(pads_before[PAD_BYTES * c + PAD_PRESENT], 0) << c;
  // Channel 0 holds a standard controller playing the script; 1 to 3 are
  // empty (no controller type) and read as not present.
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(&pads_after[0]), 0x1234);
  EXPECT_EQ(int8_t(pads_after[PAD_X]), 50);
  EXPECT_EQ(int8_t(pads_after[PAD_Y]), -20);
  EXPECT_EQ(pads_after[PAD_PRESENT], 1);
  for (uint32_t c = 1; c < CONTROLLERS; ++c) EXPECT_EQ(pads_after[PAD_BYTES * c + PAD_PRESENT], 0) << c;
}

TEST_F(Service, TheHoldStopsTheWakeUpsUntilReleased) {
  uint32_t held_rounds = 1, released_rounds = 0;
  uint8_t held = 0;
  run([&] {
    one_round();
    event_gate_idle_stop_thread();
    held = u8(SERVICE_HELD);
    const uint32_t before = rounds();
    for (int i = 0; i < 5; ++i) one_round();
    held_rounds = rounds() - before;
    event_gate_reset_start_thread();
    const uint32_t again = rounds();
    one_round();
    released_rounds = rounds() - again;
  });
  EXPECT_EQ(held, 1);
  EXPECT_EQ(held_rounds, 0u);
  EXPECT_GT(released_rounds, 0u);
}

TEST_F(Service, AControllerAnsweringErrorEightGetsNoRumble) {
  std::vector<uint8_t> usable, probed, running, present;
  run([&] {
    rumble_tables({300}, {1}, {3});
    one_round();
    drive_mount_cells_store(1, GAME_PAD_RECORDS);
    const uint32_t table = stream_track_table_build();
    ASSERT_NE(table, 0u);
    // Controller 1 is a standard controller that stops answering.
    event_gate_idle_stop_thread();
    *guest_ptr<uint16_t>(PAD_STATUSES + STATUS_BYTES + STATUS_TYPE) = 5;
    u8(PAD_STATUSES + STATUS_BYTES + STATUS_ERROR) = 8;
    u8(PAD_READINGS + READING_BYTES + READING_ERROR) = 8;
    u8(rec(1) + RUMBLE_PROBED) = 1;
    EXPECT_GE(pad_press_record_author(0, table + TRACK_PATTERNS), 0);
    EXPECT_GE(pad_press_record_author(1, table + TRACK_PATTERNS), 0);
    for (int i = 0; i < 3; ++i) pad_motor_ramp_tick_all_channels();
    pad_records_pump();
    for (uint32_t c = 0; c < 2; ++c) {
      usable.push_back(u8(rec(c) + RUMBLE_USABLE));
      probed.push_back(u8(rec(c) + RUMBLE_PROBED));
      running.push_back(u8(rec(c) + RUMBLE_RUNNING));
      present.push_back(u8(GAME_PAD_RECORDS + PAD_BYTES * c + PAD_PRESENT));
    }
    event_gate_reset_start_thread();
  });
  // Controller 0's pak answers as a memory pak: probed once, no motor.
  // Controller 1 is absent: never probed (its probe is forgotten), no motor.
  EXPECT_EQ(usable, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(probed, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(running, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(present, (std::vector<uint8_t>{1, 0}));
}

TEST_F(Service, RumbleTableFadesEachPatternOverItsSteps) {
  struct Case {
    float duration, strength, steps;
    std::vector<uint16_t> on, off;
  };
  const std::vector<Case> cases = {
      {300, 1.0f, 3, {100, 50, 0}, {0, 50, 100}},
      {400, 0.5f, 2, {100, 0}, {100, 200}},
      {120, 0.75f, 1, {90}, {30}},          // one step holds its strength
      {1000, 1.0f, 25, std::vector<uint16_t>(10), std::vector<uint16_t>(10)},  // held to 10 steps
      {-5, 1.0f, 2, {0, 0}, {0, 0}},        // no negative times
  };
  std::vector<float> d, s, n;
  for (const Case& c : cases) {
    d.push_back(c.duration);
    s.push_back(c.strength);
    n.push_back(c.steps);
  }
  run([&] {
    rumble_tables(d, s, n);
    const uint32_t t = stream_track_table_build();
    ASSERT_NE(t, 0u);
    level_keeps_rumble_table(t);
    EXPECT_EQ(stream_track_current_table(), t);
    EXPECT_EQ(i32(t + TRACK_HANDLE), -1);
    for (size_t i = 0; i < cases.size(); ++i) {
      const uint32_t p = t + TRACK_PATTERNS + PATTERN_BYTES * uint32_t(i);
      const uint32_t steps = u16(p + PATTERN_STEPS);
      EXPECT_EQ(steps, cases[i].on.size()) << i;
      std::vector<uint16_t> on, off;
      for (uint32_t j = 0; j < steps; ++j) {
        on.push_back(u16(pc_hle_guest_load32(p + PATTERN_ON_TIMES) + 2 * j));
        off.push_back(u16(pc_hle_guest_load32(p + PATTERN_OFF_TIMES) + 2 * j));
      }
      if (i == 3) {
        // 100 ms steps fading over 9 intervals.
        EXPECT_EQ(on.front(), 100) << i;
        EXPECT_EQ(on.back(), 0) << i;
        EXPECT_EQ(off.back(), 100) << i;
        continue;
      }
      EXPECT_EQ(on, cases[i].on) << i;
      EXPECT_EQ(off, cases[i].off) << i;
    }
  });
}

TEST_F(Service, RampTickInterpolatesTheStepTimes) {
  struct Step {
    float elapsed;   // before the tick
    bool active;     // after it
    float on, off;
  };
  // 300 ms over 3 steps: on 100, 50, 0 and off 0, 50, 100.
  const Step steps[] = {{0, true, 100, 0}, {50, true, 75, 25}, {150, true, 25, 75},
                        {200, true, 0, 100}, {299, true, 0, 100}, {300, false, 0, 100}};
  std::vector<Step> got;
  std::vector<float> advanced;
  float pal_advance = 0;
  run([&] {
    rumble_tables({300}, {1}, {3});
    one_round();
    const uint32_t t = stream_track_table_build();
    event_gate_idle_stop_thread();  // the test ticks by hand
    const int32_t h = pad_press_record_author(0, t + TRACK_PATTERNS);
    EXPECT_GE(h, 0);
    for (const Step& s : steps) {
      f32(rec(0) + RUMBLE_ELAPSED) = s.elapsed;
      u8(rec(0) + RUMBLE_ACTIVE) = 1;
      pad_motor_ramp_tick_all_channels();
      got.push_back({s.elapsed, u8(rec(0) + RUMBLE_ACTIVE) != 0, f32(rec(0) + RUMBLE_ON_TIME),
                     f32(rec(0) + RUMBLE_OFF_TIME)});
      advanced.push_back(f32(rec(0) + RUMBLE_ELAPSED) - s.elapsed);
    }
    EXPECT_EQ(i32(rec(0) + RUMBLE_HANDLE), -1);  // the ended pattern lets its handle go
    u8(TV_MODE_BYTE) = 1;
    f32(rec(0) + RUMBLE_ELAPSED) = 10;
    u8(rec(0) + RUMBLE_ACTIVE) = 1;
    pad_motor_ramp_tick_all_channels();
    pal_advance = f32(rec(0) + RUMBLE_ELAPSED) - 10;
    u8(TV_MODE_BYTE) = 0;
    // A stop request ends the pattern at the next tick.
    f32(rec(0) + RUMBLE_ELAPSED) = 0;
    u8(rec(0) + RUMBLE_ACTIVE) = 1;
    i32(rec(0) + RUMBLE_HANDLE) = 77;
    EXPECT_EQ(sync_acquire_release_cycle(77), 1u);
    EXPECT_EQ(sync_acquire_release_cycle(78), 0u);
    pad_motor_ramp_tick_all_channels();
    EXPECT_EQ(u8(rec(0) + RUMBLE_ACTIVE), 0);
    event_gate_reset_start_thread();
  });
  ASSERT_EQ(got.size(), std::size(steps));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].active, steps[i].active) << steps[i].elapsed;
    EXPECT_FLOAT_EQ(got[i].on, steps[i].on) << steps[i].elapsed;
    EXPECT_FLOAT_EQ(got[i].off, steps[i].off) << steps[i].elapsed;
    if (steps[i].active) {
      EXPECT_NEAR(advanced[i], 16.666666f, 1e-4f) << steps[i].elapsed;
    }
  }
  EXPECT_FLOAT_EQ(pal_advance, 20.0f);
}

TEST_F(Service, HandlesGateAndTheLevelsCurrentPattern) {
  run([&] {
    rumble_tables({300, 300, 300}, {1, 1, 1}, {3, 3, 3});
    const uint32_t t = stream_track_table_build();
    ASSERT_NE(t, 0u);
    level_keeps_rumble_table(t);
    event_gate_idle_stop_thread();  // no ticks: patterns stay as started
    // Handles count up; -2 is the last before the count starts over (-1 is "none").
    EXPECT_EQ(pad_press_record_author(2, t + TRACK_PATTERNS), 0);
    EXPECT_EQ(pad_press_record_author(2, t + TRACK_PATTERNS), 1);
    pc_hle_guest_store32(RUMBLE_HANDLE_COUNTER, 0xFFFFFFFEu);
    EXPECT_EQ(pad_press_record_author(3, t + TRACK_PATTERNS), -2);
    EXPECT_EQ(pad_press_record_author(3, t + TRACK_PATTERNS), 0);
    EXPECT_EQ(pad_press_record_author(4, t + TRACK_PATTERNS), -1);  // no controller 4
    EXPECT_EQ(get_pad_record_active_flag(4), 0);
    EXPECT_EQ(pad_record_flags_clear_by_channel(4), 0u);

    // The gate: nothing starts or stops; closing it stops what plays.
    EXPECT_EQ(set_pad_gate_flag_and_release_active_pad_records(1), 1u);
    EXPECT_EQ(get_pad_record_active_flag(3), 0);
    const uint32_t counter = pc_hle_guest_load32(RUMBLE_HANDLE_COUNTER);
    EXPECT_EQ(pad_press_record_author(0, t + TRACK_PATTERNS), -1);
    EXPECT_EQ(pc_hle_guest_load32(RUMBLE_HANDLE_COUNTER), counter);
    EXPECT_EQ(get_pad_record_active_flag(0), 0);
    EXPECT_EQ(sync_acquire_release_cycle(0), 0u);
    set_pad_gate_flag_and_release_active_pad_records(0);

    // The level's patterns on controller 0: a lower one keeps a higher one
    // that still runs; a higher one replaces it.
    const int32_t h2 = track_idx_stream_acquire_gate(2);
    EXPECT_GE(h2, 0);
    EXPECT_EQ(pc_hle_guest_load32(t + TRACK_CURRENT), 2u);
    EXPECT_EQ(track_idx_stream_acquire_gate(1), 1);
    EXPECT_EQ(i32(rec(0) + RUMBLE_HANDLE), h2);
    EXPECT_EQ(pc_hle_guest_load32(rec(0) + RUMBLE_PATTERN), t + TRACK_PATTERNS + 2 * PATTERN_BYTES);
    u8(rec(0) + RUMBLE_ACTIVE) = 0;  // it ran out
    const int32_t h1 = track_idx_stream_acquire_gate(1);
    EXPECT_EQ(h1, h2 + 1);
    EXPECT_EQ(pc_hle_guest_load32(t + TRACK_CURRENT), 1u);
    stream_track_current_close();
    EXPECT_EQ(pc_hle_guest_load32(t + TRACK_CURRENT), 0u);
    EXPECT_EQ(i32(t + TRACK_HANDLE), -1);
    EXPECT_TRUE(u8(rec(0) + RUMBLE_REQUESTS) & RUMBLE_REQ_STOP);

    // No controller or the attract demo: nothing plays.
    u8(ATTRACT_RUNNING_FLAG) = 1;
    u8(NO_CONTROLLER_FLAG) = 2;
    const uint32_t before = pc_hle_guest_load32(RUMBLE_HANDLE_COUNTER);
    EXPECT_EQ(track_idx_stream_acquire_gate(5), 3);
    EXPECT_EQ(pc_hle_guest_load32(RUMBLE_HANDLE_COUNTER), before);
    u8(ATTRACT_RUNNING_FLAG) = 0;
    u8(NO_CONTROLLER_FLAG) = 0;

    // The reset path closes the gate and ends every pattern, without the lock.
    EXPECT_GE(pad_press_record_author(1, t + TRACK_PATTERNS), 0);
    osRecvMesg(CONTROLLER_LOCK, 0, PC_OS_MESG_BLOCK);  // someone holds the lock
    pad_pak_eeprom_reset_all_channels();
    osSendMesg(CONTROLLER_LOCK, 0, PC_OS_MESG_NOBLOCK);
    EXPECT_EQ(u8(RUMBLE_GATE), 1);
    EXPECT_EQ(get_pad_record_active_flag(1), 0);
    event_gate_reset_start_thread();
  });
}

// The table goes with the level: once the world record is cleared and the
// heap rebuilt for the next mode, a pattern request finds no table and
// writes nothing into the block that now holds other data. A table word
// outside memory is no table either.
TEST_F(Service, TheRumbleTableGoesWithTheLevelsWorldRecordAndHeap) {
  std::vector<uint8_t> after;
  uint32_t reused = 0, t = 0, current_after = 1, bad_current = 1;
  int32_t played = 0, bad_played = 0;
  run([&] {
    rumble_tables({300, 300, 300}, {1, 1, 1}, {3, 3, 3});
    t = stream_track_table_build();
    ASSERT_NE(t, 0u);
    level_keeps_rumble_table(t);
    event_gate_idle_stop_thread();
    ASSERT_GE(track_idx_stream_acquire_gate(2), 0);
    // Level teardown, then the mode switch's heap rebuild.
    std::memset(guest_ptr<void>(kWorld), 0, 232);
    heap_region_reinit_and_reserve_descs(0, 0, 0x80100000u, 0x80200000u);
    reused = heap_alloc(TRACK_BYTES, 0);
    std::memset(guest_ptr<void>(reused), 0xA5, TRACK_BYTES);
    current_after = stream_track_current_table();
    played = track_idx_stream_acquire_gate(1);
    stream_track_current_close();
    after.assign(guest_ptr<uint8_t>(reused), guest_ptr<uint8_t>(reused) + TRACK_BYTES);
    level_keeps_rumble_table(0x7FFFFF00u);  // between the windows
    bad_current = stream_track_current_table();
    bad_played = track_idx_stream_acquire_gate(1);
    event_gate_reset_start_thread();
  });
  EXPECT_EQ(reused, t);  // the same block, handed out again
  EXPECT_EQ(current_after, 0u);
  EXPECT_EQ(played, -1);
  EXPECT_EQ(after, std::vector<uint8_t>(TRACK_BYTES, 0xA5));
  EXPECT_EQ(bad_current, 0u);
  EXPECT_EQ(bad_played, -1);
}

TEST_F(Service, MotorFailuresBecomeStopRequestsAndAFailedInitMarksThePakUnusable) {
  std::vector<uint8_t> requests, usable, active;
  run([&] {
    rumble_tables({300}, {1}, {3});
    one_round();
    const uint32_t t = stream_track_table_build();
    event_gate_idle_stop_thread();
    // Taken as a rumble pak, though the pak is a memory pak whose motor
    // never starts.
    u8(rec(0) + RUMBLE_USABLE) = 1;
    u8(rec(0) + RUMBLE_PROBED) = 1;
    EXPECT_GE(pad_press_record_author(0, t + TRACK_PATTERNS), 0);
    for (int i = 0; i < 2; ++i) {
      pad_motor_ramp_tick_all_channels();
      requests.push_back(u8(rec(0) + RUMBLE_REQUESTS));
      usable.push_back(u8(rec(0) + RUMBLE_USABLE));
      active.push_back(u8(rec(0) + RUMBLE_ACTIVE));
    }
    EXPECT_EQ(u8(rec(0) + RUMBLE_RUNNING), 0);
    event_gate_reset_start_thread();
  });
  // First tick: the start request is taken, the start fails: a stop request.
  // Second tick: the pattern ends; the motor's set-up fails: no longer usable.
  EXPECT_EQ(requests, (std::vector<uint8_t>{RUMBLE_REQ_STOP, RUMBLE_REQ_STOP}));
  EXPECT_EQ(active, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(usable, (std::vector<uint8_t>{1, 0}));
}

}  // namespace
