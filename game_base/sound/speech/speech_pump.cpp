/*
 * Streams a recording into a sample ring, one pump step at a time. Init puts the slot into
 * priming; each pump takes a finished fetch, asks for the next chunk, decodes a few frames and
 * marks the slot primed once the ring is nearly full. Activation starts the run, after which
 * playback reports what it consumed, which makes room for more frames and finally ends the slot.
 * Data and samples are tracked by running totals that are wrapped only when an address is formed.
 */
#include <cstdio>
#include <cstring>

#include "pc_guestmem.h"
#include "pc_hle_os_mesg.h"
#include "pc_loader_fncheck.h"
#include "speech_bits.h"
#include "speech_slot.h"

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t guest_addr(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// The flag belongs to the call site, so each message appears once per program run, not once per
// recording.
void say_once(bool& told, const char* line, uint32_t source) {
  if (!told) std::fprintf(stderr, "[yelmo] speech recording at 0x%08X: %s\n", source, line);
  told = true;
}

// The reply to the last fetch, when it has come: the first one brings the
// header with the frame count and the recording's length.
bool take_reply(SpeechDecoder& d) {
  // A non-zero result means no reply is waiting; the fetch stays pending and the next pump looks
  // again.
  if (osRecvMesg(guest_addr(d.reply_queue), guest_addr(&d.reply_buf), PC_OS_MESG_NOBLOCK) != 0) return false;
  uint32_t total;
  if (d.fetched == 0) {
    d.bit_pos = SPEECH_HEADER_BITS;
    const uint32_t word1 = be32(d.data + 4);
    d.frames_left = uint16_t(word1 >> 16);
    d.frames_total = d.frames_left;
    d.header_low = uint16_t(word1);
    total = be32(d.data + 8) & 0xFFFFFF;
    d.data_end = total * 4;
    // A recording without frames still plays out its silence and ends.
    if (d.frames_left == 0) d.drain = int32_t(d.ring_length);
  } else {
    total = d.words_to_fetch;
  }
  d.pending = 0;
  d.fetched += SPEECH_FETCH_BYTES;
  // Counts in 32-bit words, 256 to a chunk: a 600-word recording leaves 344, then 88, then 0.
  d.words_to_fetch = total < 256 ? 0 : total - 256;
  return true;
}

void request_fetch(SpeechDecoder& d) {
  if (d.state < SPEECH_PRIMING || d.state > SPEECH_RUNNING) return;
  // Asks only when a whole chunk fits, that is with at most 3072 unread bytes, so unread data is
  // not overwritten.
  if (d.fetched - d.consumed > SPEECH_DATA_RING_BYTES - SPEECH_FETCH_BYTES) return;
  // The first fetch is a full chunk because the length is known only from the header it brings; a
  // last remainder of 88 words asks for 352 bytes.
  const uint32_t length = (d.fetched == 0 || d.words_to_fetch > 256) ? SPEECH_FETCH_BYTES : d.words_to_fetch * 4;
  if (length == 0) return;
  auto* fetch = pc_guest_function<void(uint32_t, uint32_t, uint32_t, uint32_t)>(d.fetch_callback, "speech fetch");
  if (!fetch) return;
  d.pending = 1;
  // The mask wraps the total into the data ring: 5120 bytes fetched lands at offset 1024.
  fetch(d.source + d.fetched, guest_addr(d.data) + (d.fetched & 0xFF8), length, guest_addr(d.reply_queue));
}

// With a ring of 1600, a frame is written while fewer than 1440 samples wait, so at most 1599 wait
// afterwards and unplayed samples survive.
bool room_for_frame(const SpeechDecoder& d) { return d.write_index - d.read_index < d.ring_length - SPEECH_FRAME_SAMPLES; }
uint32_t write_address(const SpeechDecoder& d) { return d.ring + 2 * ((d.write_index % d.ring_length) & ~3u); }

// The recording has no more frames: what follows is played as silence.
void end_of_frames(SpeechDecoder& d) {
  d.frames_left = 0;
  // A drain already counting down is not restarted.
  if (d.drain <= 0) d.drain = int32_t(d.ring_length);
}

}  // namespace

extern "C" {

uint32_t audio_stream_slot_init(uint32_t slot, uint32_t source, uint32_t ring, uint32_t length, uint32_t callback) {
  SpeechDecoder& d = speech_decoder(slot);
  // Clears the synthesis state and run counters that lie before the callback; the fields after it
  // are set one by one below, and the data ring keeps its old bytes.
  std::memset(&d, 0, offsetof(SpeechDecoder, fetch_callback));
  d.nrp = 40;
  d.source = source;
  d.ring = ring;
  d.ring_length = length;
  d.fetch_callback = callback;
  d.drain = 0;
  osCreateMesgQueue(guest_addr(d.reply_queue), guest_addr(&d.reply_buf), 1);
  d.pending = 0;
  d.frames_left = 0;
  d.fetched = d.bit_pos = d.consumed = d.read_index = d.write_index = 0;
  d.frames_per_pump = 2;
  // The ring takes whole frames and keeps two frames of room.
  const bool ring_ok = length >= 3 * SPEECH_FRAME_SAMPLES && length % SPEECH_FRAME_SAMPLES == 0 && ring;
  if (!ring_ok && source && callback) {
    static bool told = false;
    say_once(told, "the sample ring does not hold whole frames; not played", source);
  }
  const bool ok = source && callback && ring_ok;
  d.state = ok ? SPEECH_PRIMING : SPEECH_IDLE;
  return ok ? 1 : 0;
}

void audio_stream_decode_pump(uint32_t slot) {
  SpeechDecoder& d = speech_decoder(slot);
  if (d.state == SPEECH_IDLE) return;
  // While a fetch is pending and unanswered no other is requested, so the one-message queue is
  // enough.
  if (!d.pending || take_reply(d)) request_fetch(d);

  const bool header_seen = d.fetched != 0;
  uint32_t made = 0;
  while (made < d.frames_per_pump && room_for_frame(d)) {
    // A short recording runs out while priming: it goes on as silence
    // rather than as whatever the data ring still holds.
    if (d.frames_left == 0 && (d.state != SPEECH_PRIMING || header_seen)) break;
    // A frame with its run header takes up to 268 bits and may start 31 bits past the rounded-down
    // position, 299 in all. Both totals are multiples of 4, so passing this test means at least 40
    // bytes, or 320 bits.
    if (!header_seen || (d.fetched - d.consumed < 37 && d.words_to_fetch > 0)) break;
    // With nothing left to fetch, a frame that would run past the recording's end is not decoded.
    if (d.words_to_fetch == 0 && d.bit_pos + speech_next_frame_bits(d) > d.data_end * 8) {
      static bool told = false;
      say_once(told, "ends inside a frame; the rest is silence", d.source);
      end_of_frames(d);
      break;
    }
    gsm_frame_bits_decode(slot, write_address(d));
    // Moving this on is what frees data-ring room for the next fetch.
    d.consumed = (d.bit_pos / 8) & ~3u;
    --d.frames_left;
    d.write_index += SPEECH_FRAME_SAMPLES;
    if (d.frames_left == 0) d.drain = int32_t(d.ring_length);
    ++made;
  }

  const bool silence = d.state == SPEECH_RUNNING || d.state == SPEECH_ENDED || (d.state == SPEECH_PRIMING && header_seen);
  // Silence keeps the ring filled after the last frame and lets a short recording reach the primed
  // level. It shares the per-pump limit with the decoded frames.
  if (silence && d.frames_left == 0) {
    while (made < d.frames_per_pump && room_for_frame(d)) {
      std::memset(guest_ptr<void>(write_address(d)), 0, SPEECH_FRAME_SAMPLES * sizeof(int16_t));
      d.write_index += SPEECH_FRAME_SAMPLES;
      ++made;
    }
  }
  // Two frames below full is enough: 1280 waiting samples in a ring of 1600.
  if (d.state == SPEECH_PRIMING && d.write_index - d.read_index >= d.ring_length - 2 * SPEECH_FRAME_SAMPLES)
    d.state = SPEECH_PRIMED;
}

uint32_t consume_stream_counter_clamped_by_remaining(uint32_t slot, uint32_t n) {
  SpeechDecoder& d = speech_decoder(slot);
  if (d.state != SPEECH_RUNNING) return 0;
  // The drain is 0 until the frames run out, then starts at a full ring length so the last decoded
  // samples are played before the end. It falls by the requested n, even if fewer samples are
  // waiting.
  if (d.drain > 0) {
    d.drain -= int32_t(n);
    if (d.drain <= 0) {
      d.state = SPEECH_ENDED;
      d.drain = 0;
    }
  }
  const uint32_t waiting = d.write_index - d.read_index;
  // Never passes the write index; on a shortfall the caller gets less than it asked for.
  const uint32_t taken = n < waiting ? n : waiting;
  d.read_index += taken;
  return taken;
}

void audio_stream_slot_activate_decode(uint32_t slot) {
  SpeechDecoder& d = speech_decoder(slot);
  // Does nothing in any other state, so a slot still priming has to be activated again later.
  if (d.state == SPEECH_PRIMED) d.state = SPEECH_RUNNING;
}

void audio_stream_slot_stop_decode(uint32_t slot) { speech_decoder(slot).state = SPEECH_ENDED; }

uint32_t audio_stream_slot_cell_ptr_get(void) { return SPEECH_SLOT_CELL; }
}
