// The world-file probe: whether a level's world file is on the cartridge.
#include <cstdio>
#include <cstring>

#include "drive_mount.h"
#include "flow.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

namespace {

constexpr uint32_t kPathMax = 64;

// A game-data text of at most FLOW_TEXT_MAX characters, terminated here
// whatever the data holds.
void game_text(uint32_t at, char out[FLOW_TEXT_MAX + 1]) {
  std::memcpy(out, guest_ptr<const char>(at), FLOW_TEXT_MAX);
  out[FLOW_TEXT_MAX] = 0;
}

}  // namespace

extern "C" {

uint32_t drive_formatted_entry_size_lookup(int32_t n) {
  const int32_t slot = drive_mount_load(FLOW_LEVEL_VOLUME_NAME);
  pc_hle_guest_store32(DRIVE_ACTIVE_SLOT, uint32_t(slot));
  if (slot < 0) return 0;
  const uint32_t path = heap_alloc(kPathMax, 0);
  uint32_t size = 0;
  if (path) {
    char format[FLOW_TEXT_MAX + 1];
    game_text(FLOW_WORLD_PATH_FORMAT, format);
    const uint32_t value = uint32_t(n);
    heap_format_text(guest_ptr<char>(path), kPathMax, format, &value, 1);
    size = drive_entry_stored_size(slot, path);
    heap_free(path);
  } else {
    std::fprintf(stderr, "[flow] world-file probe of level %d: the heap has no room for its path\n", n);
  }
  drive_mount_release(slot);
  return size;
}

int32_t drive_first_nonzero_formatted_entry_idx(void) {
  for (int32_t n = 0; n < int32_t(FLOW_LEVEL_FILES); ++n)
    if (drive_formatted_entry_size_lookup(n)) return n;
  return FLOW_LEVEL_FILES;
}

}  // extern "C"
