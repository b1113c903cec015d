// The heap's guest globals at the game's fixed addresses and the layout of
// its cell header. Every value is a 32-bit guest address (0 = none) unless
// said otherwise.
#pragma once
#include <cstdint>

enum : uint32_t {
  HEAP_HEAD_PRIMARY = 0x40054508u,    // `heap_head_cell_p`: u32 head cell of the primary region
  HEAP_HEAD_SECONDARY = 0x400544F4u,  // `g_heap_region_secondary_head`
  HEAP_HEAD_TERTIARY = 0x400544F0u,   // `heap_region_tertiary_pp`: a head cell, not a pointer to one
  // `heap_desc_array_p`: four u32 of the primary layout last set (reservation
  // array, reservation count, region base, region end), not a pointer.
  HEAP_DESC_WORDS = 0x400544F8u,
  HEAP_MUTEX = 0x40054510u,       // `heap_mutex`: one-slot OSMesgQueue (24 bytes)...
  HEAP_MUTEX_SLOT = 0x40054528u,  // ...and its one message slot

  // Cells of other units the heap reads.
  HEAP_MODE_RECORD_CELL = 0x400684A8u,  // `mode_starter_fptr_pp`: u32 address of the current mode record
  HEAP_MODE_FLAGS_OFFSET = 68,          // u32 flags in the mode record
  HEAP_LAYOUT_WORDS = 0x4004D598u,      // `fb0_base_w`: nine u32; word 3 is the depth buffer
  HEAP_RAM_SIZE_CELL = 0x80000318u,     // `boot_type_flag_w`: the console's RAM size in bytes
  HEAP_APP_NMI_BUFFER = 0x8000031Cu,    // `osAppNMIBuffer`
  HEAP_APP_NMI_BYTES = 228,             // up to 0x80000400
  HEAP_ASSERT_FORMAT = 0x40044CA0u,     // `assert_fail_format_copy_buffer`: the game's format text
};

// Mode flags the heap looks at.
enum : uint32_t {
  HEAP_MODE_NO_TERTIARY = 0x80u,
  HEAP_MODE_NO_DEPTH = 0x200u,
  HEAP_MODE_4MB = 0x400u,
};

// HeapCell: 16 bytes in guest memory; the payload follows.
enum : uint32_t {
  HEAP_CELL_LENGTH = 0,  // u32 payload length
  HEAP_CELL_STATE = 8,   // u8 state bits
  HEAP_CELL_FLAGS = 9,   // u8 allocation flags of the block
  HEAP_CELL_HEADER = 16,
};
enum : uint8_t {
  HEAP_STATE_FREE = 0x01,
  HEAP_STATE_USED = 0x02,
  HEAP_STATE_PINNED = 0x04,
  HEAP_STATE_END = 0x08,
  HEAP_STATE_RESERVED = HEAP_STATE_USED | HEAP_STATE_PINNED,
};

// Allocation flags (only the low byte is kept in the cell).
enum : uint32_t {
  HEAP_ALLOC_TERTIARY = 0x04u,
  HEAP_ALLOC_LAST_FIT = 0x08u,
  HEAP_ALLOC_SECONDARY_FIRST = 0x10u,
  HEAP_ALLOC_PERSISTENT = 0x80u,
};
