// The drive task: requests to open, close and read files go into a ring of
// eight packets and are posted to the drive's engine task, which stages them
// in its own ring of eight and serves the head one step per round: raw reads
// by chunked DMA (odd lengths finish through a small bounce buffer), zlib
// files by streamed inflate in 4096-byte pieces straight into the
// destination. Also the drive start and the named-resource load.
//
// Where the game would answer success for a read that failed, the drive
// answers DRIVE_FAIL with a "[drive]" line: an unknown handle, a range past
// the file, the cartridge or RAM, and a zlib stream that is corrupt or ends
// before the bytes asked for.
#pragma once
#include <cstdint>

#include "drive_mount.h"

enum : uint32_t {
  // DriveStage (116 bytes).
  STAGE_KIND = 0, STAGE_BUSY = 1, STAGE_CLEARED = 2, STAGE_REQUEST = 4, STAGE_BITS = 8, STAGE_DMA_SLOT = 12,
  STAGE_STREAM = 16, STAGE_BUFFER = 72, STAGE_CART = 80, STAGE_FETCHED = 84, STAGE_TO_FETCH = 88, STAGE_CHUNK = 92,
  STAGE_POSITION = 96, STAGE_WINDOW = 100, STAGE_TOTAL_OUT = 104, STAGE_WANTED = 108, STAGE_ODD = 112,
  STAGE_BYTES = 116,
  // Read state bits.
  READ_IN_FLIGHT = 0x8000, READ_STARTED = 0x4000, READ_INPUT = 0x2000, READ_SKIPPING = 0x1000,
  READ_TAIL_OR_KEEP = 0x0800, READ_BOUNCE = 0x0400, READ_OUTPUT_START = 0x0200,
  DRIVE_PIECE = 4096,
  // The guest zlib stream record (56 bytes, every pointer a 32-bit guest address).
  ZS_NEXT_IN = 0, ZS_AVAIL_IN = 4, ZS_TOTAL_IN = 8, ZS_NEXT_OUT = 12, ZS_AVAIL_OUT = 16, ZS_TOTAL_OUT = 20,
  ZS_MSG = 24, ZS_STATE = 28, ZS_ZALLOC = 32, ZS_ZFREE = 36, ZS_OPAQUE = 40, ZS_DATA_TYPE = 44, ZS_ADLER = 48,
  ZS_RESERVED = 52, ZS_BYTES = 56,
};

extern "C" {
// Starts the drive: DMA slots, PI manager, mounts and handles cleared, the
// volume table read, the relay task and the drive task.
void spawn_boot_asset_tasks(void);
// The drive task's entry.
void drive_task_ring_worker_loop(void* self_word);

// Opens a file: the handle (synchronously), -1 (with a reply buffer: the
// handle arrives at reply +8), 0 when not found, DRIVE_NO_HANDLE when all
// sixteen are open.
int32_t drive_ring_post_open(uint32_t reply, int32_t slot, uint32_t path, uint32_t mode);
void drive_ring_post_close(uint32_t handle);
// Reads bytes of a file: 0 (with a reply buffer at once; its +8 gets the
// result), or DRIVE_FAIL for a read that failed.
int32_t drive_ring_post_read(uint32_t reply, uint32_t handle, uint32_t offset, uint32_t length, uint32_t dest);
// A whole file of the volume in `drive_ring_active_slot` in a new heap
// block, or 0.
uint32_t res_load_by_name(uint32_t name);
}

// One read step of a staged read: 0 more to do, 1 complete, -1 failed.
int drive_read_step(uint32_t stage, uint32_t stage_index);
// The bridge between a guest stream record and zlib's inflate, one host
// stream per stage slot, whose inflate state lives in the game heap and
// survives between steps. Results are zlib's.
int drive_zstream_inflate_init(uint32_t record, uint32_t stage_index);
int drive_zstream_inflate(uint32_t record, uint32_t stage_index, int flush);
void drive_zstream_inflate_end(uint32_t record, uint32_t stage_index);
