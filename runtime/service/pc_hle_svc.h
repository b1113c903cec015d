// The device service: stands in for every console device at once. Each pass
// looks at what the game wrote into the device registers, decides which
// device events are due and posts the messages the OS library would have
// received; it also does the retrace work of the video manager and expires
// the OS timers. Every device message goes through svc_post.
#pragma once
#include <cstdint>

#include "pc_hle_svc_pass.h"
#include "pc_hle_svc_state.h"

// Guest addresses the service reads.
enum : uint32_t {
  PC_OS_EVENT_TABLE = 0x4006ACB0u,  // __osEventStateTab: {queue, message} per event
  PC_OS_EVENT_SP = 4,
  PC_OS_EVENT_SI = 5,
  PC_OS_EVENT_AI = 6,
  PC_OS_EVENT_PI = 8,
  PC_OS_EVENT_DP = 9,
  PC_OS_EVENT_PRENMI = 14,

  PC_BOOT_GATE_FLAG = 0x400503E0u,  // g_vi_reset_halt_flag (byte)

  PC_REG_SP_STATUS = 0xA4040010u,
  PC_REG_SP_PC = 0xA4080000u,
  PC_REG_DPC_START = 0xA4100000u,
  PC_REG_DPC_END = 0xA4100004u,
  PC_REG_VI_ORIGIN = 0xA4400004u,
  PC_REG_VI_WIDTH = 0xA4400008u,
  PC_REG_AI_DRAM_ADDR = 0xA4500000u,
  PC_REG_AI_LEN = 0xA4500004u,
  PC_REG_AI_STATUS = 0xA450000Cu,
  PC_REG_AI_DACRATE = 0xA4500010u,
  PC_REG_SI_PIF_RD64B = 0xA4800004u,
  PC_REG_SI_PIF_WR64B = 0xA4800010u,
  PC_PIF_RAM_PHYS = 0x1FC007C0u,
};

enum : uint64_t { PC_TICK_NEVER = ~0ull };
enum : int { PC_SVC_PENDING_CAP = 16 };

// Posts one device message; in virtual mode a message for a full (or not
// yet usable) queue waits in a short deferred list until a later pass.
void svc_post(uint32_t mq, uint32_t msg);
// True when the queue record is sane and has room for one more message.
bool svc_queue_has_room(uint32_t mq);
// The deferred posts in list order; the drain sends what has room now.
int svc_pending_count();
void svc_pending_get(int index, uint32_t* mq, uint32_t* msg);
void svc_pending_clear();
void svc_drain_pending();
// True when the front end holds a save or load request (false without a front end).
bool svc_state_request_pending();
// The queue registered for an OS event (0 = none), and posting its message.
uint32_t svc_event_queue(int event);
void svc_post_event(int event);
void pi_post_complete();

// What the pass needs of the game's OS library and of the parts that serve
// the RSP, which the program wires in at start-up (tests install fixtures).
// A null entry is skipped.
struct PcSvcHooks {
  uint32_t (*vi_current_context)();      // __osViGetCurrentContext; 0 when none
  void (*vi_swap_context)();             // __osViSwapContext
  uint32_t timer_list_cell;              // address of __osTimerList (holds the list head)
  void (*insert_timer)(uint32_t timer);  // __osInsertTimer
  uint32_t pi_event_queue;               // the PI manager's piEventQueue
  void (*spdma_service_pending)();       // pending RSP DMA work (null: the RSP emulation's, when linked)
  void (*sp_legacy_dl)(uint32_t start, uint32_t end);  // wall-clock task start: hand a list over
  void (*legacy_sealed_door)();          // wall-clock legacy sealed-list hand-off
};
void svc_set_hooks(const PcSvcHooks* hooks);
const PcSvcHooks& svc_hooks();
