/*
 * Builds the guest address space at fixed host addresses and loads file segments into it. Init
 * creates one shared section, commits KUSEG as separate private memory, then views the section at
 * the low, KSEG0 and KSEG1 windows, so a byte written through one view shows in the others.
 * g_mapping is set last and gates both entry points: a repeated init returns at once, and a load
 * before init is refused. A load writes through the KSEG0 view, then swaps the bytes where they
 * lie.
 */
#include "pc_guestmem.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pc_hle_lowstack.h"
#include "plat_memory.h"

namespace {

// The shared section behind KSEG0/KSEG1/low; set once everything is installed.
int g_mapping = -1;

// Views the whole section at a window address; only an exact landing counts.
bool map_window(int section, uint32_t va, const char* name) {
  void* at = plat_mem_section_view(section, 0, PC_KSEG_SIZE, va);
  if (!at) {
    std::fprintf(stderr, "[pc_guestmem] MapViewOfFileEx %s va=0x%08x phys=0x%08x len=0x%zx: GetLastError=%lu\n", name,
                 unsigned(va), 0u, size_t(PC_KSEG_SIZE), plat_last_error());
    plat_mem_report_occupants(va, PC_KSEG_SIZE);
    return false;
  }
  if (at != guest_ptr<void>(va)) {
    std::fprintf(stderr, "[pc_guestmem] MapViewOfFileEx %s landed at %p, want 0x%08x\n", name, at, unsigned(va));
    plat_mem_release(at, PC_KSEG_SIZE);
    return false;
  }
  return true;
}

// Section offset and address are equal here, so low address 0x00200000 shows the same byte as
// 0x80200000. A failure is only printed, and init carries on without this view.
void map_low_view(int section) {
  const size_t len = PC_LOW_VIEW_END - PC_LOW_VIEW_BASE;
  void* at = plat_mem_section_view(section, PC_LOW_VIEW_BASE, len, PC_LOW_VIEW_BASE);
  if (!at) {
    std::fprintf(stderr, "[pc_guestmem] KUSEG-lo unavailable (GetLastError=%lu); low symbols fall back to host BSS shims\n",
                 plat_last_error());
    return;
  }
  if (at != guest_ptr<void>(PC_LOW_VIEW_BASE)) {
    std::fprintf(stderr, "[pc_guestmem] KUSEG-lo landed at %p; ignoring\n", at);
    plat_mem_release(at, len);
  }
}

// Word bytes 11 22 33 44 become 44 33 22 11. The bounds stop at the last whole unit: with n = 10
// the words at 0 and 4 are swapped and bytes 8 and 9 stay. A kind other than these two changes
// nothing.
void swap_in_place(uint8_t* p, size_t n, int swap_kind) {
  if (swap_kind == PC_SWAP_WORD32) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
      uint8_t a = p[i], b = p[i + 1];
      p[i] = p[i + 3];
      p[i + 1] = p[i + 2];
      p[i + 2] = b;
      p[i + 3] = a;
    }
  } else if (swap_kind == PC_SWAP_HALF16) {
    for (size_t i = 0; i + 2 <= n; i += 2) {
      uint8_t a = p[i];
      p[i] = p[i + 1];
      p[i + 1] = a;
    }
  }
}

}  // namespace

int pc_guestmem_init(void) {
  if (g_mapping >= 0) return 0;

  int section = plat_mem_section_create("pc_guestmem_rdram", PC_KSEG_SIZE);
  if (section < 0) {
    std::fprintf(stderr, "[pc_guestmem] CreateFileMapping: GetLastError=%lu\n", plat_last_error());
    return -1;
  }

  void* kuseg = plat_mem_reserve_commit(PC_KUSEG_BASE, PC_KUSEG_SIZE);
  // A null result also differs from the wanted address, so one test covers both a failed
  // allocation and a wrong landing.
  if (kuseg != guest_ptr<void>(PC_KUSEG_BASE)) {
    std::fprintf(stderr, "[pc_guestmem] VirtualAlloc KUSEG [0x40000000,+0x08000000): GetLastError=%lu\n",
                 plat_last_error());
    if (kuseg)
      plat_mem_release(kuseg, PC_KUSEG_SIZE);
    else
      plat_mem_report_occupants(PC_KUSEG_BASE, PC_KUSEG_SIZE);
    return -1;
  }

  // The guard only keeps other allocations out of the range; not having it is no failure.
  const size_t guard_len = PC_KUSEG_GUARD_END - PC_KUSEG_GUARD_BASE;
  void* guard = plat_mem_reserve(PC_KUSEG_GUARD_BASE, guard_len);
  if (guard && guard != guest_ptr<void>(PC_KUSEG_GUARD_BASE)) plat_mem_release(guard, guard_len);

  map_low_view(section);
  if (!map_window(section, PC_KSEG0_BASE, "KSEG0")) return -1;
  if (!map_window(section, PC_KSEG1_BASE, "KSEG1")) return -1;

  pc_hle_reserve_low_stack_pool();
  // Must come after both KSEG views exist, because from here on loads write through KSEG0 and
  // later init calls return 0 without mapping.
  g_mapping = section;
  std::fprintf(stderr,
               "[pc_guestmem] mirror installed: KUSEG [0x40000000,0x48000000) + KSEG0/KSEG1 [0x80000000,0xC0000000) "
               "backed by 512 MiB mapping\n");
  return 0;
}

int pc_load_segment(const char* path, uint64_t file_offset, uint32_t guest_addr, size_t length, int swap_kind) {
  if (g_mapping < 0) {
    std::fprintf(stderr, "[pc_guestmem] load before init\n");
    return -1;
  }
  const unsigned long long at = file_offset;
  // The alias drops the window: 0xA0001000 and 0x00001000 both give 0x80001000. dst is thus at
  // least 0x80000000 and below PC_KSEG_END, so the subtraction in the range check cannot wrap.
  const uint32_t dst = kseg0_alias(guest_addr);
  // The copy must stay inside the two KSEG windows: past 0xC0000000 lies host memory.
  if (length > 0x80000000u || length > uint64_t(PC_KSEG_END) - dst || file_offset > uint64_t(INT64_MAX)) {
    std::fprintf(stderr, "[pc_guestmem] seek %s@%llu: %s\n", path, at, plat_error_text(EINVAL));
    return -1;
  }
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "[pc_guestmem] open %s: %s\n", path, plat_error_text(static_cast<unsigned long>(errno)));
    return -1;
  }
  if (fseeko(f, off_t(file_offset), SEEK_SET) != 0) {
    std::fprintf(stderr, "[pc_guestmem] seek %s@%llu: %s\n", path, at, plat_error_text(static_cast<unsigned long>(errno)));
    std::fclose(f);
    return -1;
  }
  uint8_t* p = guest_ptr<uint8_t>(dst);
  size_t got = std::fread(p, 1, length, f);
  std::fclose(f);
  // Whatever was read before the file ended stays in guest memory, still in file byte order.
  if (got != length) {
    std::fprintf(stderr, "[pc_guestmem] short read %s@%llu len=%zu\n", path, at, length);
    return -1;
  }
  swap_in_place(p, length, swap_kind);
  return 0;
}
