// The GSM full-rate (RPE-LTP) synthesis of one 160-sample frame from its
// parameters, on the state a speech decoder keeps between frames. It follows
// the standard's arithmetic except where the game's decoder differs: the
// long-term sum is truncated to 16 bits rather than saturated, the lattice
// and de-emphasis sums run in 32 bits without saturation (the lattice state
// stays 32-bit between frames, msr is kept as 16 bits), and only the final
// doubling saturates.
#pragma once
#include <cstdint>

#include "speech_slot.h"

// One coded frame's parameters, in bitstream order.
struct GsmFrameParams {
  int16_t LARc[8];
  int16_t Nc[4], bc[4], Mc[4], xmaxc[4];
  int16_t xMc[4][13];
};

// The bit widths of the parameters, in bitstream order.
extern const uint8_t kGsmLarBits[8];
enum : uint32_t { GSM_NC_BITS = 7, GSM_BC_BITS = 2, GSM_MC_BITS = 2, GSM_XMAXC_BITS = 6, GSM_XMC_BITS = 3 };

/** RPE decoding of one subframe: the 40-sample excitation with its 13
 * pulses on grid `Mc`. */
void gsm_lpc_weighting_filter(int16_t xmaxc, int16_t Mc, const int16_t xMc[13], int16_t erp[40]);
/** Long-term synthesis of one subframe: the excitation plus the scaled
 * history, appended to the residual window, which then moves on by 40. */
void gsm_synthesis_filter_add(SpeechDecoder& d, int16_t Nc, int16_t bc, const int16_t erp[40], int16_t out[40]);
/** Ratio decoding into the current half of the ratio pair. */
void gsm_param_block_rescale_stage(SpeechDecoder& d, const int16_t LARc[8]);
/** Interpolation, short-term synthesis and post-processing of a frame's
 * residual `wt` into `output`; the ratio pair's halves swap roles. */
void gsm_subframe_synthesis_decode(SpeechDecoder& d, const int16_t wt[160], int16_t output[160]);
/** The whole synthesis of one frame. */
void decode_subframes(SpeechDecoder& d, const GsmFrameParams& p, int16_t output[160]);
