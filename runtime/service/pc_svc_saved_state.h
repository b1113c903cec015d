// The device service's state beyond its counters and due times that a full
// machine save state carries: the retrace countdown and the legacy
// countdowns, the deferred event list, the last audio buffer and the PI DMA
// queue. Owned by the files that use them; the boot-state blob reads and
// restores them between runs of guest code.
#pragma once
#include <cstdint>

#include "pc_hle_svc.h"
#include "pc_pi_dma.h"

extern uint16_t vi_retrace;        // fields to the next retrace message
extern int vi_poll_count;          // legacy passes since the last field
extern int si_repost_left;         // legacy SI re-posts left
extern int sp_due_in;              // legacy SP countdown
extern uint32_t g_sp_last_status;  // last SP status seen
extern int ai_due_in;              // legacy AI countdown
extern uint32_t g_ai_last_addr, g_ai_last_len, g_ai_last_hz;
extern uint32_t g_pend_mq[PC_SVC_PENDING_CAP];
extern uint32_t g_pend_msg[PC_SVC_PENDING_CAP];
extern int g_pend_n;
extern PcPiRequest g_pi_q[PC_PI_QUEUE_CAP];
extern int g_pi_q_head, g_pi_q_tail, g_pi_q_count;
extern int g_pi_inflight_dir[2];
extern uint32_t g_pif_info_ch0;  // channel-0 info replies logged (verbose runs log the first three)
extern uint8_t last_sealed;      // the frame-sealed byte at the last legacy hand-off poll
