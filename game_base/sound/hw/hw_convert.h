// The sound system's conversions over the game's lookup tables: volumes,
// pans and pitches.
#pragma once
#include <cstdint>

// The game's float-to-integer truncation, defined everywhere: values past the
// 32-bit range and NaN give INT32_MIN, as the console's conversion does.
int32_t hw_trunc_i32(double x);

extern "C" {
// The volume curve at a 16.16 volume (127.0 = full scale), interpolated.
float lookup_vol(uint32_t volume);
// The same curve under its exported name.
float hwPitchLookup(uint32_t volume);
// The four target volumes (left, right, surround, send; i16 each) written at
// `targets` for a 16.16 volume, a 23-bit pan and surround pan (0x400000 is
// centre) and a 16.16 send volume.
void salCalcVolume(uint32_t targets, uint32_t volume, uint32_t pan, uint32_t surround_pan, uint32_t send);
// The 4.12 pitch of `note` for a sample whose info word holds its root note
// (top byte) and rate (low 24 bits); 0xFFFFFFFF is root 64 at 22050 Hz.
uint32_t sndGetPitch(uint32_t note, uint32_t info);
// A pitch one semitone up.
uint32_t hwScaleSemitone(uint32_t pitch);
// The integer part of `x` as an unsigned 32-bit value, returned as a double.
double hwTruncF64(double x);
}
