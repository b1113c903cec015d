// Speech recordings for tests, in the layout the game's speech decoder reads:
// a 12-byte header of three big-endian words (word 1: the frame count in its
// high half; word 2: the recording's length in words, header included), then
// a bitstream in which bit k is bit (k mod 32) of big-endian word k / 32.
// Frames come in runs: a control bit 0 and a 7-bit count c for c + 1 coded
// frames of 260 parameter bits each, or a control bit 1 and a 4-bit count c
// for c + 1 silent frames.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace speechtools {

// One coded frame's parameters, in bitstream order.
struct GsmParams {
  uint8_t LARc[8] = {};
  uint8_t Nc[4] = {}, bc[4] = {}, Mc[4] = {}, xmaxc[4] = {};
  uint8_t xMc[4][13] = {};
};

// The widths of the log-area-ratio codes.
extern const int kLarBits[8];

// Appends fields least significant bit first into big-endian words.
class BitWriter {
 public:
  // Appends the low `width` bits of `value`.
  void put(uint32_t value, int width);
  // Appends one coded frame's 260 bits.
  void put_params(const GsmParams& p);
  // Bits written so far.
  size_t bits() const { return bits_; }
  // The bits as big-endian words (the last one zero-padded).
  std::vector<uint8_t> bytes() const;

 private:
  std::vector<uint32_t> words_;
  size_t bits_ = 0;
};

// A frame of a recording: coded with its parameters, or silent.
struct SpeechFrame {
  bool silent = false;
  GsmParams params;
};

// The whole recording: header and runs, runs as long as the format allows.
// `frame_count` overrides the header's frame count when not negative.
std::vector<uint8_t> pack_recording(const std::vector<SpeechFrame>& frames, long frame_count = -1);
// A recording from a header and a bitstream written by hand.
std::vector<uint8_t> recording_from_bits(const BitWriter& bits, uint32_t frame_count);

}  // namespace speechtools
