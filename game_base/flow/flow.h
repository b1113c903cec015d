// The game's top-level flow: the main engine task's main function, which
// strings the boot notices, the title menu, new game and level select, the
// level intros, level play, the shop, the credits, the bonus menu and the
// attract demo together, keeps the current level, the highest level reached
// and the save slot between them, and picks up a queued world-snapshot load
// at each step. Also the small services the screens use.
#pragma once
#include <cstdint>

#include "flow_cells.h"

extern "C" {
// The flow; `self_word` is the (guest) address of the main task's self
// word, as the main task passes its argument. Never returns.
void engine_game_main(void* self_word);

// The front-end screens' frame delta in seconds, held to [1/60, 1/6] and
// added to the game clock.
float get_frame_delta_time(void);

// While no controller is connected, puts the pulsing notice at the head of
// the layer chain whose head word is at holder + 8 (alpha 0..1).
void no_controller_overlay_prepend(uint32_t holder, float alpha);
// A fresh notice layer (not remembered); 0 when the heap is exhausted.
uint32_t player_ctx_queue_slot_alloc_init(void);

// Size in bytes of level n's world file on the level-data volume (0 when it
// is missing or the volume cannot be mounted).
uint32_t drive_formatted_entry_size_lookup(int32_t n);
// The first level 0..16 with a world file; 17 when none has.
int32_t drive_first_nonzero_formatted_entry_idx(void);
}
