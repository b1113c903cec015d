/*
 * Brings up the controller service and holds or releases its wake-ups. pad_gate_msgq_init has to
 * run before anything takes the lock, because it creates the queue behind it; it then resets the
 * rumble records and starts the service thread. The callback registered last wakes that thread,
 * unless SERVICE_HELD is set.
 */
#include <cstring>

#include "contsvc.h"
#include "contsvc_guest.h"
#include "pc_hle_os.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "vi_settings.h"

using namespace contsvc;

namespace contsvc {

// The single message in the queue is the lock: taking it blocks until the holder puts it back, so
// a nested lock() would wait on itself.
void lock() { osRecvMesg(CONTROLLER_LOCK, 0, PC_OS_MESG_BLOCK); }
void unlock() { osSendMesg(CONTROLLER_LOCK, 0, PC_OS_MESG_NOBLOCK); }

}  // namespace contsvc

float contsvc_field_period_ms(void) { return u8_at(TV_MODE_BYTE) == 1 ? 20.0f : 16.666666f; }

extern "C" {

void pad_gate_msgq_init(void) {
  u8_at(SERVICE_HELD) = 0;
  st(PAD_RECORDS_BOUND, 0);
  st(RUMBLE_HANDLE_COUNTER, 0);
  u8_at(RUMBLE_GATE) = 0;
  osCreateMesgQueue(CONTROLLER_LOCK, CONTROLLER_LOCK_SLOT, 1);
  // A new queue is empty, which means locked; this first message makes the lock available.
  osSendMesg(CONTROLLER_LOCK, 0, PC_OS_MESG_NOBLOCK);
  pad_records_zero_and_event_service_spawn();
}

void pad_records_zero_and_event_service_spawn(void) {
  for (uint32_t c = 0; c < CONTROLLERS; ++c) {
    u8_at(rumble(c) + RUMBLE_USABLE) = 0;
    u8_at(rumble(c) + RUMBLE_PROBED) = 0;
    u8_at(rumble(c) + RUMBLE_ACTIVE) = 0;
    u8_at(PAD_READINGS + READING_BYTES * c + READING_ERROR) = 8;
  }
  u8_at(SERVICE_RUNNING) = 0;
  osCreateThread(SERVICE_THREAD, SERVICE_THREAD_ID, uint32_t(reinterpret_cast<uintptr_t>(&event_gate_service_daemon)),
                 0, SERVICE_STACK_TOP, SERVICE_PRIORITY);
  osStartThread(SERVICE_THREAD);
  audio_callback_slot_claim(fn_word(&post_to_event_service_queue_if_active));
}

void post_to_event_service_queue_if_active(void) {
  // The queue comes into being when the service starts; until then there is
  // nobody to wake.
  if (u8_at(SERVICE_HELD) || !ld(uint32_t(SERVICE_WAKE_QUEUE) + PC_MQ_CAPACITY)) return;
  osSendMesg(SERVICE_WAKE_QUEUE, 0, PC_OS_MESG_NOBLOCK);
}

void event_gate_idle_stop_thread(void) {
  while (u8_at(SERVICE_RUNNING)) pc_hle_token_yield_for_event();
  // Set only once the current round is over; the thread stays alive, just unwoken.
  u8_at(SERVICE_HELD) = 1;
}

void event_gate_reset_start_thread(void) { u8_at(SERVICE_HELD) = 0; }

}  // extern "C"
