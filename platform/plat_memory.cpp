/*
 * Wraps mmap, mprotect, madvise and memfd_create so that address ranges can be reserved,
 * committed, shared and released at chosen addresses. The mapping calls go through one helper that
 * asks for an exact address, and failures are kept per thread for plat_last_error. A usual order
 * is reserve, commit, decommit and finally release.
 */
#include "plat_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

thread_local unsigned long t_last_error = 0;

// Must run right after the failing call, before anything else can change errno. Returning nullptr
// lets pointer functions return it directly; the bool ones discard it with a comma.
void* failed() {
  t_last_error = static_cast<unsigned long>(errno);
  return nullptr;
}

// MAP_FIXED_NOREPLACE refuses to replace an existing mapping; kernels that do
// not know the flag take the address as a hint, so the caller checks where the
// mapping landed.
void* map_at(uintptr_t addr, size_t size, int prot, int flags, int fd, uint64_t offset) {
  void* at = mmap(reinterpret_cast<void*>(addr), size, prot, flags | MAP_FIXED_NOREPLACE, fd, off_t(offset));
  if (at == MAP_FAILED) return failed();
  return at;
}

}  // namespace

int plat_mem_section_create(const char* name, size_t size) {
  int fd = memfd_create(name ? name : "plat_section", MFD_CLOEXEC);
  if (fd < 0) {
    failed();
    return -1;
  }
  if (ftruncate(fd, off_t(size)) != 0) {
    // The error is recorded before close, which may overwrite errno.
    failed();
    close(fd);
    return -1;
  }
  return fd;
}

void* plat_mem_section_view(int section, uint64_t offset, size_t size, uintptr_t addr) {
  return map_at(addr, size, PROT_READ | PROT_WRITE, MAP_SHARED, section, offset);
}

void* plat_mem_reserve(uintptr_t addr, size_t size) {
  // PROT_NONE makes any access fault until plat_mem_commit, and MAP_NORESERVE keeps a large window
  // from being charged against swap up front.
  return map_at(addr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
}

void* plat_mem_reserve_commit(uintptr_t addr, size_t size) {
  return map_at(addr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
}

bool plat_mem_commit(void* addr, size_t size) {
  if (mprotect(addr, size, PROT_READ | PROT_WRITE) != 0) return failed(), false;
  return true;
}

bool plat_mem_decommit(void* addr, size_t size) {
  // Dropping the pages first means a later commit sees zeroes, as fresh memory would.
  if (madvise(addr, size, MADV_DONTNEED) != 0) return failed(), false;
  if (mprotect(addr, size, PROT_NONE) != 0) return failed(), false;
  return true;
}

bool plat_mem_release(void* addr, size_t size) {
  if (munmap(addr, size) != 0) return failed(), false;
  return true;
}

size_t plat_mem_page_size() {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return page;
}

unsigned long plat_last_error() { return t_last_error; }
void plat_set_last_error(unsigned long error) { t_last_error = error; }

const char* plat_error_text(unsigned long error) {
  // One buffer per thread: the returned text may be overwritten by that thread's next call, so
  // copy it to keep it.
  thread_local char text[128];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* s = strerror_r(int(error), text, sizeof text);
  return s ? s : "unknown error";
}

void plat_mem_report_occupants(uintptr_t addr, size_t size) {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) {
    std::fprintf(stderr, "[plat_mem] cannot read /proc/self/maps: %s\n", std::strerror(errno));
    return;
  }
  const uint64_t lo = addr, hi = uint64_t(addr) + size;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    uint64_t start = 0, end = 0;
    if (std::sscanf(line, "%" SCNx64 "-%" SCNx64, &start, &end) != 2) continue;
    // Both ranges are half-open, so touching is not overlapping: for a window 0x1000 to 0x2000, a
    // mapping that starts at 0x2000 is skipped and one that starts at 0x1fff is reported.
    if (start >= hi || end <= lo) continue;
    size_t n = std::strlen(line);
    if (n && line[n - 1] == '\n') line[n - 1] = '\0';
    std::fprintf(stderr, "[plat_mem] [0x%" PRIx64 ",0x%" PRIx64 ") occupied by: %s\n", lo, hi, line);
  }
  std::fclose(maps);
}
