// The mode starter's own OS records: its thread (created by the boot thread,
// destroyed by the main engine task) and the queue it waits on.
#pragma once
#include <cstdint>

uint32_t mode_starter_thread(void);
uint32_t mode_starter_wait_queue(void);
// Layout of a mode and the heap below it; `rebuild` on a mode switch.
void mode_layout_and_heap(uint32_t mode, bool rebuild);
// Blocks the calling thread for good on a queue nothing posts to.
void mode_block_forever(void);
// The sound start of a mode record (the boot form or the mode-switch form).
bool mode_sound_start(uint32_t mode, bool variant);
