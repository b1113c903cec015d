/*
 * Writes sections into guest memory and refuses ranges that do not fit one guest window. Code and
 * data in KUSEG are written twice, at their own address and at the KSEG0 alias, while zeroed
 * ranges are written once. Data is converted in a private buffer: byte order first, then the KSEG0
 * copy, then function pointers, then the copy to the section's own address. The code copy and the
 * zero fill do no checking, so their callers check first; the data conversion checks for itself
 * and needs a sorted function-pointer table.
 */
#include "pc_loader_place.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc_config.h"
#include "pc_guestmem.h"
#include "pc_loader_fnptr.h"
#include "pc_switches.h"

namespace {

// Compares by subtraction so that no sum can wrap. In a window of 0x100 bytes, an address at
// offset 0xF0 leaves 0x10, so size 0x20 is refused and size 0x10 just fits.
bool in_window(uint64_t addr, uint64_t size, uint64_t base, uint64_t window) {
  return addr >= base && addr - base <= window && size <= window - (addr - base);
}

// Byte-reversal of each whole element of `width` bytes; a shorter tail stays.
void swap_elements(uint8_t* p, size_t length, unsigned width) {
  for (size_t at = 0; at + width <= length; at += width) std::reverse(p + at, p + at + width);
}

}  // namespace

bool pc_loader_dest_ok(const char* name, uint32_t addr, uint64_t size) {
  // An empty section is accepted at any address, since it has no bytes to write.
  if (size == 0 || in_window(addr, size, PC_KUSEG_BASE, PC_KUSEG_SIZE) ||
      in_window(addr, size, PC_KSEG0_BASE, PC_KSEG_SIZE) || in_window(addr, size, PC_KSEG1_BASE, PC_KSEG_SIZE))
    return true;
  std::fprintf(stderr, "[pc_loader] section %s range [0x%08x..0x%llx) lies outside guest memory\n", name, addr,
               (unsigned long long)(addr + size));
  return false;
}

bool pc_loader_section_dest_ok(const char* name, uint32_t addr, uint64_t size) {
  if (!pc_loader_dest_ok(name, addr, size)) return false;
  return !pc_loader_has_kseg0_copy(addr) || pc_loader_dest_ok(name, kseg0_alias(addr), size);
}

void pc_loader_copy_text(uint32_t addr, const uint8_t* bytes, size_t size) {
  if (size == 0) return;
  uint8_t* dst = guest_ptr<uint8_t>(addr);
  std::memcpy(dst, bytes, size);
  swap_elements(dst, size, 4);
  // Copied from the destination after the swap, so the alias holds swapped words too.
  if (pc_loader_has_kseg0_copy(addr)) std::memcpy(guest_ptr<uint8_t>(kseg0_alias(addr)), dst, size);
}

void pc_loader_zero_section(const char* name, uint32_t addr, uint32_t size, const char* note, PcLoadStats* stats) {
  if (size) std::memset(guest_ptr<uint8_t>(addr), 0, size);
  stats->bss_bytes += size;
  if (pc_verbose()) std::fprintf(stderr, "[pc_loader] BSS  %-16s @0x%08x size 0x%x zeroed%s\n", name, addr, size, note);
}

bool pc_loader_no_text_mirror(void) { return pc_switch_on(PcSwitch::QAVO_NO_TEXT_MIRROR); }

void pc_loader_record(PcLoadSection* records, int record_count, int index, const char* name, uint32_t addr,
                      uint32_t size, bool is_data, bool is_zero) {
  // Sections beyond the caller's room are left out without an error, and a null array means no
  // records are wanted.
  if (!records || index >= record_count) return;
  PcLoadSection& r = records[index];
  r.guest_addr = addr;
  r.size = size;
  r.is_data = is_data;
  r.is_zero = is_zero;
  std::snprintf(r.name, sizeof r.name, "%s", name);
}

int pc_loader_convert_data(const PcDataLayoutRow* layout, uint32_t layout_count, const char* name, uint32_t addr,
                           const uint8_t* bytes, size_t length, PcLoadStats* stats) {
  if (!pc_loader_section_dest_ok(name, addr, length)) return -1;
  // Conversion works on a copy: the caller's image stays unchanged, and guest memory is untouched
  // until the layout is known to cover the section.
  std::vector<uint8_t> work(bytes, bytes + length);
  // Held in 64 bits, so a section that reaches the top of the address space does not get an end of
  // 0.
  const uint64_t end = uint64_t(addr) + length;

  // Rows are sorted by address: start at the first one at or after the section.
  const PcDataLayoutRow* first = std::lower_bound(
      layout, layout + layout_count, addr, [](const PcDataLayoutRow& r, uint32_t a) { return r.guest_addr < a; });
  const PcDataLayoutRow* last = first;
  size_t covered = 0, by_width[9] = {};
  for (; last != layout + layout_count && last->guest_addr < end; ++last) {
    if (uint64_t(last->guest_addr) + last->length > end) continue;  // leaves the section: not applied
    const unsigned w = last->width;
    if (w != 1 && w != 2 && w != 4 && w != 8) continue;  // not a width: left uncovered
    if (w > 1) swap_elements(work.data() + (last->guest_addr - addr), last->length, w);
    covered += last->length;
    by_width[w] += last->length;
  }
  // The lengths of the accepted rows must add up to the section size. For a 16-byte section, rows
  // of 8, 4 and 4 bytes pass; if the last had width 3 it would be skipped, leaving 12, and the
  // load would fail.
  if (covered != length) {
    // The section may come from the user's file (--elf=): start-up ends with
    // a failure status, not a signal.
    std::fprintf(stderr, "[pc_loader] FATAL: typed layout covered %zu / %zu B of section @0x%08x\n", covered, length,
                 addr);
    return -1;
  }

  // The KSEG0 copy is taken before the fix-ups, so it keeps the game's own addresses.
  if (length && pc_loader_has_kseg0_copy(addr))
    std::memcpy(guest_ptr<uint8_t>(kseg0_alias(addr)), work.data(), length);

  // Any width-4 word equal to a game function address is a function pointer to
  // the loader, whatever the data means.
  uint32_t fixed = 0;
  // Runs after the byte swap, when a stored word reads as the guest address the table is keyed by.
  for (const PcDataLayoutRow* r = first; r != last; ++r) {
    if (r->width != 4 || uint64_t(r->guest_addr) + r->length > end) continue;
    const size_t base = r->guest_addr - addr;
    for (size_t at = base; at + 4 <= base + r->length; at += 4) {
      uint32_t word;
      std::memcpy(&word, work.data() + at, 4);
      uint64_t host = pc_fnptr_lookup(word);
      if (!host) continue;
      // A guest word has 32 bits, so a host address at or above 4 GiB cannot be stored in it.
      if (host > 0xFFFFFFFFull) {
        std::fprintf(stderr, "[pc_loader] FATAL: fnptr @0x%08x -> %p >= 4 GiB\n", uint32_t(addr + at),
                     reinterpret_cast<void*>(host));
        std::abort();
      }
      const uint32_t low = uint32_t(host);
      std::memcpy(work.data() + at, &low, 4);
      ++fixed;
    }
  }
  stats->fnptr_fixups += fixed;

  if (length) std::memcpy(guest_ptr<uint8_t>(addr), work.data(), length);
  stats->data_bytes += uint32_t(length);
  if (pc_verbose())
    std::fprintf(stderr,
                 "[pc_loader] DATA %-16s @0x%08x size 0x%x typed (1B=%zu 2B=%zu 4B=%zu 8B=%zu), %u fnptr words fixed\n",
                 name, addr, unsigned(length), by_width[1], by_width[2], by_width[4], by_width[8], fixed);
  return 0;
}

int load_data_section(const char* name, uint32_t guest_addr, const uint8_t* bytes, size_t length, PcLoadStats* stats) {
  return pc_loader_convert_data(g_pc_data_layout, g_pc_data_layout_count, name, guest_addr, bytes, length, stats);
}
