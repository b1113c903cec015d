/*
 * Runs zlib's inflate on behalf of guest stream records, with one host stream per stage slot. A
 * call copies the record's buffer pointers and counts into the host stream, lets zlib work and
 * copies the outcome back, so the caller sees progress in guest memory only. Inflating needs a
 * successful init on the same slot first; ending is allowed at any time.
 */
#include <zlib.h>

#include <cstdio>

#include "drive_stage.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

namespace {
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }

struct HostStream {
  z_stream z;
  // True from a successful inflateInit until the stream is ended.
  bool live;
};
HostStream g_streams[DRIVE_RING_SLOTS];

// zlib's allocations come from the game heap, so its state is guest memory
// (and a 32-bit guest address fits the record's state word).
voidpf heap_zalloc(voidpf, uInt items, uInt size) {
  // Refuses a product that would overflow 32 bits: 0x10000 items of 0x10000 bytes exceed the limit
  // of 0xFFFF items.
  if (size && items > 0xFFFFFFFFu / size) return Z_NULL;
  return reinterpret_cast<voidpf>(uintptr_t(heap_sized_zero_alloc_with_flag_fallback(items, size)));
}
void heap_zfree(voidpf, voidpf address) { heap_free_forward_arg_thunk(uint32_t(uintptr_t(address))); }

uint32_t guest_addr(const void* p) { return uint32_t(uintptr_t(p)); }

// Only the buffer fields come from the guest; totals and state stay as zlib left them.
void to_host(uint32_t record, z_stream* z) {
  z->next_in = guest_ptr<Bytef>(ld(record + ZS_NEXT_IN));
  z->avail_in = ld(record + ZS_AVAIL_IN);
  z->next_out = guest_ptr<Bytef>(ld(record + ZS_NEXT_OUT));
  z->avail_out = ld(record + ZS_AVAIL_OUT);
}

void to_guest(const z_stream& z, uint32_t record) {
  st(record + ZS_NEXT_IN, guest_addr(z.next_in));
  st(record + ZS_AVAIL_IN, z.avail_in);
  st(record + ZS_TOTAL_IN, uint32_t(z.total_in));
  st(record + ZS_NEXT_OUT, guest_addr(z.next_out));
  st(record + ZS_AVAIL_OUT, z.avail_out);
  st(record + ZS_TOTAL_OUT, uint32_t(z.total_out));
  st(record + ZS_MSG, 0);  // zlib's texts are host strings: reported in the drive's line instead
  st(record + ZS_STATE, guest_addr(z.state));
  st(record + ZS_DATA_TYPE, uint32_t(z.data_type));
  st(record + ZS_ADLER, uint32_t(z.adler));
}

bool in_guest(uint32_t record) {
  const uint32_t in = ld(record + ZS_NEXT_IN), out = ld(record + ZS_NEXT_OUT);
  return drive_ram_range_ok(in, ld(record + ZS_AVAIL_IN)) && drive_ram_range_ok(out, ld(record + ZS_AVAIL_OUT));
}
}  // namespace

int drive_zstream_inflate_init(uint32_t record, uint32_t stage_index) {
  HostStream& s = g_streams[stage_index % DRIVE_RING_SLOTS];
  // A stream left live in this slot is ended first, as the reset below would lose its heap blocks.
  if (s.live) inflateEnd(&s.z);
  s = HostStream{};
  s.z.zalloc = heap_zalloc;
  s.z.zfree = heap_zfree;
  s.z.opaque = Z_NULL;
  to_host(record, &s.z);
  const int r = inflateInit(&s.z);
  s.live = r == Z_OK;
  to_guest(s.z, record);
  return r;
}

int drive_zstream_inflate(uint32_t record, uint32_t stage_index, int flush) {
  HostStream& s = g_streams[stage_index % DRIVE_RING_SLOTS];
  if (!s.live) return Z_STREAM_ERROR;
  if (!in_guest(record)) {
    std::fprintf(stderr, "[drive] inflate buffers outside guest memory\n");
    return Z_STREAM_ERROR;
  }
  to_host(record, &s.z);
  const int r = inflate(&s.z, flush);
  // Z_BUF_ERROR only means that no progress was possible, so it is not reported.
  if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
    std::fprintf(stderr, "[drive] inflate: %s (%d)\n", s.z.msg ? s.z.msg : "error", r);
  to_guest(s.z, record);
  return r;
}

void drive_zstream_inflate_end(uint32_t record, uint32_t stage_index) {
  HostStream& s = g_streams[stage_index % DRIVE_RING_SLOTS];
  if (s.live) inflateEnd(&s.z);
  s.live = false;
  st(record + ZS_STATE, 0);
}
