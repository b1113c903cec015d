// Sample directories: each registered with its bank base; entries count
// their references and get their data address at the first one.
#include <cstdio>
#include <cstring>

#include "hw_guest.h"
#include "snd_data.h"
#include "snd_guest.h"
#include "snd_data_sorted.h"

using namespace hwmem;

namespace {
// A directory is counted up to its end marker; one without a marker inside
// guest memory and the 16-bit count is refused.
constexpr uint32_t kMaxEntries = 0xFFFF;

uint32_t sdir_addr(uint32_t i) { return DATA_SDIRS + i * DSD_BYTES; }

int32_t find_sdir(uint32_t directory) {
  const uint32_t n = u32(DATA_SDIR_NUM);
  for (uint32_t i = 0; i < n; ++i)
    if (u32(sdir_addr(i) + DSD_ADDRESS) == directory) return int32_t(i);
  return -1;
}

uint32_t find_entry(uint32_t sdir, uint32_t id) {
  return data_search(DATA_SEARCH_SAMPLE, SDE_ID, id, u32(sdir + DSD_ADDRESS), u16(sdir + DSD_COUNT), SDE_BYTES,
                     smpcmp);
}
}  // namespace

extern "C" {

uint32_t dataInsertSDir(uint32_t directory, uint32_t bankBase) {
  if (find_sdir(directory) >= 0) return 1;
  const uint32_t n = u32(DATA_SDIR_NUM);
  if (n >= DATA_SDIR_CAPACITY) return 0;
  // The entries are written below (their reference counts): the directory
  // ends inside the block its file was loaded into.
  const SndFile file = snd_file_of(directory);
  uint32_t count = 0;
  for (;; ++count) {
    const uint32_t e = directory + count * SDE_BYTES;
    if (count > kMaxEntries || !snd_file_has(file, e, SDE_BYTES)) {
      static bool told = false;
      snd_report_once(&told, "sample directory 0x%08x has no end marker inside its file; not registered", directory);
      return 0;
    }
    if (u16(e + SDE_ID) == SDE_END_ID) break;
  }
  for (uint32_t i = 0; i < count; ++i) put<uint16_t>(directory + i * SDE_BYTES + SDE_REFS, 0);
  const uint32_t d = sdir_addr(n);
  put<uint32_t>(d + DSD_ADDRESS, directory);
  put<uint32_t>(d + DSD_BASE, bankBase);
  put<uint16_t>(d + DSD_COUNT, uint16_t(count));
  put<uint16_t>(d + DSD_COUNT + 2, 0);
  put<uint32_t>(DATA_SDIR_NUM, n + 1);
  return 1;
}

uint32_t dataRemoveSDir(uint32_t directory) {
  const int32_t i = find_sdir(directory);
  if (i < 0) return 0;
  const uint32_t n = u32(DATA_SDIR_NUM);
  std::memmove(guest_ptr<void>(sdir_addr(i)), guest_ptr<void>(sdir_addr(i + 1)), (n - 1 - i) * DSD_BYTES);
  put<uint32_t>(DATA_SDIR_NUM, n - 1);
  return 1;
}

uint32_t dataRemoveSDirIfUnused(uint32_t directory) {
  const int32_t i = find_sdir(directory);
  if (i < 0) return 0;
  const uint32_t count = u16(sdir_addr(i) + DSD_COUNT);
  const SndFile file = snd_file_of(directory);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t e = directory + k * SDE_BYTES;
    if (!snd_file_has(file, e, SDE_BYTES)) break;
    if (u16(e + SDE_REFS) != 0) return 0;
  }
  return dataRemoveSDir(directory);
}

uint32_t dataAddSampleReference(uint32_t id, uint32_t directory) {
  const int32_t i = find_sdir(directory);
  if (i < 0) return 1;
  const uint32_t d = sdir_addr(i);
  const uint32_t e = find_entry(d, id);
  if (!e) return 1;
  // The directory's count was taken at its registration: the entry is
  // written only while it still lies in the directory's file.
  if (!snd_file_has(snd_file_of(directory), e, SDE_BYTES)) return 1;
  const uint16_t refs = u16(e + SDE_REFS);
  if (refs == 0) put<uint32_t>(e + SDE_ADDRESS, u32(d + DSD_BASE) + u32(e + SDE_OFFSET));
  put<uint16_t>(e + SDE_REFS, uint16_t(refs + 1));
  return 1;
}

uint32_t dataRemoveSampleReference(uint32_t id) {
  const uint32_t n = u32(DATA_SDIR_NUM);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t d = sdir_addr(i);
    const uint32_t directory = u32(d + DSD_ADDRESS);
    const uint32_t count = u16(d + DSD_COUNT);
    if (count == 0 || !find_entry(d, id)) continue;
    bool referenced = false;
    const SndFile file = snd_file_of(directory);
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t e = directory + k * SDE_BYTES;
      if (!snd_file_has(file, e, SDE_BYTES)) break;
      uint16_t refs = u16(e + SDE_REFS);
      // A reference never added is not taken away: the count would wrap
      // and keep the directory registered for ever.
      if (u16(e + SDE_ID) == uint16_t(id) && refs > 0) put<uint16_t>(e + SDE_REFS, --refs);
      referenced |= refs != 0;
    }
    if (!referenced) dataRemoveSDir(directory);
    return 1;
  }
  return 0;
}

int32_t dataGetSample(uint32_t id, uint32_t record) {
  const uint32_t n = u32(DATA_SDIR_NUM);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t e = find_entry(sdir_addr(i), id);
    if (!e) continue;
    const uint32_t format_length = u32(e + SDE_FORMAT_LENGTH);
    put<uint32_t>(record + DNS_INFO, u32(e + SDE_INFO));
    put<uint32_t>(record + DNS_ADDRESS, u32(e + SDE_ADDRESS));
    put<uint32_t>(record + DNS_START, 0);
    put<uint32_t>(record + DNS_LENGTH, format_length & 0xFFFFFF);
    put<uint32_t>(record + DNS_LOOP_START, u32(e + SDE_LOOP_START));
    put<uint32_t>(record + DNS_LOOP_LENGTH, u32(e + SDE_LOOP_LENGTH));
    put<uint8_t>(record + DNS_FORMAT, uint8_t(format_length >> 24));
    return 0;
  }
  return -1;
}

}  // extern "C"
