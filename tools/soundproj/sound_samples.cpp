/*
 * Lays the samples out in one bank, in input order, and builds a directory of 28-byte entries
 * sorted by id that point into it. A sine generator supplies test tones.
 */
#include <algorithm>
#include <cmath>

#include "adpcm_encoder.h"
#include "soundproj.h"

namespace soundproj {

namespace {

enum : uint32_t { kEntryBytes = 28, kEndId = 0xFFFF, kBookBytes = 256, kAlign = 16 };
// Zeros after each sample: the hardware layer fetches a few samples past a
// sample's end, and those should read as silence.
enum : uint32_t { kTailBytes = 128 };

}  // namespace

SampleSet write_samples(const std::vector<Sample>& samples, Order order) {
  SampleSet set;
  Bytes bank(order);
  for (const Sample& s : samples) {
    bank.align(kAlign);
    set.offsets.push_back(uint32_t(bank.size()));
    if (s.format == SampleFormat::adpcm) {
      const audiotools::AdpcmBook book = audiotools::adpcm_default_book();
      uint8_t raw[kBookBytes];
      audiotools::adpcm_write_book(raw, book);
      // Each ADPCM sample carries its own book directly before its data, and its offset points at
      // the book.
      bank.bytes(raw, sizeof raw);
      bank.bytes(audiotools::adpcm_encode(s.pcm.data(), s.pcm.size(), book));
    } else {
      for (int16_t v : s.pcm) bank.u16(uint16_t(v));
    }
    bank.zeros(kTailBytes);
  }
  set.bank = bank.take();

  // Indices are sorted rather than samples because set.offsets follows the input order.
  std::vector<size_t> by_id(samples.size());
  for (size_t i = 0; i < by_id.size(); ++i) by_id[i] = i;
  std::stable_sort(by_id.begin(), by_id.end(), [&](size_t a, size_t b) { return samples[a].id < samples[b].id; });
  Bytes dir(order);
  for (size_t i : by_id) {
    const Sample& s = samples[i];
    dir.u16(s.id);
    dir.u16(0);
    dir.u32(set.offsets[i]);
    dir.u32(0);
    // Key 60 at rate 32000 gives 0x3C007D00; the rate has 24 bits.
    dir.u32(uint32_t(s.base_key) << 24 | (s.rate & 0xFFFFFFu));
    dir.u32(uint32_t(s.format) << 24 | (uint32_t(s.pcm.size()) & 0xFFFFFFu));
    dir.u32(s.loop_start);
    dir.u32(s.loop_length);
  }
  dir.u16(kEndId);
  // Fills the closing entry up to the full 28 bytes.
  dir.zeros(kEntryBytes - 2);
  set.directory = dir.take();
  return set;
}

std::vector<int16_t> sine_samples(double hz, uint32_t rate, uint32_t count, int16_t amplitude) {
  std::vector<int16_t> out(count);
  for (uint32_t i = 0; i < count; ++i)
    out[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * hz * double(i) / double(rate))));
  return out;
}

}  // namespace soundproj
