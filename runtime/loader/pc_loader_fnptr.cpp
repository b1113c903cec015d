/*
 * Maps guest function addresses to host functions in one growable array. A load resets the table,
 * joins its names and then sorts; lookups bisect, so they are valid only after the sort. The reset
 * sets the row count to 0 but keeps the allocation and the running total of names.
 */
#include "pc_loader_fnptr.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc_loader.h"

PcFnRow* g_fnrows = nullptr;
uint32_t g_fncount = 0;
uint32_t g_fntotal = 0;

namespace {

uint32_t g_fncap = 0;
constexpr uint32_t kFirstCapacity = 4096;

// Gives the table room for `cap` rows, keeping the rows in use.
void set_capacity(uint32_t cap) {
  PcFnRow* rows = static_cast<PcFnRow*>(std::realloc(g_fnrows, size_t(cap) * sizeof(PcFnRow)));
  if (!rows) {
    std::fprintf(stderr, "[pc_loader] FATAL: out of memory for %u fnptr rows\n", cap);
    std::abort();
  }
  g_fnrows = rows;
  g_fncap = cap;
}

// Bisects in strcmp order, so the symbols must be sorted the same way; 0 means no such name.
uint64_t find_host(const PcHostSymbols& host, const char* name) {
  const PlatSymbol* end = host.symbols + host.count;
  const PlatSymbol* at = std::lower_bound(host.symbols, end, name, [](const PlatSymbol& s, const char* key) {
    return std::strcmp(s.name, key) < 0;
  });
  return at != end && std::strcmp(at->name, name) == 0 ? at->address : 0;
}

void append(uint32_t guest, uint64_t host) {
  // Full at 4096 rows, the table grows to 8192, then 16384. The realloc may move it, so no row
  // pointer may be kept across a join.
  if (g_fncount == g_fncap) set_capacity(g_fncap ? g_fncap * 2 : kFirstCapacity);
  g_fnrows[g_fncount++] = {guest, host};
}

}  // namespace

void pc_fnptr_table_reset(void) {
  g_fncount = 0;
  if (g_fncap < kFirstCapacity) set_capacity(kFirstCapacity);
}

int pc_fnptr_join(uint32_t guest_addr, const char* name, const PcHostSymbols& host) {
  ++g_fntotal;
  if (host.count == 0) return 0;
  // For a name `foo`, `__wrap_foo` is tried first and `foo` only when that is not found.
  uint64_t addr = find_host(host, (std::string("__wrap_") + name).c_str());
  if (!addr) addr = find_host(host, name);
  if (!addr) return 0;
  if (addr < host.image_lo || addr >= host.image_hi) {
    std::fprintf(stderr, "[pc_loader] FATAL: host fnptr %s (guest 0x%08x) resolved outside PE image range: 0x%llx\n",
                 name, guest_addr, (unsigned long long)addr);
    std::abort();
  }
  append(guest_addr, addr);
  return 1;
}

void pc_fnptr_table_sort(void) {
  // Stable, so rows with the same guest address stay in join order.
  std::stable_sort(g_fnrows, g_fnrows + g_fncount,
                   [](const PcFnRow& a, const PcFnRow& b) { return a.guest_addr < b.guest_addr; });
}

uint64_t pc_fnptr_lookup(uint32_t guest_addr) {
  uint32_t lo = 0, hi = g_fncount;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t key = g_fnrows[mid].guest_addr;
    if (key == guest_addr) return g_fnrows[mid].host_addr;
    if (key < guest_addr) lo = mid + 1;
    else hi = mid;
  }
  return 0;
}

uint32_t pc_fnptr_table_count(void) { return g_fncount; }
uint32_t pc_fnptr_table_resolved(void) { return g_fncount; }
uint32_t pc_fnptr_table_total(void) { return g_fntotal; }
