// The mode starter and mode switching: the top-of-RAM layout of a mode
// (frame buffers, depth buffer, work buffers, the top area), the code
// pager's carve-out, the heap built below, the drive start, the video mode
// and the main engine task; a switch repeats layout, heap, video mode and
// sound start for another mode record while the game runs.
#pragma once
#include <cstdint>

#include "mode_cells.h"
#include "vi_mode.h"

extern "C" {
// The mode starter thread (priority 9): layout, heap, drive, video mode and
// the main engine task, then waits until the main task destroys it.
void mode_starter_boot_thread_entry(void* arg);
// The main engine task's entry: destroys the mode starter, takes the display
// list arena, starts the controller service and the sound system, and calls
// the mode's main function.
void mode_starter_task_entry_sndinit_dispatch(void* self_word);
// Top-of-RAM layout from `dslot_dev_base_w` down: 1 with a reservation
// {start, length} written to `reservation` (the heap then ends at the depth
// buffer), 0 with the heap's end written to `heap_end`.
uint32_t fb_mode_cursor_reserve(uint32_t reservation, uint32_t heap_end, int32_t width, int32_t height,
                                uint32_t top_area);
// The code pager's page table and pool carved from the top of RAM.
void level_load_buffers_zero_init(uint32_t mode);
void tlb_pager_page_table_init(uint32_t table, uint32_t entries);
// The boot mode record (the display-mode override is cleared to 255).
uint32_t display_mode_latch_ff_screen_cfg_ptr_getter(void);
// The game's TV mode byte from the TV-type boot cell.
void tv_boot_flag_latch_apply(void);
// Switches to mode record `mode` (run by the main engine task).
void level_load_core_dispatch(uint32_t mode);
// Field period in milliseconds for the TV mode.
float vi_time_ratio_sample(void);
uint8_t get_disk_complete_flag(void);
uint8_t get_os_reset_type_low_byte(void);
}

// The video-mode arguments of a mode record and its layout.
ViModeArgs mode_video_args(uint32_t mode);
// The top of RAM a mode may use.
uint32_t mode_ram_top(uint32_t mode);
