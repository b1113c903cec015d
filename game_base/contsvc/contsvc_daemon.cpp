/*
 * Sets up the serial queue, controllers and EEPROM probe, then loops forever on the wake-up queue.
 * Each round takes the controller lock, refreshes statuses and readings, and runs the rumble tick
 * before unlocking.
 */
#include "contsvc.h"
#include "contsvc_guest.h"
#include "controller.h"
#include "osevent.h"
#include "pc_hle_os.h"
#include "pc_hle_thread.h"

using namespace contsvc;

namespace {

void wait_serial() {
  osRecvMesg(SERVICE_SI_QUEUE, 0, PC_OS_MESG_BLOCK);
  osYieldThread();
}

}  // namespace

extern "C" void event_gate_service_daemon(void*) {
  osCreateMesgQueue(SERVICE_SI_QUEUE, SERVICE_SI_SLOT, 1);
  osSetEventMesg(OS_EVENT_SI, SERVICE_SI_QUEUE, 0);
  osContInit(SERVICE_SI_QUEUE, &u8_at(PAD_CONNECTED_MASK), PAD_STATUSES);
  for (int i = 0; i < 3; ++i) st(PAD_EEPROM_PROBE, uint32_t(osEepromProbe(SERVICE_SI_QUEUE)));
  osCreateMesgQueue(SERVICE_WAKE_QUEUE, SERVICE_WAKE_SLOT, 1);
  for (;;) {
    osRecvMesg(SERVICE_WAKE_QUEUE, 0, PC_OS_MESG_BLOCK);
    osYieldThread();
    lock();
    u8_at(SERVICE_RUNNING) = 1;
    osContStartQuery(SERVICE_SI_QUEUE);
    // The query only started its read; decoding before this message would use an unfinished block.
    wait_serial();
    osContGetQuery(PAD_STATUSES);
    osContStartReadData(SERVICE_SI_QUEUE);
    wait_serial();
    osContGetReadData(PAD_READINGS);
    pad_motor_ramp_tick_all_channels();
    u8_at(SERVICE_RUNNING) = 0;
    unlock();
  }
}
