// Rumble patterns on the four controllers: start and stop requests under the
// controller lock, and the tick the service runs each round.
#include "contsvc.h"
#include "contsvc_guest.h"
#include "controller.h"

using namespace contsvc;

namespace {

// An absent code in either the status or the reading is enough; both must be clear of it for a
// controller to count as present.
bool controller_absent(uint32_t c) {
  return absent_code(u8_at(PAD_STATUSES + STATUS_BYTES * c + STATUS_ERROR)) ||
         absent_code(u8_at(PAD_READINGS + READING_BYTES * c + READING_ERROR));
}

// Stops the motor of every controller whose pak is usable; a failed stop
// leaves the pak as it is (the next tick or probe settles it).
void stop_all_motors() {
  for (uint32_t c = 0; c < CONTROLLERS; ++c) {
    const uint32_t r = rumble(c);
    // Cleared even when the pak is unusable, so a handle given out earlier no longer matches any
    // record.
    u8_at(r + RUMBLE_ACTIVE) = 0;
    i32_at(r + RUMBLE_HANDLE) = -1;
    if (u8_at(r + RUMBLE_USABLE)) {
      osMotorStop(r + RUMBLE_MOTOR);
      u8_at(r + RUMBLE_RUNNING) = 0;
    }
  }
}

uint16_t u16_at(uint32_t a) { return *guest_ptr<uint16_t>(a); }

// Step 1 of the tick: the pattern's on and off times at its elapsed time, or
// its end. False when the pattern ended.
bool advance_pattern(uint32_t c, uint32_t r, float period) {
  const uint32_t pattern = ld(r + RUMBLE_PATTERN);
  const float duration = float(u16_at(pattern + PATTERN_DURATION));
  const uint32_t steps = u16_at(pattern + PATTERN_STEPS);
  const float elapsed = f32_at(r + RUMBLE_ELAPSED);
  // A zero duration or zero step count ends the pattern here, which keeps the division and the
  // steps - 1 index below valid.
  if (elapsed < duration && steps && !(u8_at(r + RUMBLE_REQUESTS) & RUMBLE_REQ_STOP)) {
    const uint32_t on = ld(pattern + PATTERN_ON_TIMES), off = ld(pattern + PATTERN_OFF_TIMES);
    // With 300 ms over 3 steps at 50 ms, position is 0.5: halfway from entry 0 to entry 1, so on
    // times 100 and 50 give 75. At 200 ms position is 2, the last entry, which has no successor to
    // blend with and is held.
    const float position = elapsed / duration * float(steps);
    const uint32_t step = uint32_t(int32_t(position));
    if (step + 1 < steps) {
      const float f = position - float(step);
      f32_at(r + RUMBLE_ON_TIME) = float(u16_at(on + 2 * step)) * (1.0f - f) + float(u16_at(on + 2 * step + 2)) * f;
      f32_at(r + RUMBLE_OFF_TIME) = float(u16_at(off + 2 * step)) * (1.0f - f) + float(u16_at(off + 2 * step + 2)) * f;
    } else {
      f32_at(r + RUMBLE_ON_TIME) = float(u16_at(on + 2 * (steps - 1)));
      f32_at(r + RUMBLE_OFF_TIME) = float(u16_at(off + 2 * (steps - 1)));
    }
    f32_at(r + RUMBLE_ELAPSED) = elapsed + period;
    return true;
  }
  u8_at(r + RUMBLE_ACTIVE) = 0;
  i32_at(r + RUMBLE_HANDLE) = -1;
  if (controller_absent(c)) {
    // An absent controller gets no motor call; only its probe mark is dropped, and RUMBLE_USABLE
    // keeps its value.
    u8_at(r + RUMBLE_PROBED) = 0;
    return false;
  }
  if (u8_at(r + RUMBLE_USABLE)) {
    if (osMotorInit(SERVICE_SI_QUEUE, r + RUMBLE_MOTOR, int32_t(c)) != 0) u8_at(r + RUMBLE_USABLE) = 0;
    osMotorStop(r + RUMBLE_MOTOR);
    u8_at(r + RUMBLE_RUNNING) = 0;
  }
  return false;
}

// Loads the on time only when the motor really starts. A failed start raises a stop request
// instead, which advance_pattern turns into the end of the pattern on the next tick.
void start_motor(uint32_t r) {
  if (u8_at(r + RUMBLE_RUNNING)) return;
  if (osMotorStart(r + RUMBLE_MOTOR) == 0) {
    u8_at(r + RUMBLE_RUNNING) = 1;
    f32_at(r + RUMBLE_PHASE_LEFT) = f32_at(r + RUMBLE_ON_TIME);
  } else {
    u8_at(r + RUMBLE_REQUESTS) |= RUMBLE_REQ_STOP;
  }
}

}  // namespace

extern "C" {

// Replaces whatever the controller was playing and only fills in the record; the motor is first
// touched by the next tick. Returns -1 when the gate is set or the controller number is out of
// range.
int32_t pad_press_record_author(uint32_t controller, uint32_t pattern) {
  if (u8_at(RUMBLE_GATE) || controller >= CONTROLLERS) return -1;
  lock();
  const uint32_t r = rumble(controller);
  u8_at(r + RUMBLE_ACTIVE) = 1;
  // Plain assignment drops a stop still pending for the previous pattern, which would otherwise
  // end the new one on its first tick.
  u8_at(r + RUMBLE_REQUESTS) = RUMBLE_REQ_START;
  st(r + RUMBLE_PATTERN, pattern);
  f32_at(r + RUMBLE_PHASE_LEFT) = 0.0f;
  f32_at(r + RUMBLE_ELAPSED) = 0.0f;
  const int32_t handle = int32_t(ld(RUMBLE_HANDLE_COUNTER));
  // -1 means "none", so the counter wraps before it gets there.
  st(RUMBLE_HANDLE_COUNTER, handle == -2 ? 0u : uint32_t(handle + 1));
  i32_at(r + RUMBLE_HANDLE) = handle;
  unlock();
  return handle;
}

// Only marks the record; the next tick ends the pattern and stops the motor. A handle whose
// pattern has ended or been replaced finds nothing and gives 0.
uint32_t sync_acquire_release_cycle(int32_t handle) {
  if (u8_at(RUMBLE_GATE)) return 0;
  uint32_t found = 0;
  lock();
  for (uint32_t c = 0; c < CONTROLLERS && !found; ++c) {
    const uint32_t r = rumble(c);
    if (u8_at(r + RUMBLE_ACTIVE) && i32_at(r + RUMBLE_HANDLE) == handle) {
      u8_at(r + RUMBLE_REQUESTS) |= RUMBLE_REQ_STOP;
      found = 1;
    }
  }
  unlock();
  return found;
}

void pad_controllers_reset_all(void) {
  lock();
  stop_all_motors();
  unlock();
}

// Does not wait for the controller lock, so it gets through even while another thread holds it.
// The gate is set first so that later start requests are refused.
void pad_pak_eeprom_reset_all_channels(void) {
  u8_at(RUMBLE_GATE) = 1;
  stop_all_motors();
}

uint8_t get_pad_record_active_flag(uint32_t controller) {
  return controller < CONTROLLERS ? u8_at(rumble(controller) + RUMBLE_ACTIVE) : 0;
}

// Lets the next tick try osMotorInit again on a present controller whose pak was found unusable.
uint32_t pad_record_flags_clear_by_channel(uint32_t controller) {
  if (controller >= CONTROLLERS) return 0;
  u8_at(rumble(controller) + RUMBLE_PROBED) = 0;
  return 1;
}

uint32_t set_pad_gate_flag_and_release_active_pad_records(uint32_t on) {
  u8_at(RUMBLE_GATE) = uint8_t(on);
  if (on) pad_controllers_reset_all();
  return 1;
}

void pad_motor_ramp_tick_all_channels(void) {
  const float period = contsvc_field_period_ms();
  for (uint32_t c = 0; c < CONTROLLERS; ++c) {
    const uint32_t r = rumble(c);
    // A pattern that just ended on a present controller falls through, so its pak can still be
    // probed in this tick.
    if (u8_at(r + RUMBLE_ACTIVE) && !advance_pattern(c, r, period) && controller_absent(c)) continue;
    if (controller_absent(c)) {
      u8_at(r + RUMBLE_PROBED) = 0;
    } else if (!u8_at(r + RUMBLE_USABLE) && !u8_at(r + RUMBLE_PROBED)) {
      const bool ok = osMotorInit(SERVICE_SI_QUEUE, r + RUMBLE_MOTOR, int32_t(c)) == 0;
      // Set whatever the result, so a pak without a motor is not set up again every tick.
      u8_at(r + RUMBLE_PROBED) = 1;
      u8_at(r + RUMBLE_USABLE) = ok ? 1 : 0;
      if (ok) {
        u8_at(r + RUMBLE_RUNNING) = 0;
        f32_at(r + RUMBLE_PHASE_LEFT) = 0.0f;
      }
    }
    // The pattern's time has already advanced above, so without a usable pak it still runs out on
    // schedule.
    if (!u8_at(r + RUMBLE_ACTIVE) || !u8_at(r + RUMBLE_USABLE)) continue;
    // The start request goes first, then on and off phases alternate. At a 20 ms period an on time
    // of 100 counts down to 0 over five ticks, and the sixth stops the motor.
    if (f32_at(r + RUMBLE_PHASE_LEFT) <= 0.0f) {
      if (u8_at(r + RUMBLE_REQUESTS) & RUMBLE_REQ_START) {
        u8_at(r + RUMBLE_REQUESTS) &= uint8_t(~RUMBLE_REQ_START);
        start_motor(r);
      } else if (u8_at(r + RUMBLE_RUNNING)) {
        if (osMotorStop(r + RUMBLE_MOTOR) == 0) {
          u8_at(r + RUMBLE_RUNNING) = 0;
          f32_at(r + RUMBLE_PHASE_LEFT) = f32_at(r + RUMBLE_OFF_TIME);
        } else {
          u8_at(r + RUMBLE_REQUESTS) |= RUMBLE_REQ_STOP;
        }
      } else {
        start_motor(r);
      }
    }
    f32_at(r + RUMBLE_PHASE_LEFT) -= period;
  }
}

}  // extern "C"
