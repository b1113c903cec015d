// Host audio output: the game's audio-interface buffers, scaled by the
// user's gain, queued on an SDL stream bound to the default playback device.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  PC_AUDIO_DEFAULT_RATE = 32006,    // a game that never programs the DAC rate
  PC_AUDIO_RAM_BYTES = 0x800000,    // buffers must lie inside 8 MiB of RAM (either RAM size)
  PC_AUDIO_STAGING_BYTES = 262144,  // converted samples of one buffer
};

// Converts n guest words (left sample in the upper half) into interleaved
// little-endian left/right samples scaled by gain per cent, saturated.
void pc_audio_convert(const uint32_t* words, size_t n, int gain_pct, int16_t* out);

// Destroys the stream and prints the totals (front-end shutdown).
void pc_interactive_audio_shutdown(void);

struct PcAudioStats {
  uint64_t feeds, bytes, drop_bytes;
  bool dev_failed, stream_open, resumed;
  uint32_t stream_rate;
  int queued_bytes;
  int device_rate, device_channels;  // what the playback device runs at (0 without a stream)
  uint16_t device_format;
};
PcAudioStats pc_interactive_audio_stats(void);
