// Guest cells and record layouts of the cartridge drive: the volume table,
// the two mount slots, the sixteen file handles, the request and stage rings
// of the drive task and the eight chunked DMA slots.
#pragma once
#include <cstdint>

enum : uint32_t {
  // Cartridge layout (PI addresses).
  DRIVE_VOLUME_TABLE_CART = 0xB010C250u,
  DRIVE_DATA_BASE_CART = 0xB010C290u,
  DRIVE_VOLUME_TABLE_BYTES = 64,

  // Fixed cells.
  DRIVE_DIR_TABLE_BASE = 0x40055084u,         // `drive_dir_table_base`
  DRIVE_DIR_ENTRY_COUNT = 0x400551B0u,        // `drive_dir_entry_count`
  DRIVE_BLOB_DATA_BASE = 0x400551B4u,         // `drive_blob_data_base`
  DRIVE_SLOT_ENTRIES = 0x40055090u,           // `drive_slot_entries`: 2 DriveMount
  DRIVE_HANDLE_TABLE = 0x400550F0u,           // `drive_handle_table`: 16 DriveHandle
  DRIVE_REQUEST_RING = 0x40055560u,           // `drive_cmd_stage_records_tbl`: 8 DriveRequest
  DRIVE_REQUEST_INDEX = 0x40055682u,          // u8 `drive_cmd_slot_index_w`
  DRIVE_REQUEST_FREE = 0x40055684u,           // u8 `drive_free_slot_count`
  DRIVE_REQUEST_LOCK = 0x40055690u,           // `drive_task_completion_msgq`
  DRIVE_STAGE_RING = 0x400551C0u,             // `g_drive_task_ring_slots`: 8 DriveStage
  DRIVE_STAGE_HEAD = 0x40055680u,             // u8 `drive_worker_head_index`
  DRIVE_STAGE_TAIL = 0x40055681u,             // u8 `g_drive_task_ring_tail_idx`
  DRIVE_STAGE_FREE = 0x40055683u,             // u8 `drive_dispatch_counter`
  DRIVE_RING_HANDLE = 0x400551B8u,            // `drive_ring_handle`: the drive task
  DRIVE_MAX_CHUNK = 0x400556ECu,              // `drive_max_chunk_w`
  DRIVE_DMA_LOCK = 0x40054FA0u,               // `boot_asset_task_msgq`
  DRIVE_DMA_NEXT = 0x40054FB8u,               // `boot_asset_idx`
  DRIVE_DMA_FREE = 0x40054FBCu,               // `drive_slot_countdown_w`
  DRIVE_DMA_BUSY = 0x40055080u,               // u8 `g_drive_dma_busy_flag`
  // Cells whose place the game image decides; these sit in free space of
  // the drive's data.
  DRIVE_DMA_IO_MSGS = 0x40054FC0u,            // `msg_q_table`: 8 OS I/O messages of 24 bytes
  DRIVE_DMA_DONE_QUEUES = 0x40054DB0u,        // `spawn_boot_asset_tasks_msgq`: 8 queues of 24 bytes...
  DRIVE_DMA_DONE_SLOTS = 0x40054E70u,         // ...and their one message each
  DRIVE_DMA_WORDS = 0x40054E90u,              // 8 × 6 words (below)
  DRIVE_DIRECT_IO_MSG = 0x40054F50u,          // `rom_dma_request_queue`
  DRIVE_DIRECT_DONE_QUEUE = 0x40054F68u,      // `rom_read_complete_sync` (24 bytes + 1 slot)
  DRIVE_RELAY_IO_MSG = 0x40054F84u,           // `drive_result_relay_ring_ptr_value`
  DRIVE_ACTIVE_SLOT = 0x40054F9Cu,            // `drive_ring_active_slot`: volume of res_load_by_name
  // 0x400556A8 is the request ring lock's message slot.
  DRIVE_RELAY_DONE_QUEUE = 0x400556ACu,       // `drive_result_relay_ring_msgq` (24 bytes + 1 slot)
  DRIVE_RELAY_WAKE_PACKET = 0x400556C8u,      // the empty packet that wakes the relay task (8 bytes)
  DRIVE_DMA_LOCK_SLOT = 0x400556D0u,          // the DMA slot lock's message slot

  DRIVE_MOUNT_SLOTS = 2,
  DRIVE_HANDLES = 16,
  DRIVE_RING_SLOTS = 8,
  DRIVE_DMA_SLOTS = 8,
  DRIVE_DEFAULT_CHUNK = 0x4000,

  // DriveDirEntry (32 bytes).
  DIRENT_NAME = 0, DIRENT_NO_DIRECTORY = 24, DIRENT_HEADER_OFFSET = 28, DIRENT_BYTES = 32,
  // DirNode (32 bytes).
  NODE_DATA = 0, NODE_SIZE = 4, NODE_STORED = 8, NODE_FLAGS = 12, NODE_SUBTREE = 14, NODE_NAME = 16, NODE_BYTES = 32,
  NODE_FLAG_DIR = 0x80, NODE_FLAG_RAW_SIZED = 0x04, NODE_STORED_RAW = 0xFFFFFFFFu, NODE_NAME_MAX = 16,
  // DriveMount (48 bytes).
  MOUNT_PATH = 0, MOUNT_DIRECTORY = 32, MOUNT_BASE = 36, MOUNT_NODES = 40, MOUNT_ZERO = 44, MOUNT_MOUNTED = 46,
  MOUNT_BYTES = 48, MOUNT_PATH_MAX = 32,
  // DriveHandle (12 bytes).
  HANDLE_OPEN = 0, HANDLE_NODE = 4, HANDLE_MOUNT = 8, HANDLE_BYTES = 12,
  // DMA slot words.
  DMA_RAM = 0, DMA_CART = 4, DMA_TOTAL = 8, DMA_DONE = 12, DMA_LEFT = 16, DMA_CHUNK = 20, DMA_WORD_BYTES = 24,
  OS_IO_MSG_BYTES = 24, OS_QUEUE_BYTES = 24,

  // DriveRequest (36 bytes, a TaskPacket).
  REQ_KIND = 0, REQ_REPLY = 12, REQ_TASK = 16, REQ_TARGET = 20, REQ_SLOT_OR_OFFSET = 24, REQ_MODE_OR_LENGTH = 28,
  REQ_DEST = 32, REQ_BYTES = 36,
  REQ_OPEN = 0x8000, REQ_CLOSE = 0x8001, REQ_READ = 0x8002,
  REPLY_SYNC = 0x80FF, REPLY_PENDING = 0xFFFF, REPLY_RESULT = 8,
};

// Answers of the drive besides handle indices, for what it cannot do.
enum : int32_t {
  DRIVE_FAIL = -1,        // a read or mount refused (a line says why)
  DRIVE_NO_HANDLE = -2,   // an open with all sixteen handles taken
};
