// The controller service: an OS thread woken once per video retrace that
// reads the four controllers (status query, then buttons and sticks) and
// runs one rumble tick, all under the controller lock. The game's pad
// records are filled from its latest readings on demand. Rumble patterns
// fade a motor from a strength to nothing over equal steps, each step split
// between on and off time; a level's rumble table holds 13 of them.
//
// EEPROM accesses elsewhere hold the service around each conversation, so the
// serial interface carries one at a time.
#pragma once
#include <cstdint>

#include "contsvc_cells.h"

extern "C" {
// Starts the controller layer: lock, records, the service thread and its
// per-retrace wake-up (main engine task, once).
void pad_gate_msgq_init(void);
// Resets the rumble records, starts the service thread and registers the
// retrace wake-up.
void pad_records_zero_and_event_service_spawn(void);
// The service thread's body.
void event_gate_service_daemon(void* arg);
// Per-retrace callback: posts a wake-up (never blocking) unless the service is held.
void post_to_event_service_queue_if_active(void);
// Waits (yielding) until the service finishes its round, then holds it.
void event_gate_idle_stop_thread(void);
// Releases the hold.
void event_gate_reset_start_thread(void);

// Binds the game's four pad records (first value 1; anything else binds
// nothing and answers 0) and clears their present bytes.
uint32_t drive_mount_cells_store(uint32_t kind, uint32_t pad_records);
// Copies the latest readings into the bound pad records; 1.
uint32_t pad_records_pump(void);

// Starts a rumble pattern on a controller: its handle, or -1 while the gate
// is set or for a controller above 3.
int32_t pad_press_record_author(uint32_t controller, uint32_t pattern);
// Requests the stop of the pattern with this handle: 1 found, 0 not.
uint32_t sync_acquire_release_cycle(int32_t handle);
// Stops every motor (under the lock).
void pad_controllers_reset_all(void);
// Closes the rumble gate and stops every motor (reset path, no lock).
void pad_pak_eeprom_reset_all_channels(void);
// The pattern-active byte (0 for a controller above 3).
uint8_t get_pad_record_active_flag(uint32_t controller);
// Forgets the pak probe so the pak is probed again: 1, or 0 above 3.
uint32_t pad_record_flags_clear_by_channel(uint32_t controller);
// Sets the rumble gate; closing it (on = 1) stops the active patterns. 1.
uint32_t set_pad_gate_flag_and_release_active_pad_records(uint32_t on);
// One rumble tick over the four controllers (service thread, lock held).
void pad_motor_ramp_tick_all_channels(void);

// Builds the level's rumble table in the heap from the game's three tables:
// its address, or 0 when the heap is exhausted. The level boot keeps it in
// the world record's word +228, which the calls below read: the table lives
// and goes with the level's heap and world record.
uint32_t stream_track_table_build(void);
// Plays pattern n of the level's table on controller 0: its handle (or -1);
// nonzero without playing while there is no controller or the attract demo
// runs; 1 while a higher pattern still runs.
int32_t track_idx_stream_acquire_gate(uint32_t n);
// Stops the level's current pattern.
void stream_track_current_close(void);
// The current level's rumble table: the world record's, or 0 without a world
// record or with an address outside RAM.
uint32_t stream_track_current_table(void);
}

// The video field period in milliseconds the rumble counts in: 20 in PAL,
// else 16.666666.
float contsvc_field_period_ms(void);
