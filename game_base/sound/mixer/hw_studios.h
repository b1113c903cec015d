// Studio state: volumes, output on or off, and inputs heard from other studios.
#pragma once
#include <cstdint>

extern "C" {
// Clears the studio's inputs, its output halves and input state, and sets
// its volume (0..127; 0 keeps the studio active without output).
void hwInitStudioVolume(uint32_t studio, uint32_t volume);
void hwSetStudioVolume(uint32_t studio, uint32_t volume);
void hwDeactivateStudio(uint32_t studio);
// Registers an input (HwStudioInputDesc) in the lowest free slot: 1, or 0
// when every slot is taken.
uint32_t hwAddStudioCallback(uint32_t studio, uint32_t desc);
// Removes the input registered with `desc`: 1 when found.
uint32_t hwRemoveStudioCallback(uint32_t studio, uint32_t desc);
}
