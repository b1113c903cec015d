// The texture diagnostics of the display-list census: for the game's
// called lists (opcode 0x06) and its pending sub-list calls (opcode 0xBC at
// word offset 0x58C) the first commands of each list at its first sighting,
// and opcode histograms of the lists seen. The lists are read only inside
// guest memory: RDRAM through either KSEG window, or the game's own KUSEG
// data; any other address is counted and nothing of it is read.
#pragma once
#include <cstdint>

// One command of a submitted list, in the census walk.
void pc_gfx_texdiag_command(uint32_t w0, uint32_t w1);
// The two histogram lines, after `submit` submits.
void pc_gfx_texdiag_report(uint32_t submit);
