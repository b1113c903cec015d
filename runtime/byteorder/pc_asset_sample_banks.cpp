/*
 * Remembers which sample banks have arrived and which samples in them were already handed out for
 * swapping. An arrival fills a slot, and a later claim finds the bank that holds the sample's
 * start and notes the address. A claim swaps nothing itself, so whoever gets a range has to swap
 * it. The slots are shared under one mutex.
 */
#include "pc_asset_sample_banks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct Bank {
  uint32_t start = 0, size = 0;
  uint64_t arrival = 0;                // order of arrival, 0 for a free slot
  std::vector<uint32_t> converted;     // sample start addresses, sorted
};

Bank g_banks[PC_SAMPLE_BANKS];
uint64_t g_arrivals = 0;
std::mutex g_banks_mu;

// The sum is 64 bits wide so that a bank ending at the top of the address space does not wrap to
// 0.
uint64_t end_of(const Bank& b) { return uint64_t(b.start) + b.size; }

}  // namespace

void pc_asset_sample_bank_arrived(uint32_t start, uint32_t size) {
  if (size == 0) return;
  std::lock_guard<std::mutex> lock(g_banks_mu);
  const uint64_t end = uint64_t(start) + size;
  Bank* slot = nullptr;
  for (Bank& b : g_banks) {
    // Overlapping banks are dropped first, so the next line can reuse their slot. Banks that only
    // touch do not overlap.
    if (b.arrival != 0 && b.start < end && start < end_of(b)) b = Bank{};
    if (b.arrival == 0 && slot == nullptr) slot = &b;
  }
  if (slot == nullptr) {
    slot = &g_banks[0];
    // No slot is free here, so the lowest arrival number is the oldest bank.
    for (Bank& b : g_banks)
      if (b.arrival < slot->arrival) slot = &b;
    std::fprintf(stderr, "[pc_asset] sample bank 0x%08x forgotten for the one at 0x%08x; its PCM is not converted\n",
                 slot->start, start);
    *slot = Bank{};
  }
  slot->start = start;
  slot->size = size;
  slot->arrival = ++g_arrivals;
}

bool pc_asset_sample_bank_claim(uint32_t address, uint32_t bytes, uint32_t* start, uint32_t* length) {
  std::lock_guard<std::mutex> lock(g_banks_mu);
  for (Bank& b : g_banks) {
    if (b.arrival == 0 || address < b.start || address >= end_of(b)) continue;
    auto at = std::lower_bound(b.converted.begin(), b.converted.end(), address);
    if (at != b.converted.end() && *at == address) return false;
    // Inserting at the found place keeps the list sorted, which the binary search needs.
    b.converted.insert(at, address);
    *start = address;
    *length = uint32_t(std::min<uint64_t>(bytes, end_of(b) - address));
    return true;
  }
  return false;
}

void pc_asset_sample_banks_clear(void) {
  std::lock_guard<std::mutex> lock(g_banks_mu);
  for (Bank& b : g_banks) b = Bank{};
}

bool pc_asset_sample_entry_pcm(const uint8_t* entry, uint32_t* offset, uint32_t* bytes) {
  uint32_t format_length;
  std::memcpy(offset, entry + 4, 4);
  std::memcpy(&format_length, entry + 16, 4);
  // The top byte is the format and the low 24 bits count samples: 0x000003E8 means 1000 samples,
  // 2000 bytes.
  if ((format_length >> 24) != PC_SAMPLE_FORMAT_PCM16) return false;
  *bytes = 2 * (format_length & 0xFFFFFFu);
  return *bytes != 0;
}

void pc_asset_swap_pcm16(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) std::swap(bytes[2 * i], bytes[2 * i + 1]);
}
