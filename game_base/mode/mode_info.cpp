/*
 * Answers from the boot cells: TV mode 1 gives 20 ms a field (1000 / 50), others 16.67 ms.
 */
#include "mode.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

extern "C" {
float vi_time_ratio_sample(void) { return *guest_ptr<uint8_t>(BOOT_TV_MODE) == 1 ? 20.0f : 16.666666f; }
uint8_t get_disk_complete_flag(void) { return *guest_ptr<uint8_t>(BOOT_TV_MODE); }
uint8_t get_os_reset_type_low_byte(void) { return uint8_t(pc_hle_guest_load32(BOOT_RESET_TYPE)); }
}
