/*
 * Packs speech frames into a bitstream and puts a header in front of it. pack_recording cuts the
 * frames into runs and writes each run's control bits and parameters through one BitWriter, which
 * recording_from_bits then turns into bytes and measures for the header.
 */
#include "speech_packer.h"

#include <stdexcept>

namespace speechtools {

const int kLarBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};

void BitWriter::put(uint32_t value, int width) {
  for (int i = 0; i < width; ++i, ++bits_) {
    // A field may straddle two words: 4 bits put at bit 30 leave two in the old word and two in a
    // new one.
    if (bits_ % 32 == 0) words_.push_back(0);
    if ((value >> i) & 1) words_.back() |= 1u << (bits_ % 32);
  }
}

void BitWriter::put_params(const GsmParams& p) {
  for (int i = 0; i < 8; ++i) put(p.LARc[i], kLarBits[i]);
  for (int j = 0; j < 4; ++j) {
    put(p.Nc[j], 7);
    put(p.bc[j], 2);
    put(p.Mc[j], 2);
    put(p.xmaxc[j], 6);
    for (int i = 0; i < 13; ++i) put(p.xMc[j][i], 3);
  }
}

std::vector<uint8_t> BitWriter::bytes() const {
  std::vector<uint8_t> out;
  for (uint32_t w : words_)
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(w >> s));
  return out;
}

std::vector<uint8_t> recording_from_bits(const BitWriter& bits, uint32_t frame_count) {
  const std::vector<uint8_t> body = bits.bytes();
  // The three header words count too: 533 bits fill 17 words, which makes the length 20.
  const uint32_t words = uint32_t(3 + body.size() / 4);
  const uint32_t header[3] = {0, frame_count << 16, words & 0xFFFFFF};
  std::vector<uint8_t> out;
  for (uint32_t w : header)
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(w >> s));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> pack_recording(const std::vector<SpeechFrame>& frames, long frame_count) {
  if (frames.size() > 0xFFFF) throw std::invalid_argument("a recording holds at most 65535 frames");
  BitWriter bits;
  for (size_t i = 0; i < frames.size();) {
    const bool silent = frames[i].silent;
    // The count field holds run - 1, so 4 bits reach 16 frames and 7 bits reach 128.
    const size_t limit = silent ? 16 : 128;
    size_t run = 1;
    while (i + run < frames.size() && run < limit && frames[i + run].silent == silent) ++run;
    bits.put(silent ? 1 : 0, 1);
    bits.put(uint32_t(run - 1), silent ? 4 : 7);
    for (size_t k = 0; k < run; ++k)
      if (!silent) bits.put_params(frames[i + k].params);
    i += run;
  }
  return recording_from_bits(bits, uint32_t(frame_count < 0 ? long(frames.size()) : frame_count));
}

}  // namespace speechtools
