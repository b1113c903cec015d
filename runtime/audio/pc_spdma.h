// The emulated RSP: the audio tasks of the sound system decoded on the host,
// the RSP's own DMA registers served, and what both count. No microcode runs.
#pragma once
#include <cstdint>

// The counters and the charge flush are also declared weakly (the same C++
// names) for the layers below, which call them only when this library is
// linked (pc_upward_links.h).

// Decodes one audio task: data_size mixer records of 2600 bytes from
// data_ptr, into the studios' buffers and, at each frame's last record, the
// frame's AI buffer. 1 when it ran; 0 when the emulation is switched off
// (QAVO_YELMO_HLE=0) or the task was refused (an absent or unmapped pointer,
// or a count outside 1..64), which leaves guest memory untouched. Called by
// the SP task start for tasks of type 2.
int pc_spdma_exec_audio_task(uint32_t data_ptr, uint32_t data_size);

// Serves a pending RSP DMA read, then write, from the SP registers (device
// service pass and SP task start).
void pc_spdma_service_pending(void);
// Moves the pending DMA time charge into virtual time (event advance).
void pc_spdma_flush_charge(void);
// The pending DMA time charge in ticks.
uint64_t pc_spdma_pending_charge(void);

// Save-state blob of the DMA state (120 bytes). Null buf: *size = 120, 0.
// Missing size or *size < 120: -1. Else captured (write = 1) or restored
// (write = 0), *size = 120, 0.
int pc_spdma_state_rw(int write, void* buf, uint32_t* size);

// Snapshot `index` (0 = newest) of the last eight distinct tasks seen in
// DMEM: 1 and the task's type, ucode and ucode_data, or 0 when index is out
// of range.
int pc_spdma_task_snapshot(int index, uint32_t* type, uint32_t* ucode, uint32_t* ucode_data);

uint32_t pc_spdma_rd_count(void);
uint32_t pc_spdma_wr_count(void);
uint32_t pc_spdma_refused_count(void);
uint32_t pc_spdma_yelmo_nonzero_frames(void);
// Audio counters: tasks (0), sub-records (1), PCM sub-records (2), ADPCM
// sub-records (3), ended voice lists (4), refused tasks (any other kind).
uint32_t pc_spdma_yelmo_stats(int kind);
