// A simple GSM full-rate encoder for test recordings: frame parameters from
// 160-sample frames of 16-bit PCM, for the game's speech decoder (which
// doubles its de-emphasised output). It follows the standard's analysis in
// floating point, leaves out the RPE weighting filter, and picks each
// subframe's pulse scale and codes by trying them against the decoder's
// dequantisation, keeping its long-term history exactly as the decoder
// rebuilds it. Good enough that a steady tone comes back at its frequency
// and level.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "speech_packer.h"

namespace speechtools {

class GsmEncoder {
 public:
  // The parameters of the next 160 samples.
  GsmParams encode(const int16_t pcm[160]);

 private:
  double preemph_prev_ = 0;
  double u_[8] = {};
  int16_t larpp_prev_[8] = {};
  int16_t history_[120] = {};  // the decoder's long-term history
};

// Every whole frame of `pcm`, encoded.
std::vector<GsmParams> gsm_encode(const std::vector<int16_t>& pcm);

}  // namespace speechtools
