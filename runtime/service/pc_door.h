// The display-list hand-off door: a host worker with a bounded FIFO that
// submits display lists in order, used when the virtual clock is off (or when
// asked for). Without the worker every list is submitted inline. Also the
// legacy hand-off of the game's sealed chunk chain.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct pc_door_entry_t {
  uint32_t phys;      // physical address of the display list
  uint32_t len;       // bytes; 0 = to the end of the list
  uint32_t sealed;    // a sealed chunk chain
  uint32_t head;      // its first chunk
  uint32_t nchunk;    // its chunk count
};
static_assert(sizeof(pc_door_entry_t) == 20);

enum : uint32_t {
  PC_DOOR_DEPTH = 16,
  PC_DL_CHUNK_BYTES = 264,            // u32 next link, 4 pad bytes, 256 bytes of commands
  PC_DL_CHUNK_COMMANDS = 256,
  PC_DOOR_CHAIN_CAP = 8192,           // chunks (2 MiB of commands)
  PC_DL_PARITY_HEADS = 0x4004D588u,   // `g_dl_parity_chunk_heads`: u32 chain head per frame parity
  PC_DL_PARITY_BYTE = 0x40050E8Bu,    // current frame parity
  PC_DL_FRAME_SEALED = 0x40050E93u,   // frame-sealed byte
  PC_DOOR_STAGING = 0x80300000u,      // span mode 3 copies the chain here
};

// The FIFO (guarded by g_door_mu) and its counters.
extern pc_door_entry_t g_door_q[PC_DOOR_DEPTH];
extern uint32_t g_door_q_head, g_door_q_tail, g_door_q_count;
extern std::mutex g_door_mu;
extern std::condition_variable g_door_cv;
extern std::atomic<int> g_door_stop;
extern std::atomic<int> g_door_thr_on;  // set while the worker runs
extern std::atomic<uint32_t> g_door_enqueued, g_door_dropped, dl_door_n;

// What the stomp scanner reports about the sealed submission in progress.
extern std::atomic<uint32_t> g_stomp_walk_active, g_stomp_door_seq, g_stomp_door_head, g_stomp_door_nchunk,
    g_stomp_door_phys, g_stomp_door_len;

// 1 when the worker is to run: QAVO_DOOR_WORKER when set (anything but a
// leading "0" is on), else exactly when virtual injection is off. Read once.
int door_worker_enabled(void);
// Hands a list to the worker, or submits it at once when no worker runs; a
// full FIFO drops the oldest or the newest entry by the drop policy.
void door_enqueue(const pc_door_entry_t& entry);
// The worker's body, and its start and stop (start-up and shutdown).
void door_thread(void);
int door_worker_start(void);
void door_worker_stop(void);
// Submits a sealed chunk chain by the span mode (QAVO_DOOR_SPANMODE).
void door_submit_sealed(uint32_t head, uint32_t nchunk, uint32_t len);
// Chunks of the chain at `head`: links are followed inside the first 16 MiB
// of KSEG0, never back to the head and never past the cap.
uint32_t door_chain_count(uint32_t head);
// The legacy sealed-list hand-off of the current parity's chain
// (QAVO_LEGACY_SEALED_DOOR), and its wall-clock trigger on the sealed byte.
void door_legacy_sealed_handoff(void);
void door_legacy_sealed_poll(void);
int door_legacy_sealed_enabled(void);
