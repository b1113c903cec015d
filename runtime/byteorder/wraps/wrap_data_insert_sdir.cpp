#include <cstdio>

#include "pc_asset_links.h"
#include "pc_asset_sample_banks.h"
#include "pc_guestmem.h"

// A sample directory registered over its bank: the 16-bit PCM samples it
// names that still lie in the cartridge's byte order (the bank arrived as a
// named file) are brought to host order, each once. A directory the sound
// system refuses converts nothing. Weak: tests of the sound system's upper
// layers put fakes of the whole data layer in its place, this routine with it.
extern "C" __attribute__((weak)) uint32_t __wrap_dataInsertSDir(uint32_t directory, uint32_t bank_base) {
  const uint32_t r = __real_dataInsertSDir(directory, bank_base);
  if (r == 0 || directory == 0) return r;
  for (uint32_t i = 0; i < PC_SAMPLE_DIR_MAX_ENTRIES; ++i) {
    const uint32_t e = directory + i * PC_SAMPLE_DIR_ENTRY_BYTES;
    if (!pc_asset_guest_range_ok(e, PC_SAMPLE_DIR_ENTRY_BYTES)) break;
    const uint8_t* entry = guest_ptr<const uint8_t>(e);
    if (*guest_ptr<const uint16_t>(e) == PC_SAMPLE_DIR_END_ID) break;
    uint32_t offset = 0, bytes = 0, start = 0, length = 0;
    if (!pc_asset_sample_entry_pcm(entry, &offset, &bytes)) continue;
    const uint64_t address = uint64_t(bank_base) + offset;
    if (address > 0xFFFFFFFFu || (address & 1) != 0) continue;
    if (!pc_asset_sample_bank_claim(uint32_t(address), bytes, &start, &length)) continue;
    if (!pc_asset_guest_range_ok(start, length)) continue;
    pc_asset_swap_pcm16(guest_ptr<uint8_t>(start), length / 2);
    if (pc_asset_trace())
      std::fprintf(stderr, "[pc_asset] sample directory 0x%08x: PCM16 at 0x%08x, %u bytes, to host order\n",
                   directory, start, length);
  }
  return r;
}
