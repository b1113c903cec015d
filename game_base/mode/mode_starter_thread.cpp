#include "mode_starter_thread.h"

#include "pc_hle_os.h"

namespace {
// Host statics below 4 GiB are guest-addressable like the game's own records.
alignas(16) uint8_t g_thread[432];
alignas(16) uint8_t g_queue[24 + 8];
alignas(16) uint8_t g_forever[24 + 8];
}  // namespace

uint32_t mode_starter_thread(void) { return uint32_t(uintptr_t(g_thread)); }
uint32_t mode_starter_wait_queue(void) { return uint32_t(uintptr_t(g_queue)); }

void mode_block_forever(void) {
  const uint32_t q = uint32_t(uintptr_t(g_forever));
  osCreateMesgQueue(q, q + 24, 1);
  for (;;) osRecvMesg(q, 0, PC_OS_MESG_BLOCK);
}
