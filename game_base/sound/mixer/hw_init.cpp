/*
 * Starts and shuts down the audio output and the mixer behind it. Both init routes set the output
 * rate first and then build the mixer from the rate written back to the caller's cell. hwInit also
 * spawns a thread that keeps the audio interface fed from a ring of buffers, woken by the
 * interface's own event; hwInitEx leaves that thread out. The pause flag is shared between the
 * init calls, hwSetActive and the thread's loop.
 */
#include "hw_init.h"

#include "hw_caches.h"
#include "hw_crit.h"
#include "hw_guest.h"
#include "hw_hooks.h"
#include "hw_mixer_setup.h"
#include "hw_mixer_update.h"
#include "hw_studio_fx.h"
#include "hw_task.h"
#include "osevent.h"
#include "pc_cop0.h"
#include "pc_hle_os_mesg.h"
#include "pc_hle_thread.h"
#include "sptask.h"

using namespace hwmem;

namespace {

constexpr int32_t kDaemonId = 42, kDaemonPriority = 122;
constexpr uint32_t kDaemonStackBytes = 1024;
constexpr int32_t kAiEvent = 6;

// The lowest set bit among 16 to 19 decides, so 0x30000 gives 2; with none of them set the mode is
// 1.
uint32_t cache_mode(uint32_t flags) {
  if (flags & (1u << 16)) return 2;
  if (flags & (1u << 17)) return 3;
  if (flags & (1u << 18)) return 4;
  return (flags & (1u << 19)) ? 0 : 1;
}

void give_ai(uint32_t index) { osAiSetNextBuffer(u32(HW_AI_BUFFERS + 4 * index), HW_AI_FRAME_BYTES); }

}  // namespace

extern "C" {

uint32_t hwSetAiFrequency(uint32_t rate_addr) {
  const uint32_t rate = osAiSetFrequency(u32(rate_addr));
  put(HW_DAEMON_RATE, rate);
  // The hardware can only approximate a requested rate, so the caller's cell is overwritten with
  // the one obtained.
  put(rate_addr, rate);
  return rate;
}

void hwSpawnDaemon(uint32_t rate_addr) {
  put<uint8_t>(HW_DAEMON_COMMAND, 1);
  osCreateMesgQueue(HW_DAEMON_QUEUE, HW_DAEMON_QUEUE_BUF, 4);
  // The event's message is the address of the command byte, set to 1 above, so each AI event asks
  // the thread for the next buffer.
  osSetEventMesg(kAiEvent, HW_DAEMON_QUEUE, HW_DAEMON_COMMAND);
  hwSetAiFrequency(rate_addr);
  const uint32_t stack = hw_hook_alloc(kDaemonStackBytes, 128);
  put(HW_DAEMON_STACK, stack);
  // The stack grows downwards, so the thread is given its top end.
  osCreateThread(HW_DAEMON_THREAD, kDaemonId, uint32_t(uintptr_t(&hwDaemonThread)), 0, stack + kDaemonStackBytes,
                 kDaemonPriority);
  osStartThread(HW_DAEMON_THREAD);
}

// Reads the buffer mode and the rate once, so both must be stored before the thread starts. With
// 24 buffers chosen and a rate of 22050 or less, the ring has 12. If the allocation fails the
// thread ends without queuing a buffer.
void hwDaemonThread(uint32_t) {
  uint32_t count = u32(HW_AI_24_BUFFER_MODE) ? 24 : 16;
  if (u32(HW_DAEMON_RATE) <= 22050) count /= 2;
  const uint32_t block = hw_hook_alloc(count * HW_AI_FRAME_BYTES, 128);
  if (!block) return;
  for (uint32_t i = 0; i < count; ++i) put(HW_AI_BUFFERS + 4 * i, block + i * HW_AI_FRAME_BYTES);
  for (uint32_t i = 0; i < count * HW_AI_FRAME_BYTES; i += 4) put<uint32_t>(block + i, 0);
  // The audio interface reads RDRAM, not the data cache, so the zeros must be written back before
  // the first buffer is queued.
  osWritebackDCache(block, int32_t(count * HW_AI_FRAME_BYTES));
  put<uint16_t>(HW_AI_BUFFER_COUNT, uint16_t(count));
  put<uint16_t>(HW_AI_BUFFER_INDEX, 0);
  // The first buffer is queued by hand; later ones follow from messages.
  give_ai(0);
  // The received message is the address of the command byte.
  constexpr uint32_t kMsgCell = HW_DAEMON_QUEUE_BUF + 16;
  for (;;) {
    osRecvMesg(HW_DAEMON_QUEUE, kMsgCell, PC_OS_MESG_BLOCK);
    // While paused, a message is taken off the queue but no buffer is handed over.
    if (u8(HW_AI_PAUSED)) continue;
    const uint32_t msg = u32(kMsgCell);
    const uint8_t command = msg ? u8(msg) : 0;
    if (command == 1) {
      // Wraps at the ring's end: with 16 buffers, 15 is followed by 0.
      const uint32_t next = (u16(HW_AI_BUFFER_INDEX) + 1u) % count;
      put<uint16_t>(HW_AI_BUFFER_INDEX, uint16_t(next));
      give_ai(next);
    } else if (command == 0xFF) {
      return;
    }
  }
}

void hwInitBody(uint32_t rate_addr, uint32_t voices, uint32_t studio_delay_ms, uint32_t mode) {
  // Must run after hwSetAiFrequency, so that the tables and caches are sized for the real rate.
  const uint32_t rate = u32(rate_addr);
  const uint32_t v = voices < HW_MAX_VOICES ? voices : HW_MAX_VOICES;
  hwInitMixerBufs(rate, mode);
  hwInitObjTables(v, rate);
  hwInitCaches(v, rate, mode);
  const uint32_t delays[4] = {studio_delay_ms, studio_delay_ms, studio_delay_ms, studio_delay_ms};
  hwInitStudioRates(rate, delays);
  hwRegisterMixerUpdate();
  put(HW_SYNTH_INFO, rate);
  put<uint32_t>(HW_SYNTH_INFO + 4, 4097);
}

void hwInit(uint32_t rate_addr, uint32_t voices, uint32_t studio_delay_ms, uint32_t flags) {
  put<uint8_t>(HW_AI_PAUSED, 0);
  hwInitSyncQueue();
  // Stored before the spawn because the new thread picks its buffer count from it.
  put<uint32_t>(HW_AI_24_BUFFER_MODE, (flags >> 20) & 1);
  hwSpawnDaemon(rate_addr);
  hwInitBody(rate_addr, voices, studio_delay_ms, cache_mode(flags));
}

void hwInitEx(uint32_t rate_addr, uint32_t voices, uint32_t studio_delay_ms, uint32_t flags) {
  put<uint8_t>(HW_AI_PAUSED, 0);
  hwInitSyncQueue();
  put<uint32_t>(HW_AI_24_BUFFER_MODE, (flags >> 20) & 1);
  hwSetAiFrequency(rate_addr);
  hwInitBody(rate_addr, voices, studio_delay_ms, cache_mode(flags));
}

void hwExit(void) {
  // Nothing is freed unless the sound system is marked active.
  if (!u8(SND_ACTIVE)) return;
  hwFrameDone();
  hwYieldWait();
  hwFreeAllStudios();
  hwFreeVoiceTable();
  hwFreeSampleCache();
  hwFreeStreamCache();
  hwFreeMixerBufs();
  hwFreeObjTables();
  // The delay lines come from the allocation hook too.
  hwFreeStudioLines();
}

// Sets the pause flag, which stops the daemon from queuing buffers until an init call clears it.
void hwSetActive(void) { put<uint8_t>(HW_AI_PAUSED, 1); }

// Addresses with top byte 0x80 or 0xB0 pass unchanged; others, such as 0x81000000, go to the
// translation hook.
uint32_t hwTransAddr(uint32_t address, uint32_t, uint32_t context) {
  const uint32_t top = address >> 24;
  if (top == 0x80 || top == 0xB0) return address;
  return hw_hook_translate(address, address, context);
}
}
