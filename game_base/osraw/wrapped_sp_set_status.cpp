// `__osSpSetStatus`, alone in its file so the runtime's wrap catches every call.
#include "pc_hle_os_guest.h"
#include "sptask.h"

extern "C" void __osSpSetStatus(uint32_t value) { pc_hle_guest_store32(OS_SP_STATUS, value); }
