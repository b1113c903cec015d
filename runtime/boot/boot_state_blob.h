// The start-up unit's blob in a full machine save state: a 912-byte header
// of the device service's counters, due times and queues, the OS library's
// own records and the heap's two words, followed by the PI manager's, the
// VI manager's and the asset conversion's own blobs. Only the build that
// wrote a blob reads it back.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  BOOT_BLOB_HEADER = 0x390,
  BOOT_BLOB_PEND_N = 0x058,
  BOOT_BLOB_PI_Q_HEAD = 0x05C,
  BOOT_BLOB_PI_Q_TAIL = 0x060,
  BOOT_BLOB_PI_Q_COUNT = 0x064,
  BOOT_BLOB_NEXT_REPORT = 0x0F0,
  BOOT_BLOB_LENGTHS = 0x380,  // P, V, A
  BOOT_GLOBAL_INT_MASK = 0x40047980u,  // `__OSGlobalIntMask`, a guest cell
};

// Builds the blob: 0 with *out (malloc'd; the caller frees it) and *out_size,
// or -1 (nothing allocated) when a part fails.
int boot_state_save(void** out, size_t* out_size);
// Applies a blob: -1 and nothing changed for a wrong size, a nested length
// that does not match its part, or a part that refuses; 0 when applied.
int boot_state_load(const void* buffer, size_t size);
