// The eight hooks the game hands the sound hardware layer: what starts
// audio tasks and DMA lists, and where its memory comes from.
#pragma once
#include <cstdint>

extern "C" {
// Copies the eight hook words from `table` into the layer's hook cells.
void hwSetHooks(uint32_t table);
}

// Calls through the hooks. A hook word that is not a known function is not
// called: the call then does nothing and returns 0.
uint32_t hw_hook_alloc(uint32_t size, uint32_t align_or_flags);
void hw_hook_free(uint32_t address);
void hw_hook_start_task(uint32_t task);
void hw_hook_wait_task(void);
void hw_hook_register_update(uint32_t update);
void hw_hook_frame_runner(uint32_t update, uint32_t counter);
void hw_hook_start_dma(uint32_t list, uint32_t count, uint32_t reply_queue);
uint32_t hw_hook_translate(uint32_t address, uint32_t address2, uint32_t context);
