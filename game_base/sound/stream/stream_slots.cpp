// The two stream slots: starting a recording, moving each slot through its
// states once per mixer update, and the calls the game makes on a stream.
#include <cstdio>

#include "engine_task.h"
#include "hw_cells.h"
#include "hw_crit.h"
#include "hw_hooks.h"
#include "hw_mixer_update.h"
#include "pc_hle_os_mesg.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "speech_slot.h"
#include "stream_guest.h"

using namespace streammem;

namespace {

constexpr uint32_t kFixedLength = 4320;  // the ring of a 16000 Hz stream
// The countdown runs 4, 3, 2, 1, 0 over four updates and the slot is freed on the fifth, when it
// is found at 0. The voice goes back on the third update, when it is found at 2.
constexpr uint8_t kStopUpdates = 4;

void lock() { blocking_acquire_wrapper(u32(STREAM_LOCK)); }
void unlock() { sync_release_pair_post(u32(STREAM_LOCK), 0); }

// With fixed buffers only the slot's pointer is cleared. The buffer itself stays allocated for the
// next stream, and streamExit frees it.
void free_buffer(uint32_t slot) {
  if (!fixed_buffers()) hw_hook_free(sget<uint32_t>(slot, SS_BUFFER));
  sput<uint32_t>(slot, SS_BUFFER, 0);
}

// Stops a slot as sndStreamFree does (the lock held).
void stop_slot(uint32_t slot) {
  switch (state(slot)) {
    // No voice has been started yet, so nothing plays from the ring and the slot can be freed at
    // once.
    case SS_STARTING:
      free_buffer(slot);
      sput<uint8_t>(slot, SS_STATE, SS_FREE);
      break;
    // A voice is still reading the ring, so the buffer must outlive this call. streamHandle counts
    // down, takes the voice back and only then frees the buffer.
    case SS_PLAYING:
      audio_stream_slot_stop_decode(slot_addr(slot));
      sput<uint8_t>(slot, SS_STATE, SS_STOPPING);
      sput<uint8_t>(slot, SS_COUNTDOWN, kStopUpdates);
      break;
    // A slot already stopping keeps its countdown, so a second stop neither prolongs nor repeats
    // the first.
    default:
      break;
  }
}

// Called by streamHandle with the lock held, once the decoder is primed. The slot is marked
// playing before a voice is asked for, and that is undone below if none is given.
void start_voice(uint32_t slot) {
  const uint32_t s = slot_addr(slot);
  SpeechDecoder& d = speech_decoder(s);
  const float rate = sget<float>(slot, SS_RATE);
  sput<uint32_t>(slot, SS_PLAYED, 0);
  sput<uint8_t>(slot, SS_STATE, SS_PLAYING);
  // Each coded frame gives 160 samples, so 100 frames at 8000 Hz last 100 * 160 / 8000 = 2
  // seconds.
  sput<float>(slot, SS_SECONDS, float(d.frames_total) * 160.0f / rate);
  audio_stream_slot_activate_decode(s);
  // The slot number travels as the voice's user word and comes back as the last argument of
  // streamUpdateCallback.
  const int32_t voice = hwStreamAllocStudio(
      sget<uint8_t>(slot, SS_PRIORITY), sget<uint32_t>(slot, SS_BUFFER), uint32_t(sget<int32_t>(slot, SS_LENGTH)),
      uint32_t(rate), sget<uint8_t>(slot, SS_VOLUME), sget<uint8_t>(slot, SS_PAN), sget<uint8_t>(slot, SS_SURROUND),
      sget<uint8_t>(slot, SS_SEND), sget<uint8_t>(slot, SS_STUDIO), word_of(&streamUpdateCallback), slot);
  sput<int32_t>(slot, SS_VOICE, voice);
  // Without a voice the stream is dropped at this update, and its id is no longer found from then
  // on.
  if (voice < 0) {
    audio_stream_slot_stop_decode(s);
    free_buffer(slot);
    sput<uint8_t>(slot, SS_STATE, SS_FREE);
  }
}

}  // namespace

extern "C" {

// STREAM_ACTIVE is set only near the end, so a failed lock returns before the mixer hook is
// installed or the layer is switched on.
void streamInit(uint32_t flags) {
  put<uint32_t>(STREAM_TABLE_ENTRIES, 0);
  put<uint32_t>(STREAM_TABLE_COUNT, 0);
  put<uint8_t>(STREAM_TABLE_ALLOCATED, 0);
  put(STREAM_FLAGS, flags);
  for (uint32_t slot = 0; slot < STREAM_SLOT_COUNT; ++slot) {
    audio_stream_slot_init(slot_addr(slot), 0, 0, 0, 0);
    sput<uint8_t>(slot, SS_STATE, SS_FREE);
    sput<int32_t>(slot, SS_VOICE, -1);
  }
  put(STREAM_LOCK, engine_mutex_create());
  if (!u32(STREAM_LOCK)) {
    std::fprintf(stderr, "[yelmo] no memory for the stream lock: streams stay off\n");
    return;
  }
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t buffer = (flags & STREAM_FLAG_FIXED_BUFFERS) ? hw_hook_alloc(hwStreamGetBufSize(kFixedLength), 0) : 0;
    put(STREAM_FIXED_BUFFERS + 4 * i, buffer);
  }
  put(HW_PRE_UPDATE_CB, word_of(&streamHandle));
  put<uint8_t>(STREAM_ACTIVE, 1);
  put<uint32_t>(STREAM_NEXT_ID, 0);
}

// The caller must not hold the stream lock, and the layer must still be active. streamHandle needs
// both to bring the slots to SS_FREE, and otherwise this loop would not end.
void _streamWaitAllIdle(void) {
  // The mixer update that frees the slots runs on another guest thread,
  // which may be of lower priority than the caller.
  while (state(0) != SS_FREE || state(1) != SS_FREE) pc_hle_token_yield_for_event();
}

void streamExit(void) {
  if (!layer_active()) return;
  lock();
  for (uint32_t slot = 0; slot < STREAM_SLOT_COUNT; ++slot) stop_slot(slot);
  unlock();
  _streamWaitAllIdle();
  // Only after both slots are idle may the flag and the mixer hook be cleared, since streamHandle
  // does the stopping.
  hwDisableIrq();
  put<uint8_t>(STREAM_ACTIVE, 0);
  put<uint32_t>(HW_PRE_UPDATE_CB, 0);
  zyt_strm_shutdown_dma();
  hwEnableIrq();
  // Only a table copied into allocated memory is freed here. One used in place was never this
  // layer's to free.
  if (u8(STREAM_TABLE_ALLOCATED)) hw_hook_free(u32(STREAM_TABLE_ENTRIES));
  put<uint8_t>(STREAM_TABLE_ALLOCATED, 0);
  put<uint32_t>(STREAM_TABLE_COUNT, 0);
  if (fixed_buffers())
    for (uint32_t i = 0; i < 2; ++i) hw_hook_free(u32(STREAM_FIXED_BUFFERS + 4 * i));
}

// Gives the slot index, not the id. The state is tested first because a freed slot keeps its old
// id.
int32_t _FindStream_n64(int32_t id) {
  for (uint32_t slot = 0; slot < STREAM_SLOT_COUNT; ++slot)
    if (state(slot) != SS_FREE && sget<int32_t>(slot, SS_ID) == id) return int32_t(slot);
  return -1;
}

// The id must differ from the one held by the other slot, found with slot ^ 1, which works for
// exactly two slots. If the next id is 1 and the other slot holds 1, this one gets 2 and 3 is
// stored.
int32_t GeneratePublicID(uint32_t slot) {
  const uint32_t other = slot ^ 1;
  uint32_t id = u32(STREAM_NEXT_ID);
  // 0xFFFFFFFE is followed by 0, so 0xFFFFFFFF is skipped: as a signed value it is the -1 that
  // sndStreamAlloc returns for failure.
  auto next = [](uint32_t v) { return v >= 0xFFFFFFFEu ? 0u : v + 1; };
  if (id == 0xFFFFFFFFu) id = 0;
  while (state(other) != SS_FREE && sget<uint32_t>(other, SS_ID) == id) id = next(id);
  sput<uint32_t>(slot, SS_ID, id);
  put(STREAM_NEXT_ID, next(id));
  return int32_t(id);
}

// The slot stays SS_FREE until the ring is allocated and the decoder set up, so each early return
// of -1 leaves it available.
int32_t sndStreamAlloc(uint32_t track, uint32_t rate, uint32_t priority, uint32_t volume, uint32_t pan,
                       uint32_t surround_pan, uint32_t send, uint32_t studio) {
  uint32_t entry = 0;
  if (!layer_active() || !stream_table_entry(track, &entry)) return -1;
  uint32_t slot;
  if (state(0) == SS_FREE)
    slot = 0;
  else if (state(1) == SS_FREE)
    slot = 1;
  else
    return -1;
  osCreateMesgQueue(slot_addr(slot) + SS_QUEUE, slot_addr(slot) + SS_QUEUE_BUF, 2);
  float hz;
  uint32_t length;
  if (rate) {
    hz = float(rate);
    length = stream_ring_length(hz);
  } else if (entry >> STREAM_ENTRY_FLAG_SHIFT) {
    // Same length as stream_ring_length gives: 16000 * 8 / 30 = 4266, rounded up to 27 frames of
    // 160. At 8000 Hz it is 2133, rounded up to 14 frames, or 2240.
    hz = 16000.0f, length = 4320;
  } else {
    hz = 8000.0f, length = 2240;
  }
  if (fixed_buffers() && length > kFixedLength) {
    // A fixed buffer holds the ring of a 16000 Hz stream and no more.
    static bool told = false;
    if (!told) std::fprintf(stderr, "[yelmo] stream at %u Hz refused: its ring does not fit a fixed buffer\n", rate);
    told = true;
    return -1;
  }
  sput<float>(slot, SS_RATE, hz);
  sput<uint8_t>(slot, SS_VOLUME, uint8_t(volume));
  sput<uint8_t>(slot, SS_PAN, uint8_t(pan));
  sput<uint8_t>(slot, SS_SURROUND, uint8_t(surround_pan));
  sput<uint8_t>(slot, SS_PRIORITY, uint8_t(priority));
  sput<uint8_t>(slot, SS_SEND, uint8_t(send));
  sput<uint8_t>(slot, SS_STUDIO, uint8_t(studio));
  sput<int32_t>(slot, SS_LENGTH, int32_t(length));
  const uint32_t buffer =
      fixed_buffers() ? u32(STREAM_FIXED_BUFFERS + 4 * slot) : hw_hook_alloc(hwStreamGetBufSize(length), 0);
  if (!buffer) return -1;
  sput(slot, SS_BUFFER, buffer);
  // streamHandle takes the same lock, so it meets the slot either still free or fully set up with
  // its id.
  lock();
  const uint32_t source = u32(STREAM_DATA_BASE) + (entry & STREAM_ENTRY_OFFSET_MASK);
  audio_stream_slot_init(slot_addr(slot), source, buffer, length, word_of(&streamDmaCallback));
  sput<int32_t>(slot, SS_VOICE, -1);
  sput<uint8_t>(slot, SS_STATE, SS_STARTING);
  const int32_t id = GeneratePublicID(slot);
  unlock();
  return id;
}

// Runs as the mixer's pre-update callback. Each slot in use has its decoder pumped first, so the
// state checks below see what this update's decoding produced.
void streamHandle(void) {
  if (!layer_active()) return;
  lock();
  for (uint32_t slot = 0; slot < STREAM_SLOT_COUNT; ++slot) {
    if (state(slot) == SS_FREE) continue;
    const uint32_t s = slot_addr(slot);
    audio_stream_decode_pump(s);
    switch (state(slot)) {
      case SS_STARTING:
        if (speech_decoder(s).state == SPEECH_PRIMED) start_voice(slot);
        break;
      case SS_PLAYING:
        // The recording ran out by itself. It takes the same countdown as a stream stopped by the
        // game, beginning with the next update.
        if (speech_decoder(s).state == SPEECH_ENDED) {
          sput<uint8_t>(slot, SS_STATE, SS_STOPPING);
          sput<uint8_t>(slot, SS_COUNTDOWN, kStopUpdates);
        }
        break;
      case SS_STOPPING: {
        uint8_t countdown = sget<uint8_t>(slot, SS_COUNTDOWN);
        if (countdown) {
          // The voice is released two updates before the ring is freed. Setting SS_VOICE to -1
          // keeps sndStreamMixParameter from touching a voice that may by then belong to another
          // sound.
          if (countdown == 2) {
            hwStreamUnblockVoice(sget<int32_t>(slot, SS_VOICE));
            sput<int32_t>(slot, SS_VOICE, -1);
          }
          sput<uint8_t>(slot, SS_COUNTDOWN, --countdown);
        } else {
          free_buffer(slot);
          sput<uint8_t>(slot, SS_STATE, SS_FREE);
        }
        break;
      }
      default:
        break;
    }
  }
  unlock();
}

// Called from hwStreamUpdate with the samples played since the last report, in two parts if the
// ring wrapped: 700 + 120 counts as 820. The addresses are not needed.
uint32_t streamUpdateCallback(uint32_t, uint32_t first_count, uint32_t, uint32_t second_count, uint32_t slot) {
  if (!layer_active() || slot >= STREAM_SLOT_COUNT) return 0;
  const uint32_t n = first_count + second_count;
  consume_stream_counter_clamped_by_remaining(slot_addr(slot), n);
  sput<uint32_t>(slot, SS_PLAYED, sget<uint32_t>(slot, SS_PLAYED) + n);
  return 0;
}

void sndStreamFree(int32_t id) {
  if (id == -1 || !layer_active()) return;
  lock();
  const int32_t slot = _FindStream_n64(id);
  if (slot >= 0) stop_slot(uint32_t(slot));
  unlock();
}

// The stored volume and pans matter while a stream is still priming: it has no voice yet, and
// start_voice will read them from the slot.
void sndStreamMixParameter(int32_t id, uint32_t volume, uint32_t pan, uint32_t surround_pan, uint32_t send) {
  if (!layer_active()) return;
  lock();
  const int32_t slot = _FindStream_n64(id);
  if (slot >= 0) {
    const int32_t voice = sget<int32_t>(uint32_t(slot), SS_VOICE);
    if (voice != -1) SetHWMix(voice, volume, pan, surround_pan, send);
    sput<uint8_t>(uint32_t(slot), SS_VOLUME, uint8_t(volume));
    sput<uint8_t>(uint32_t(slot), SS_PAN, uint8_t(pan));
    sput<uint8_t>(uint32_t(slot), SS_SURROUND, uint8_t(surround_pan));
  }
  unlock();
}

// The position is samples played over the rate, in seconds: 4000 at 8000 Hz gives 0.5. It is 0
// unless the stream is playing. out_length is a guest address, 0 if the length is not wanted, and
// is left unwritten for an unknown id.
float sndStreamGetPos(int32_t id, uint32_t out_length) {
  if (id == -1 || !layer_active()) return 0.0f;
  float position = 0.0f;
  lock();
  const int32_t slot = _FindStream_n64(id);
  if (slot >= 0) {
    const uint32_t s = uint32_t(slot);
    if (state(s) == SS_PLAYING) position = float(sget<uint32_t>(s, SS_PLAYED)) / sget<float>(s, SS_RATE);
    if (out_length) put<float>(out_length, sget<float>(s, SS_SECONDS));
  }
  unlock();
  return position;
}

// A stopping stream still counts as in use until its slot is freed.
uint32_t sndStreamCheck(int32_t id) {
  if (id == -1 || !layer_active()) return 0;
  return _FindStream_n64(id) >= 0 ? 1 : 0;
}
}
