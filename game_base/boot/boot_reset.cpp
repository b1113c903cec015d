/*
 * Takes the screen from the game's last picture to black once a reset is announced. The handler
 * sleeps on a queue bound to the event, raises the halt flag before its other steps, and wipes
 * unless the current mode forbids it. The wipe is paced by the count rate that the boot entry
 * stored, so that entry must have run first.
 */
#include <cstring>
#include <initializer_list>

#include "boot.h"
#include "contsvc.h"
#include "dl_frame.h"
#include "mode.h"
#include "mode_display.h"
#include "mode_links.h"
#include "mode_starter_thread.h"
#include "osevent.h"
#include "pc_cop0.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread.h"
#include "sptask.h"
#include "vimgr.h"

namespace {

// A 24-byte queue record followed by room for its single message.
alignas(16) uint8_t g_prenmi_queue[24 + 8];

uint64_t count_per_second() {
  uint64_t v;
  std::memcpy(&v, guest_ptr<void>(BOOT_COUNT_PER_SECOND), 8);
  return v;
}

// Zeroes rows i and height - 1 - i of both buffers, from the outside in, so
// that the picture closes over about 0.45 s.
void wipe_frame_buffers() {
  uint32_t shown = 0, width = 0, height = 0;
  const uint32_t other = vi_ready_slot_fetch(uint32_t(uintptr_t(&shown)), uint32_t(uintptr_t(&width)),
                                             uint32_t(uintptr_t(&height)));
  // A height below 2 would make the divisor height / 2 zero.
  if (!other || !shown || width == 0 || height < 2) return;
  const uint32_t row = width * 2;
  // For 240 rows this is 120 steps of 3.75 ms.
  const uint64_t step = uint64_t(0.45 / (height / 2) * double(count_per_second()));
  for (uint32_t i = 0; i < height; i += 2) {
    // With height 6, i = 0, 2, 4 clears rows 0 and 5, 2 and 3, 4 and 1.
    for (uint32_t fb : {shown, other})
      for (uint32_t r : {i, height - 1 - i}) std::memset(guest_ptr<void>(fb + r * row), 0, row);
    osInvalDCache(shown, int32_t(row * height));
    const uint64_t start = osGetCount();
    while (osGetCount() - start < step) osYieldThread();
  }
}

}  // namespace

// The reset handler: waits for the pre-NMI event, stops the game's output
// and halts.
extern "C" void vi_retrace_boot_gate_release_thread_entry(void*) {
  const uint32_t q = uint32_t(uintptr_t(g_prenmi_queue));
  osCreateMesgQueue(q, q + 24, 1);
  osSetEventMesg(OS_EVENT_PRENMI, q, 0);
  osRecvMesg(q, 0, PC_OS_MESG_BLOCK);
  *guest_ptr<uint8_t>(DL_RESET_HALT_FLAG) = 1;
  pad_pak_eeprom_reset_all_channels();
  osSetTime(0);
  const uint32_t mode = pc_hle_guest_load32(MODE_CURRENT_CELL);
  if (!mode || !(pc_hle_guest_load32(mode + MODE_FLAGS) & MODE_FLAG_NO_WIPE)) wipe_frame_buffers();
  const uint32_t tv = pc_hle_guest_load32(BOOT_TV_TYPE);
  osViSetMode(tv == 2 ? OS_VI_MODE_MPAL_LAN1 : tv == 0 ? OS_VI_MODE_PAL_LAN1 : OS_VI_MODE_NTSC_LAN1);
  osViBlack(1);
  osSpTaskYield();
  mode_block_forever();
}
