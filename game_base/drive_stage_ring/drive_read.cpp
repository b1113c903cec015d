/*
 * Carries a staged file read forward one step per call, so the caller can serve other work while a
 * DMA runs. All progress lives in the stage record: the state bits, the heap buffer and the
 * counters. The arguments are loaded again from the request packet on each step and checked while
 * the bits are still zero. Raw files then go by DMA straight to the destination, while compressed
 * files alternate between fetching a piece into a heap buffer and inflating it. A non-zero result
 * ends the read and frees the buffer still recorded.
 */
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "drive_stage.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_run_state.h"

namespace {
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint8_t& byte_at(uint32_t a) { return *guest_ptr<uint8_t>(a); }
uint16_t& bits_of(uint32_t stage) { return *guest_ptr<uint16_t>(stage + STAGE_BITS); }
uint32_t min3(uint32_t a, uint32_t b, uint32_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

struct ReadArgs {
  uint32_t request, handle, offset, length, dest, node, base;
};

// Node and base stay 0 when the handle is out of range; read_is_sound refuses such a handle before
// either is used.
ReadArgs args_of(uint32_t stage) {
  ReadArgs a{};
  a.request = ld(stage + STAGE_REQUEST);
  a.handle = ld(a.request + REQ_TARGET);
  a.offset = ld(a.request + REQ_SLOT_OR_OFFSET);
  a.length = ld(a.request + REQ_MODE_OR_LENGTH);
  a.dest = ld(a.request + REQ_DEST);
  if (a.handle < DRIVE_HANDLES) {
    const uint32_t h = DRIVE_HANDLE_TABLE + HANDLE_BYTES * a.handle;
    a.node = ld(h + HANDLE_NODE);
    a.base = ld(DRIVE_SLOT_ENTRIES + MOUNT_BYTES * (ld(h + HANDLE_MOUNT) & 1) + MOUNT_BASE);
  }
  return a;
}

// The whole read checked once, before anything moves: the handle, the
// range inside the file, the file inside the cartridge, the destination
// inside RAM.
bool read_is_sound(const ReadArgs& a) {
  // The range test comes first, so the open flag is not read from beyond the handle table.
  if (a.handle >= DRIVE_HANDLES || !byte_at(DRIVE_HANDLE_TABLE + HANDLE_BYTES * a.handle + HANDLE_OPEN)) {
    std::fprintf(stderr, "[drive] read on handle %u, which is not open\n", a.handle);
    return false;
  }
  const uint32_t size = drive_node_loaded_size(a.node);
  // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus length 0x20 gives 0x100000010 and is
  // refused, where 32 bits would wrap to 0x10 and pass.
  if (uint64_t(a.offset) + a.length > size) {
    std::fprintf(stderr, "[drive] read of %u bytes at +%u passes the end of a %u-byte file\n", a.length, a.offset,
                 size);
    return false;
  }
  if (!drive_ram_range_ok(a.dest, a.length)) {
    std::fprintf(stderr, "[drive] read destination 0x%08x (+%u) lies outside RAM\n", a.dest, a.length);
    return false;
  }
  const uint64_t start = uint64_t(a.base) + ld(a.node + NODE_DATA);
  // A compressed file is fetched in even lengths, so the range checked is the rounded one: 101
  // stored bytes count as 102.
  const uint64_t stored = drive_node_is_raw(a.node) ? size : (uint64_t(ld(a.node + NODE_STORED)) + 1) & ~1ull;
  if (start > 0xFFFFFFFFu || !drive_cart_range_ok(uint32_t(start), stored)) {
    std::fprintf(stderr, "[drive] file data at 0x%08llx (%llu bytes) lies outside the cartridge\n",
                 (unsigned long long)start, (unsigned long long)stored);
    return false;
  }
  return true;
}

// A single byte through the bounce buffer: the PI moves even lengths only.
int raw_bounce_start(uint32_t stage, const ReadArgs& a, uint32_t offset) {
  const uint32_t bounce = heap_alloc(16, 0x08);
  if (!bounce) {
    std::fprintf(stderr, "[drive] no heap for the bounce buffer\n");
    return -1;
  }
  // The buffer is recorded before the DMA starts, so drive_read_step can find and free it when the
  // read ends.
  st(stage + STAGE_BUFFER, bounce);
  bits_of(stage) |= READ_IN_FLIGHT | READ_BOUNCE;
  const uint32_t src = a.base + ld(a.node + NODE_DATA) + offset;
  // The masked address less 0x10000000 is the offset into the cartridge, so 0xB0000100 gives
  // 0x100. Within the last 8 bytes the fetch shrinks to what is left.
  const uint64_t rom_left = g_rom_size - ((src & 0x1FFFFFFFu) - 0x10000000u);
  const uint32_t n = rom_left < 8 ? uint32_t(rom_left) : 8;
  st(stage + STAGE_DMA_SLOT, drive_dma_read_slot_request(src, bounce, n));
  return 0;
}

// Starts a DMA on one call and polls it on later ones. A read of 333 bytes moves 332 directly,
// then fetches the last byte through the bounce buffer and stores it at destination +332.
int raw_step(uint32_t stage, const ReadArgs& a) {
  uint16_t& bits = bits_of(stage);
  if (!(bits & READ_IN_FLIGHT)) {
    if (bits & READ_TAIL_OR_KEEP) {
      // The last byte: offset and destination move to it.
      st(a.request + REQ_SLOT_OR_OFFSET, a.offset + a.length - 1);
      st(a.request + REQ_DEST, a.dest + a.length - 1);
      return raw_bounce_start(stage, a, a.offset + a.length - 1);
    }
    // Remembered in the stage, because the step that sees the DMA finish decides by it whether a
    // last byte is still due.
    byte_at(stage + STAGE_ODD) = a.length & 1;
    if (a.length == 1) return raw_bounce_start(stage, a, a.offset);
    bits |= READ_IN_FLIGHT;
    st(stage + STAGE_DMA_SLOT,
       drive_dma_read_slot_request(a.base + ld(a.node + NODE_DATA) + a.offset, a.dest, a.length - (a.length & 1)));
    return 0;
  }
  if (!drive_dma_single_chunk_step(ld(stage + STAGE_DMA_SLOT))) return 0;
  if (bits & READ_BOUNCE) {
    const uint32_t bounce = ld(stage + STAGE_BUFFER);
    // The destination comes from the request, which for the tail of an odd read was moved on to
    // the last byte.
    byte_at(ld(a.request + REQ_DEST)) = byte_at(bounce);
    heap_free(bounce);
    // Cleared so that drive_read_step does not free the same block again.
    st(stage + STAGE_BUFFER, 0);
    return 1;
  }
  if (!byte_at(stage + STAGE_ODD)) return 1;
  // With the in-flight bit off, the next call enters the start branch again, and the tail bit
  // sends it to the last byte.
  bits = uint16_t((bits & ~READ_IN_FLIGHT) | READ_TAIL_OR_KEEP);
  return 0;
}

// Ends the stream and returns -1; the input buffer is left to drive_read_step. It also serves
// failures before the stream was started, as ending a stream that is not live only clears its
// state word.
int inflate_fail(uint32_t stage, uint32_t index, const char* why) {
  std::fprintf(stderr, "[drive] compressed read refused: %s\n", why);
  drive_zstream_inflate_end(stage + STAGE_STREAM, index);
  return -1;
}

// Each call inflates once, starts a fetch or polls one. The first call sets up the stage and goes
// straight on to the first fetch, and an inflate that lacks input does the same.
int compressed_step(uint32_t stage, uint32_t index, const ReadArgs& a) {
  uint16_t& bits = bits_of(stage);
  const uint32_t zs = stage + STAGE_STREAM;
  if (!(bits & READ_STARTED)) {
    bits |= READ_STARTED;
    const uint32_t buffer = heap_alloc(DRIVE_PIECE, 0x08);
    if (!buffer) return inflate_fail(stage, index, "no heap for the input buffer");
    st(stage + STAGE_BUFFER, buffer);
    const uint32_t stored = ld(a.node + NODE_STORED);
    st(stage + STAGE_FETCHED, 0);
    st(stage + STAGE_CART, a.base + ld(a.node + NODE_DATA));
    byte_at(stage + STAGE_ODD) = stored & 1;
    st(stage + STAGE_TO_FETCH, uint32_t((uint64_t(stored) + 1) & ~1ull));
    st(stage + STAGE_CHUNK, 0);
    st(stage + STAGE_POSITION, 0);
    st(stage + STAGE_TOTAL_OUT, 0);
    st(stage + STAGE_WANTED, a.length);
    bits |= a.offset ? READ_SKIPPING : READ_OUTPUT_START;
    // The init copies pointers and counts out of this record, so it must hold no leftovers from an
    // earlier read.
    std::memset(guest_ptr<void>(zs), 0, ZS_BYTES);
    if (drive_zstream_inflate_init(zs, index) != Z_OK) return inflate_fail(stage, index, "inflate would not start");
    if (a.length == 0) {
      drive_zstream_inflate_end(zs, index);
      return 1;
    }
  }
  if (bits & READ_INPUT) {
    const uint32_t position = ld(stage + STAGE_POSITION);
    if (bits & READ_SKIPPING) {
      // Output before the offset is inflated into the destination as scratch.
      if (!(bits & READ_TAIL_OR_KEEP)) {
        st(zs + ZS_NEXT_OUT, a.dest);
        // No window passes the offset. For offset 5000 and length 4096 the windows are 4096 and
        // then 904 bytes, which lands exactly on 5000.
        st(zs + ZS_AVAIL_OUT, min3(a.length, a.offset - position, DRIVE_PIECE));
      }
      const uint32_t before = ld(zs + ZS_AVAIL_OUT);
      const int r = drive_zstream_inflate(zs, index, Z_PARTIAL_FLUSH);
      st(stage + STAGE_POSITION, position + before - ld(zs + ZS_AVAIL_OUT));
      st(stage + STAGE_TOTAL_OUT, ld(zs + ZS_TOTAL_OUT));
      if (r == Z_STREAM_END) return inflate_fail(stage, index, "the stream ends before the read offset");
      if (r == Z_OK) {
        if (ld(zs + ZS_AVAIL_IN) == 0) bits &= uint16_t(~READ_INPUT);
        // A window only partly filled is kept, and the next step goes on in it instead of starting
        // again at the destination.
        if (ld(zs + ZS_AVAIL_OUT) != 0) bits |= READ_TAIL_OR_KEEP;
        else bits &= uint16_t(~READ_TAIL_OR_KEEP);
        if (ld(stage + STAGE_POSITION) >= a.offset)
          bits = uint16_t((bits & ~(READ_SKIPPING | READ_TAIL_OR_KEEP)) | READ_OUTPUT_START);
        return 0;
      }
      if (r != Z_BUF_ERROR) return inflate_fail(stage, index, "corrupt stream");
    } else {
      if (bits & READ_OUTPUT_START) {
        bits &= uint16_t(~READ_OUTPUT_START);
        st(zs + ZS_NEXT_OUT, a.dest);
        // Zero space makes the code below open the first window. The output pointer is set just
        // this once; inflate advances it from window to window.
        st(zs + ZS_AVAIL_OUT, 0);
      }
      const uint32_t wanted = ld(stage + STAGE_WANTED);
      // Capping the window at the bytes still wanted keeps inflate inside the destination: 20000
      // bytes take four windows of 4096 and one of 3616.
      if (ld(zs + ZS_AVAIL_OUT) == 0) st(zs + ZS_AVAIL_OUT, wanted < DRIVE_PIECE ? wanted : DRIVE_PIECE);
      const uint32_t before = ld(zs + ZS_AVAIL_OUT);
      const int r = drive_zstream_inflate(zs, index, Z_PARTIAL_FLUSH);
      const uint32_t produced = before - ld(zs + ZS_AVAIL_OUT);
      st(stage + STAGE_WANTED, wanted - produced);
      st(stage + STAGE_POSITION, position + produced);
      st(stage + STAGE_TOTAL_OUT, ld(zs + ZS_TOTAL_OUT));
      if (r == Z_OK || r == Z_STREAM_END) {
        if (ld(zs + ZS_AVAIL_IN) == 0) bits &= uint16_t(~READ_INPUT);
        // Tested before the stream end, so a stream that ends on the last wanted byte is a
        // success. The rest of a longer stream stays unread.
        if (wanted - produced == 0) {
          drive_zstream_inflate_end(zs, index);
          return 1;
        }
        if (r == Z_STREAM_END) return inflate_fail(stage, index, "the stream ends before the bytes asked for");
        return 0;
      }
      if (r != Z_BUF_ERROR) return inflate_fail(stage, index, "corrupt stream");
    }
    bits &= uint16_t(~READ_INPUT);  // inflate needs more input
  }
  if (!(bits & READ_IN_FLIGHT)) {
    const uint32_t left = ld(stage + STAGE_TO_FETCH);
    if (left == 0) return inflate_fail(stage, index, "the stream is truncated");
    const uint32_t chunk = left < DRIVE_PIECE ? left : DRIVE_PIECE;
    const uint32_t fetched = ld(stage + STAGE_FETCHED);
    st(stage + STAGE_TO_FETCH, left - chunk);
    // With 5001 stored bytes, 5002 are fetched as 4096 and 906, and inflate is told of 905 in the
    // second piece.
    const uint32_t counted = chunk - (left == chunk && byte_at(stage + STAGE_ODD) ? 1 : 0);  // the pad byte
    st(stage + STAGE_CHUNK, counted);
    bits |= READ_IN_FLIGHT;
    st(stage + STAGE_DMA_SLOT,
       drive_dma_read_slot_request(ld(stage + STAGE_CART) + fetched, ld(stage + STAGE_BUFFER), chunk));
    st(stage + STAGE_FETCHED, fetched + counted);
    // The one buffer is reused for each piece. Inflate does not touch it yet, because READ_INPUT
    // is set only once the DMA has finished.
    st(zs + ZS_NEXT_IN, ld(stage + STAGE_BUFFER));
    st(zs + ZS_AVAIL_IN, counted);
    return 0;
  }
  if (drive_dma_single_chunk_step(ld(stage + STAGE_DMA_SLOT))) bits = uint16_t((bits & ~READ_IN_FLIGHT) | READ_INPUT);
  return 0;
}
}  // namespace

int drive_read_step(uint32_t stage, uint32_t index) {
  const ReadArgs a = args_of(stage);
  const uint16_t bits = bits_of(stage);
  if (bits == 0 && !read_is_sound(a)) return -1;
  // Placed after the check, so an empty read on a closed handle still fails.
  if (a.length == 0) return 1;
  int r = drive_node_is_raw(a.node) ? raw_step(stage, a) : compressed_step(stage, index, a);
  if (r != 0 && ld(stage + STAGE_BUFFER)) {
    heap_free(ld(stage + STAGE_BUFFER));
    st(stage + STAGE_BUFFER, 0);
  }
  return r;
}
