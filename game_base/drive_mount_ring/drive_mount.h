// The cartridge file system: the volume table, two mount slots holding heap
// copies of their volumes' directories, path lookup over the depth-first
// directories, the sixteen file handles, and the eight chunked DMA slots
// every cartridge read of the drive goes through.
//
// Everything read from the cartridge is outside input: a table, header or
// directory that points past the cartridge, a subtree size that leaves its
// directory and a read past a file's end are refused with a "[drive]" line.
#pragma once
#include <cstdint>

#include "drive_cells.h"
#include "drive_relay.h"

extern "C" {
// DMA slots: creates the completion queues and the slot lock (once, at the
// drive start) and resets the slot counters.
void drive_dma_slots_init(void);
// Starts a chunked DMA on the next slot; the slot, or 0xFFFFFFFF (with a
// line) for a range outside the cartridge or guest memory.
uint32_t drive_dma_read_slot_request(uint32_t cart, uint32_t ram, uint32_t length);
// One chunk step: waits for the chunk in flight; 1 when the slot is done.
uint32_t drive_dma_single_chunk_step(uint32_t slot);
void drive_dma_remainder_chunk_pump(uint32_t slot);
// Both, waited for; 0, or -1 when the request was refused.
int32_t drive_dma_slot_request_then_remainder_pump(uint32_t cart, uint32_t ram, uint32_t length);
uint32_t set_drive_max_chunk_aligned16(uint32_t size);
uint8_t get_drive_dma_busy_flag(void);

// Volume table: reads the 64-byte table into the heap.
void drive_volume_table_read(void);
// Mounts a volume by its exact table name: the mount slot, or -1 with a line
// for a name not in the table or both slots taken.
int32_t drive_mount_load(uint32_t name);
// Unmounts one slot (or every one for -1), closing its handles; 1.
uint32_t drive_mount_release(int32_t slot);

// Path lookup: the file's DirNode address, or 0.
uint32_t dir_tree_find_entry_by_name(int32_t slot, uint32_t path);
// Lookup on the slot at *slot_cell, or (-1) on volume 0 then 1, writing back the volume found.
uint32_t find_drive_entry(uint32_t slot_cell, uint32_t path);
uint32_t drive_entry_stored_size(int32_t slot, uint32_t path);
uint32_t drive_entry_size_field_select(int32_t slot, uint32_t path);
// Cartridge address of an open handle's contents (0 for a closed handle).
uint32_t drive_handle_position_compute(uint32_t handle);
uint32_t drive_handle_position_forward(uint32_t handle);
// One direct DMA of raw bytes, waited for; 0, or -1 when refused.
int32_t rom_block_read_wait(uint32_t handle, uint32_t offset, uint32_t length, uint32_t ram);
}

// Size of a DirNode's contents as loaded.
uint32_t drive_node_loaded_size(uint32_t node);
// True when the node is read raw.
bool drive_node_is_raw(uint32_t node);
// True when [addr, addr + length) lies in guest data memory.
bool drive_ram_range_ok(uint32_t addr, uint64_t length);
