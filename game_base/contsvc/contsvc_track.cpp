// The level's rumble table: 13 patterns built from the game's duration,
// strength and step-count tables, each fading from its strength to nothing.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "contsvc.h"
#include "contsvc_guest.h"
#include "heap.h"
#include "pc_guestmem.h"

using namespace contsvc;

namespace {

// Milliseconds as the game stores them; a table value that is not a number
// or leaves the u16 range is held at its edge instead of being undefined.
uint16_t to_ms(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return uint16_t(int32_t(v));
}

// Step count of a pattern: the game's tables hold whole numbers from 2 to 10.
uint32_t step_count(float v) {
  if (!(v >= 0.0f)) return 0;
  return v >= float(TRACK_STEPS_MAX) ? uint32_t(TRACK_STEPS_MAX) : uint32_t(int32_t(v));
}

// A record of `bytes` at `a` lies in the game's data window or in RAM.
bool in_data_or_ram(uint32_t a, uint32_t bytes) {
  const auto inside = [&](uint32_t base, uint32_t size) { return a >= base && a - base <= size - bytes; };
  return a && (inside(PC_KUSEG_BASE, PC_KUSEG_SIZE) || inside(PC_KSEG0_BASE, PC_RDRAM_SIZE));
}

}  // namespace

extern "C" {

uint32_t stream_track_table_build(void) {
  const uint32_t t = heap_alloc(TRACK_BYTES, 0);
  if (!t) {
    std::fprintf(stderr, "[contsvc] rumble table: the heap has no %u bytes; the level plays without rumble\n",
                 unsigned(TRACK_BYTES));
    return 0;
  }
  std::memset(guest_ptr<void>(t), 0, TRACK_BYTES);
  pad_controllers_reset_all();
  pad_record_flags_clear_by_channel(0);
  i32_at(t + TRACK_HANDLE) = -1;
  for (uint32_t i = 0; i < TRACK_PATTERN_COUNT; ++i) {
    const float d = f32_at(TRACK_DURATIONS + 4 * i);
    const float s = f32_at(TRACK_STRENGTHS + 4 * i);
    const uint32_t n = step_count(f32_at(TRACK_STEP_COUNTS + 4 * i));
    const uint32_t on = t + TRACK_ON_LISTS + 2 * TRACK_STEPS_MAX * i;
    const uint32_t off = t + TRACK_OFF_LISTS + 2 * TRACK_STEPS_MAX * i;
    const uint32_t p = t + TRACK_PATTERNS + PATTERN_BYTES * i;
    *guest_ptr<uint16_t>(p + PATTERN_DURATION) = to_ms(d);
    *guest_ptr<uint16_t>(p + PATTERN_STEPS) = uint16_t(n);
    st(p + PATTERN_ON_TIMES, on);
    st(p + PATTERN_OFF_TIMES, off);
    for (uint32_t j = 0; j < n; ++j) {
      // A one-step pattern has no fade: it holds its strength for the step.
      const float level = n > 1 ? (1.0f - float(j) / float(n - 1)) * s : s;
      guest_ptr<uint16_t>(on)[j] = to_ms(d / float(n) * level);
      guest_ptr<uint16_t>(off)[j] = to_ms((1.0f - level) * d / float(n));
    }
  }
  return t;
}

uint32_t stream_track_current_table(void) {
  const uint32_t world = ld(WORLD_PTR);
  if (!in_data_or_ram(world, WORLD_RUMBLE_TABLE + 4)) return 0;
  // The word is game data: a table outside memory is no table.
  const uint32_t t = ld(world + WORLD_RUMBLE_TABLE);
  return in_data_or_ram(t, TRACK_BYTES) ? t : 0;
}

int32_t track_idx_stream_acquire_gate(uint32_t n) {
  const uint8_t stopped = u8_at(NO_CONTROLLER_FLAG) | u8_at(ATTRACT_RUNNING_FLAG);
  if (stopped) return stopped;
  const uint32_t t = stream_track_current_table();
  if (!t || n >= TRACK_PATTERN_COUNT) return -1;
  if (n < ld(t + TRACK_CURRENT) && get_pad_record_active_flag(0)) return 1;
  if (i32_at(t + TRACK_HANDLE) != -1) sync_acquire_release_cycle(i32_at(t + TRACK_HANDLE));
  const int32_t handle = pad_press_record_author(0, t + TRACK_PATTERNS + PATTERN_BYTES * n);
  i32_at(t + TRACK_HANDLE) = handle;
  if (handle != -1) st(t + TRACK_CURRENT, n);
  return handle;
}

void stream_track_current_close(void) {
  const uint32_t t = stream_track_current_table();
  if (!t || i32_at(t + TRACK_HANDLE) == -1) return;
  sync_acquire_release_cycle(i32_at(t + TRACK_HANDLE));
  st(t + TRACK_CURRENT, 0);
  i32_at(t + TRACK_HANDLE) = -1;
}

}  // extern "C"
