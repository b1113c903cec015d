// The data stream: blocks are written in the order the load commands read
// them. A group's vertex load is reserved before the corner lists of the
// batches flushed while it is open, but its vertices are sent last; so
// normal and colour blocks that arrive before their group's vertices are
// held back and follow them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_vertex.h"
#include "dl_vertex_guest.h"
#include "heap.h"
#include "pc_rate_line.h"

using namespace dlv;

namespace {

uint32_t g_hold_capacity = 0;

void open_chunk() {
  st(DS_WRITE, append_dl_chunk_to_lane_list_and_return_cmds());
  st(DS_LEFT, DL_STREAM_PAYLOAD);
}

void write_bytes(uint32_t source, uint32_t bytes) {
  if (!ld(DS_WRITE)) open_chunk();
  while (bytes) {
    if (!ld(DS_LEFT)) open_chunk();
    const uint32_t n = bytes < ld(DS_LEFT) ? bytes : ld(DS_LEFT);
    std::memmove(&u8(ld(DS_WRITE)), &u8(source), n);
    st(DS_WRITE, ld(DS_WRITE) + n);
    st(DS_LEFT, ld(DS_LEFT) - n);
    st(DS_TOTAL, ld(DS_TOTAL) + n);
    source += n;
    bytes -= n;
  }
}

// Held blocks beyond the buffer grow it: the group's vertices must still
// come first.
void hold(uint32_t source, uint32_t bytes) {
  const uint32_t held = ld(DS_HELD);
  if (!ld(DS_HOLD) || held + bytes > g_hold_capacity) {
    const uint32_t capacity = held + bytes > DS_HOLD_BYTES ? (held + bytes) * 2 : DS_HOLD_BYTES;
    const uint32_t buffer = heap_alloc(capacity, 0);
    if (!buffer) {
      PC_RATE_LINE("[dl_vertex] no heap room to hold %u stream bytes\n", held + bytes);
      std::abort();
    }
    if (ld(DS_HOLD)) {
      std::memcpy(&u8(buffer), &u8(ld(DS_HOLD)), held);
      heap_free(ld(DS_HOLD));
    }
    st(DS_HOLD, buffer);
    g_hold_capacity = capacity;
  }
  std::memcpy(&u8(ld(DS_HOLD) + held), &u8(source), bytes);
  st(DS_HELD, held + bytes);
}

}  // namespace

extern "C" {

uint32_t dl_second_ctx_chunk_append(uint32_t slot) {
  open_chunk();
  if (ld(DS_HOLD)) heap_free(ld(DS_HOLD));
  st(DS_HOLD, 0);
  st(DS_HELD, 0);
  u8(DS_LAST) = DS_NONE;
  const DlCommand c = dl_cmd_open_stream(ld(DS_WRITE) - DL_CHUNK_SLOTS);
  st(slot, c.words[0]);
  st(slot + 4, c.words[1]);
  return slot + 8;
}

void dl_stream_chunk_copy(uint32_t source, uint32_t bytes, uint32_t type) {
  const uint32_t padded = (bytes + 7) & 0x1F8;
  const uint32_t last = u8(DS_LAST);
  const bool held = (type == DS_VERTICES && last == DS_VERTICES) || (type == DS_NORMALS && last != DS_VERTICES) ||
                    (type == DS_COLOURS && last != DS_VERTICES && last != DS_NORMALS);
  if (held) {
    hold(source, padded);
    return;
  }
  u8(DS_LAST) = uint8_t(type);
  write_bytes(source, padded);
  if (const uint32_t n = ld(DS_HELD)) {
    const uint32_t buffer = ld(DS_HOLD);
    st(DS_HOLD, 0);
    st(DS_HELD, 0);
    for (uint32_t at = 0; at < n; at += 256) write_bytes(buffer + at, n - at < 256 ? n - at : 256);
    u8(DS_LAST) = uint8_t(type);
    heap_free(buffer);
  }
}
}
