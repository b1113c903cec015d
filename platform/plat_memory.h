// Address-space control at fixed host addresses: the only code that knows how
// the host OS reserves, commits and views memory.
#pragma once
#include <cstddef>
#include <cstdint>

// A shared memory section that can be viewed at several addresses; -1 on failure.
int plat_mem_section_create(const char* name, size_t size);
// Views [offset, offset+size) of a section at exactly `addr`, never replacing an
// existing mapping. Returns where the view landed (may differ from `addr` on
// kernels that treat the request as a hint; the caller must check), or nullptr.
void* plat_mem_section_view(int section, uint64_t offset, size_t size, uintptr_t addr);
// Private memory at exactly `addr`: reserved without access, or reserved and
// committed read-write. Same landing rules as plat_mem_section_view.
void* plat_mem_reserve(uintptr_t addr, size_t size);
void* plat_mem_reserve_commit(uintptr_t addr, size_t size);
// Commit makes reserved pages read-write; decommit returns their contents to
// the OS and makes them inaccessible again. Both return false on failure.
bool plat_mem_commit(void* addr, size_t size);
bool plat_mem_decommit(void* addr, size_t size);
// Releases any mapping made above (view or reservation).
bool plat_mem_release(void* addr, size_t size);
size_t plat_mem_page_size();

// The error of the calling thread's last failed platform call (the calls
// above, thread start, folder creation, file replacement), and its text.
unsigned long plat_last_error();
// Records a failure for plat_last_error (used by the platform units).
void plat_set_last_error(unsigned long error);
const char* plat_error_text(unsigned long error);
// One line per mapping that overlaps [addr, addr+size), written to stderr, to
// explain why a fixed window could not be installed.
void plat_mem_report_occupants(uintptr_t addr, size_t size);
