/*
 * Takes the game's sound buffers out of guest memory, scales them and queues them on one SDL
 * stream. A feed checks the range, converts into a staging area, opens the stream on first use and
 * follows rate changes; then it queues the samples, or drops the whole buffer when enough sound is
 * waiting. The stream stays paused in a preroll until enough is queued or a time has passed, and a
 * flush or clear goes back to that state.
 */
#include "pc_interactive_audio.h"

#include "pc_guestmem.h"
#include "pc_interactive.h"
#include "pc_interactive_state.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// The hold test is a strict greater-than, so the preroll ends once a full second (1000000000 ns)
// has passed.
constexpr uint64_t kPrerollWaitNs = 999999999;

// Only opening (inside the feed) and shutdown change the handle; SDL's
// stream calls are safe against its own audio thread.
SDL_AudioStream* g_stream = nullptr;
std::atomic<uint32_t> g_stream_rate{0};
std::atomic<bool> g_stream_resumed{false};
std::atomic<uint64_t> g_open_ns{0};
std::atomic<bool> g_dev_failed{false};
std::atomic<uint64_t> g_feeds{0};
std::atomic<uint64_t> g_bytes{0};
std::atomic<uint64_t> g_qdrop{0};

SDL_AudioSpec stream_format(uint32_t rate) {
  SDL_AudioSpec format{};
  format.format = SDL_AUDIO_S16LE;
  format.channels = 2;
  format.freq = static_cast<int>(rate);
  return format;
}

// One staging area per calling thread, made on its first buffer.
int16_t* staging_area() {
  thread_local std::unique_ptr<int16_t[]> area;
  if (!area) area = std::make_unique<int16_t[]>(PC_AUDIO_STAGING_BYTES / sizeof(int16_t));
  return area.get();
}

// Pause, empty, and start a fresh preroll.
void restart_preroll() {
  // Needs an open stream, which both callers check first. Pausing comes before clearing so that
  // the device does not run on an empty queue, and the clock restarts so that the new preroll gets
  // its full wait.
  SDL_PauseAudioStreamDevice(g_stream);
  SDL_ClearAudioStream(g_stream);
  g_stream_resumed.store(false);
  g_open_ns.store(SDL_GetTicksNS());
}

int queued_bytes() {
  const int q = g_stream ? SDL_GetAudioStreamQueued(g_stream) : 0;
  // SDL answers -1 on failure, which counts as an empty queue, just as no stream does.
  return q < 0 ? 0 : q;
}

// Opens the stream on the default playback device (0: the default rate).
bool audio_try_open(uint32_t rate) {
  if (rate == 0) rate = PC_AUDIO_DEFAULT_RATE;
  const SDL_AudioSpec format = stream_format(rate);
  // The device of a new stream starts paused.
  g_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &format, nullptr, nullptr);
  if (!g_stream) {
    g_dev_failed.store(true);
    std::fprintf(stderr, "[pc-interactive-audio] DEVICE-OPEN REFUSED rate=%u err=%s\n", rate, SDL_GetError());
    return false;
  }
  g_stream_rate.store(rate);
  g_stream_resumed.store(false);
  g_open_ns.store(SDL_GetTicksNS());
  std::fprintf(stderr, "[pc-interactive-audio] DEV OPENED want=%uHz S16 stereo (preroll)\n", rate);
  return true;
}

}  // namespace

void pc_audio_convert(const uint32_t* words, size_t n, int gain_pct, int16_t* out) {
  auto scale = [gain_pct](uint16_t half) {
    // The half is read as signed and the result saturates: 20000 at 200 per cent gives 40000,
    // stored as 32767, where a plain cast would wrap to -25536.
    const int32_t s = static_cast<int16_t>(half);
    return static_cast<int16_t>(std::clamp<int32_t>(s * gain_pct / 100, -32768, 32767));
  };
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = scale(static_cast<uint16_t>(words[i] >> 16));
    out[2 * i + 1] = scale(static_cast<uint16_t>(words[i]));
  }
}

extern "C" void pc_interactive_audio_feed(uint32_t addr, uint32_t len, uint32_t rate) {
  if (!g_audio_on.load()) return;
  // Drops the segment bits, so cached and uncached addresses of the same RAM give the same offset.
  const uint32_t p = addr & (PC_KSEG_SIZE - 1);
  // The sum is made in 64 bits, since a large length could wrap a 32-bit one and pass the test.
  if (uint64_t{p} + len > PC_AUDIO_RAM_BYTES) {
    g_qdrop.fetch_add(1);
    return;
  }
  if (len <= 3) return;
  // Whole stereo frames of four bytes: a length of 4099 is used as 4096.
  const uint32_t bytes = len & ~3u;
  // The game's buffers are a few kilobytes; one beyond the staging area is
  // dropped whole rather than split.
  if (bytes > PC_AUDIO_STAGING_BYTES) {
    g_qdrop.fetch_add(bytes);
    return;
  }

  // A muted game still queues its buffers, as silence, so queue length and preroll go on as usual.
  const int gain = g_mute.load() ? 0 : g_gain_pct.load();
  int16_t* staging = staging_area();
  pc_audio_convert(guest_ptr<const uint32_t>(PC_KSEG0_BASE + p), bytes / 4, gain, staging);
  const uint64_t feed_no = g_feeds.fetch_add(1) + 1;
  g_bytes.fetch_add(bytes);

  if (!g_stream) {
    if (g_dev_failed.load()) return;  // no sound for this run; the buffer is lost
    if (!audio_try_open(rate)) return;
  }
  const uint32_t old_rate = g_stream_rate.load();
  // A rate of 0 keeps the stream's present rate.
  if (rate != 0 && rate != old_rate) {
    const SDL_AudioSpec format = stream_format(rate);
    // Changes the input side alone; SDL still plays what is already queued at its old rate.
    if (SDL_SetAudioStreamFormat(g_stream, &format, nullptr)) {
      if (feed_no <= 64)
        std::fprintf(stderr, "[pc-interactive-audio] RATE %u->%u Hz (queue preserved)\n", old_rate, rate);
      g_stream_rate.store(rate);
    } else {
      // The fallback loses the queue and begins a new preroll. The failure flag is cleared for the
      // new stream, and audio_try_open sets it again if the device refuses.
      SDL_DestroyAudioStream(g_stream);
      g_stream = nullptr;
      g_dev_failed.store(false);
      if (!audio_try_open(rate)) return;
    }
  }
  // Done before the queue is measured, so the limits below see the emptied queue.
  if (g_audio_flush_req.exchange(false)) restart_preroll();

  // The limits are in bytes, and a second of sound is 4 * r bytes. At 32006 Hz the normal limit is
  // 30725 bytes, about 240 ms; at another speed it is 15362 bytes, about 120 ms.
  const uint64_t r = g_stream_rate.load();
  uint64_t q = static_cast<uint64_t>(queued_bytes());
  uint64_t limit;
  if (g_speed_mult.load() == 1) {
    limit = r * 960 / 1000;
    // The limit below keeps the queue shorter than this at a steady rate, but a falling rate can
    // exceed it: 46080 bytes queued at 48000 Hz are more than the 44800 allowed at 32000 Hz.
    if (q > r * 1400 / 1000) {  // a backlog this long would put sound behind the picture
      restart_preroll();
      q = 0;
    }
  } else {
    limit = r * 480 / 1000;
  }
  if (q + bytes > limit) {
    g_qdrop.fetch_add(bytes);
    return;
  }

  if (!SDL_PutAudioStreamData(g_stream, staging, static_cast<int>(bytes))) {
    g_qdrop.fetch_add(bytes);
    if (!g_dev_failed.exchange(true))
      std::fprintf(stderr, "[pc-interactive-audio] QUEUE REFUSED err=%s\n", SDL_GetError());
    return;
  }

  if (!g_stream_resumed.load()) {
    // Measured again, because the buffer just put counts towards the preroll.
    const int queued = queued_bytes();
    const uint64_t held_ns = SDL_GetTicksNS() - g_open_ns.load();
    if (queued > 0 && (static_cast<uint64_t>(queued) >= r * 480 / 1000 || held_ns > kPrerollWaitNs)) {
      SDL_ResumeAudioStreamDevice(g_stream);
      g_stream_resumed.store(true);
      std::fprintf(stderr, "[pc-interactive-audio] PREROLL RESUME feeds=%llu queued=%dB held_ms=%llu\n",
                   static_cast<unsigned long long>(feed_no), queued,
                   static_cast<unsigned long long>(held_ns / 1000000));
    }
  }

  if (feed_no <= 8 || feed_no % 64 == 0)
    std::fprintf(stderr, "[pc-interactive-audio] FEED #%llu addr=0x%x len=%u rate=%u\n",
                 static_cast<unsigned long long>(feed_no), addr, len, g_stream_rate.load());
}

extern "C" void pc_interactive_audio_clear(void) {
  if (!g_armed.load() || !g_stream) return;
  restart_preroll();
}

void pc_interactive_audio_shutdown(void) {
  if (g_stream) {
    // Also closes the device, which SDL opened together with the stream.
    SDL_DestroyAudioStream(g_stream);
    g_stream = nullptr;
  }
  std::fprintf(stderr, "[pc-interactive-audio] SUMMARY feeds=%llu bytes=%llu drop_bytes=%llu dev_failed=%d\n",
               static_cast<unsigned long long>(g_feeds.load()), static_cast<unsigned long long>(g_bytes.load()),
               static_cast<unsigned long long>(g_qdrop.load()), g_dev_failed.load() ? 1 : 0);
}

PcAudioStats pc_interactive_audio_stats(void) {
  PcAudioStats s{g_feeds.load(), g_bytes.load(), g_qdrop.load(), g_dev_failed.load(), g_stream != nullptr,
                 g_stream_resumed.load(), g_stream_rate.load(), queued_bytes(), 0, 0, 0};
  SDL_AudioSpec dev{};
  // If SDL cannot tell the device's format, the three device fields stay 0.
  if (g_stream && SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(g_stream), &dev, nullptr)) {
    s.device_rate = dev.freq;
    s.device_channels = dev.channels;
    s.device_format = static_cast<uint16_t>(dev.format);
  }
  return s;
}
