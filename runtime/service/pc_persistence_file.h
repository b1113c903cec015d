// Whole-file writes that never leave a half-written image behind: the bytes go
// to a temporary file of their own beside the file (beside a link's target:
// the link stays), which then replaces it in one step.
#pragma once
#include <cstddef>
#include <cstdint>

// 0, or -1 with the temporary file removed and the old file untouched.
int pc_persist_atomic_flush(const char* path, const void* bytes, size_t length);

// Size of an existing regular file; -1 when it does not exist, -2 when it
// exists but cannot be examined or is not a regular file.
long pc_persist_file_size(const char* path);

// Reads exactly `length` bytes: 0; -1 when the file's size is not `length`;
// -2 when it cannot be opened, is not a regular file or reads short.
int pc_persist_read_exact(const char* path, void* bytes, size_t length);
