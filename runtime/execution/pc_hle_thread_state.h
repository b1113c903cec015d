// The registry's part of a full machine save state.
#pragma once
#include <cstddef>

// Registry blob for full machine save states (fiber loop only). Save: 0 with a
// malloc'd buffer the caller frees, or -1. Load: 0, or -1 with nothing changed.
int pc_hle_thread_state_save(void** out_buf, size_t* out_size);
int pc_hle_thread_state_load(const void* buf, size_t size);
