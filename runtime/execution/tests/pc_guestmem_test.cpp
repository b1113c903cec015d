/*
 * Tests the guest address space: where its windows are mapped, which of them show the same bytes,
 * and how segments are loaded from files. Initialisation comes first in nearly every test, and its
 * effects last for the life of the process. The tests that occupy a window, count the install
 * message or load before initialisation therefore need a process in which it has not yet
 * succeeded. Mappings are checked through the kernel's own list, and error messages are compared
 * with captured stderr.
 */
#include "pc_guestmem.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "plat_memory.h"

namespace {

// Permissions of the mapping holding `addr` ("rw-s", "---p", ...), "" when unmapped.
std::string perms_at(uint64_t addr) {
  // Read afresh on each call, so the answer reflects the mappings at that moment.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uint64_t lo = 0, hi = 0;
    char perms[8] = {};
    // The end address in a maps line is exclusive, so an address equal to it belongs to the next
    // mapping.
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %7s", &lo, &hi, perms) == 3 && addr >= lo && addr < hi)
      return perms;
  }
  return "";
}

std::string temp_file(const std::vector<uint8_t>& bytes) {
  std::string path = testing::TempDir() + "pc_guestmem_XXXXXX";
  // mkstemp replaces the X characters inside the string itself, so the path returned is the real
  // file name. The caller removes the file.
  int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  return path;
}

struct WindowCase {
  uint64_t addr;
  const char* perms;
};

// The last letter separates shared views (s), which can show the same bytes at several addresses,
// from private memory (p). Windows that are only reserved have no access rights at all.
TEST(PcGuestmem, WindowsSitAtTheirAddresses) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  const WindowCase cases[] = {
      {0x0000F000, ""},      // nothing below the low view
      {0x00010000, "rw-s"},  // low view
      {0x0FFFF000, "rw-s"},
      {0x20000000, "---p"},  // guest stack pool, reserved
      {0x2FFFF000, "---p"},
      {PC_KUSEG_BASE, "rw-p"},
      {PC_DMEM_BASE, "rw-p"},
      {PC_IMEM_BASE, "rw-p"},
      {0x47FFF000, "rw-p"},
      {0x48000000, "---p"},  // guard behind KUSEG
      {0x7FFDF000, "---p"},
      {PC_KSEG0_BASE, "rw-s"},
      {PC_KSEG1_BASE, "rw-s"},
      {0xBFFFF000, "rw-s"},
  };
  for (const WindowCase& c : cases) EXPECT_EQ(perms_at(c.addr), c.perms) << std::hex << c.addr;
}

struct AliasCase {
  uint32_t write_at;
  uint32_t read_at;
  bool aliased;
};

TEST(PcGuestmem, AliasesOfOnePhysicalByte) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  const AliasCase cases[] = {
      {0x80011000, 0xA0011000, true},
      {0x80011004, 0x00011004, true},
      {0xA0020008, 0x80020008, true},
      {0x0003000C, 0xA003000C, true},
      {PC_KSEG0_BASE + PC_PHYS_VI_BASE, PC_KSEG1_BASE + PC_PHYS_VI_BASE, true},
      {PC_KSEG1_BASE + PC_PHYS_PIF_RAM, PC_KSEG0_BASE + PC_PHYS_PIF_RAM, true},
      {0x40045000, 0x80045000, false},  // KUSEG is private memory
      {0x80046000, 0x40046000, false},
  };
  uint32_t value = 0x11223344;
  // The read side is cleared before the write side is set; in the other order an aliased pair
  // would erase its own value. A new value for each case keeps a leftover from an earlier one from
  // passing as a match.
  for (const AliasCase& c : cases) {
    *guest_ptr<volatile uint32_t>(c.read_at) = 0;
    *guest_ptr<volatile uint32_t>(c.write_at) = ++value;
    EXPECT_EQ(*guest_ptr<volatile uint32_t>(c.read_at) == value, c.aliased) << std::hex << c.write_at << " -> " << c.read_at;
  }
  EXPECT_EQ(kseg0_alias(0xA0011000), 0x80011000u);
  // For a KUSEG address the alias is only a computed number: the cases above show that the two
  // addresses hold different bytes.
  EXPECT_EQ(kseg0_alias(0x40045000), 0x80045000u);
}

TEST(PcGuestmem, SecondInitMapsNothingAgain) {
  testing::internal::CaptureStderr();
  ASSERT_EQ(pc_guestmem_init(), 0);
  ASSERT_EQ(pc_guestmem_init(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  const std::string line =
      "[pc_guestmem] mirror installed: KUSEG [0x40000000,0x48000000) + KSEG0/KSEG1 [0x80000000,0xC0000000) backed by "
      "512 MiB mapping\n";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  // Searching from the front and from the back finds the same position only if the line occurs
  // exactly once.
  EXPECT_EQ(err.find(line), err.rfind(line)) << err;
}

// One occupied page is enough to block a window. The Kseg1 case takes 0xBFFFF000, the very last
// page of the range 0xA0000000 + 0x20000000.
struct OccupiedCase {
  const char* name;
  uintptr_t occupied;
  int result;
  const char* message;
};

class PcGuestmemOccupied : public testing::TestWithParam<OccupiedCase> {};

// Something already holding part of a window: the window is refused (or, for
// the optional low view, skipped) and the holder keeps its memory.
TEST_P(PcGuestmemOccupied, KeepsTheOccupantAndReports) {
  const OccupiedCase& c = GetParam();
  // The page must be in place before initialisation, and the marker written to it shows later
  // whether a new mapping replaced it.
  void* page = plat_mem_reserve_commit(c.occupied, 4096);
  ASSERT_EQ(page, reinterpret_cast<void*>(c.occupied));
  *static_cast<volatile uint32_t*>(page) = 0xC0FFEE;

  testing::internal::CaptureStderr();
  int rc = pc_guestmem_init();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, c.result);
  EXPECT_NE(err.find(c.message), std::string::npos) << err;
  EXPECT_EQ(*static_cast<volatile uint32_t*>(page), 0xC0FFEEu);
  EXPECT_EQ(perms_at(c.occupied), "rw-p");
  // Only the low view is optional, so in that case the KSEG0 and KSEG1 views must still mirror
  // each other.
  if (c.result == 0) {
    *guest_ptr<volatile uint32_t>(0x80011000) = 7;
    EXPECT_EQ(*guest_ptr<volatile uint32_t>(0xA0011000), 7u);
  } else {
    // After a refused window the module must count as uninitialised, so even an empty load is
    // turned away.
    testing::internal::CaptureStderr();
    EXPECT_EQ(pc_load_segment("/dev/null", 0, 0x80000000, 0, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pc_guestmem] load before init\n");
  }
}

// The cases below keep c_str() pointers into these strings, which therefore live at namespace
// scope. The number comes from the host's EEXIST instead of being written out.
const std::string kEexist = std::to_string(EEXIST);
const std::string kKseg1Fail = "[pc_guestmem] MapViewOfFileEx KSEG1 va=0xa0000000 phys=0x00000000 len=0x20000000: GetLastError=" + kEexist + "\n";
const std::string kKseg0Fail = "[pc_guestmem] MapViewOfFileEx KSEG0 va=0x80000000 phys=0x00000000 len=0x20000000: GetLastError=" + kEexist + "\n";
const std::string kLowFail = "[pc_guestmem] KUSEG-lo unavailable (GetLastError=" + kEexist + "); low symbols fall back to host BSS shims\n";

INSTANTIATE_TEST_SUITE_P(
    Windows, PcGuestmemOccupied,
    testing::Values(
        OccupiedCase{"Kuseg", 0x40100000, -1, "[pc_guestmem] VirtualAlloc KUSEG [0x40000000,+0x08000000): GetLastError="},
        OccupiedCase{"Kseg0", 0x80000000, -1, kKseg0Fail.c_str()},
        OccupiedCase{"Kseg1", 0xBFFFF000, -1, kKseg1Fail.c_str()},
        OccupiedCase{"LowView", 0x00020000, 0, kLowFail.c_str()}),
    [](const testing::TestParamInfo<OccupiedCase>& info) { return std::string(info.param.name); });

// The expected bytes spell out the swap rule: kind 1 reverses each whole group of four, kind 2
// each pair, and other kinds copy unchanged. A tail too short for a group keeps its order, so six
// bytes under kind 1 give 4 3 2 1 5 6.
struct SegmentCase {
  const char* name;
  int swap_kind;
  size_t length;
  std::vector<uint8_t> expect;
};

class PcLoadSegment : public testing::TestWithParam<SegmentCase> {};

TEST_P(PcLoadSegment, CopiesToTheKseg0AliasWithItsSwap) {
  const SegmentCase& c = GetParam();
  ASSERT_EQ(pc_guestmem_init(), 0);
  // The two 0xEE bytes lie before the requested offset of 2; finding one in guest memory would
  // mean that the offset was ignored.
  std::string path = temp_file({0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  const uint32_t guest = 0x40045000;  // KUSEG address: the copy goes to its KSEG0 alias
  // Different fill values tell the two areas apart: 0xAA marks the bytes that the load should
  // overwrite, 0x55 those it must leave alone.
  std::memset(guest_ptr<void>(0x80045000), 0xAA, 16);
  std::memset(guest_ptr<void>(guest), 0x55, 16);

  ASSERT_EQ(pc_load_segment(path.c_str(), 2, guest, c.length, c.swap_kind), 0);
  // Reading through the KSEG1 view also proves that the load reached the shared memory. One extra
  // byte is fetched to catch a write past the length.
  std::vector<uint8_t> got(guest_ptr<uint8_t>(0xA0045000), guest_ptr<uint8_t>(0xA0045000) + c.length + 1);
  std::vector<uint8_t> want = c.expect;
  want.push_back(0xAA);  // nothing beyond the length
  EXPECT_EQ(got, want);
  EXPECT_EQ(*guest_ptr<uint8_t>(guest), 0x55) << "KUSEG itself is not written";
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    SwapKinds, PcLoadSegment,
    testing::Values(SegmentCase{"Word32Tail1", 1, 5, {4, 3, 2, 1, 5}},
                    SegmentCase{"Word32Tail2", 1, 6, {4, 3, 2, 1, 5, 6}},
                    SegmentCase{"Word32Tail3", 1, 11, {4, 3, 2, 1, 8, 7, 6, 5, 9, 10, 11}},
                    SegmentCase{"Half16Tail1", 2, 5, {2, 1, 4, 3, 5}},
                    SegmentCase{"Half16Even", 2, 6, {2, 1, 4, 3, 6, 5}},
                    SegmentCase{"Plain", 0, 5, {1, 2, 3, 4, 5}},
                    SegmentCase{"UnknownKindIsPlain", 7, 3, {1, 2, 3}}),
    [](const testing::TestParamInfo<SegmentCase>& info) { return std::string(info.param.name); });

TEST(PcLoadSegment, RefusesBadRequestsWithoutWriting) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  std::string path = temp_file({1, 2, 3, 4, 5, 6, 7, 8});
  std::string missing = testing::TempDir() + "pc_guestmem_missing.bin";
  // Removing the file first makes sure that opening it fails with ENOENT.
  std::remove(missing.c_str());
  struct ErrorCase {
    std::string path;
    uint64_t offset;
    uint32_t guest;
    size_t length;
    std::string message;
  } cases[] = {
      {missing, 0, 0x80001000, 4, "[pc_guestmem] open " + missing + ": " + std::strerror(ENOENT) + "\n"},
      {path, 6, 0x80001000, 4, "[pc_guestmem] short read " + path + "@6 len=4\n"},
      {path, 0, 0x80001000, 0x80000001u, "[pc_guestmem] seek " + path + "@0: " + std::strerror(EINVAL) + "\n"},
      {path, uint64_t(1) << 63, 0x80001000, 4,
       "[pc_guestmem] seek " + path + "@9223372036854775808: " + std::strerror(EINVAL) + "\n"},
      // Would run past the end of KSEG1 into host memory.
      {path, 0, 0x9FFFFFF8, 0x20000009u, "[pc_guestmem] seek " + path + "@0: " + std::strerror(EINVAL) + "\n"},
  };
  // The short read asks for 4 bytes at offset 6 of an 8-byte file, where 2 remain. The last case
  // ends at 0x9FFFFFF8 + 0x20000009 = 0xC0000001, one byte past KSEG1, so the limit is tested to
  // the byte.
  for (const ErrorCase& c : cases) {
    *guest_ptr<volatile uint32_t>(kseg0_alias(c.guest)) = 0xAAAAAAAA;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pc_load_segment(c.path.c_str(), c.offset, c.guest, c.length, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    if (c.length <= 4) continue;  // a short read may have copied what it got
    EXPECT_EQ(*guest_ptr<volatile uint32_t>(kseg0_alias(c.guest)), 0xAAAAAAAAu);
  }
  std::remove(path.c_str());
}

// Passes only in a process where initialisation has not already succeeded.
TEST(PcLoadSegment, BeforeInitIsRefused) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(pc_load_segment("/dev/null", 0, 0x80000000, 4, 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pc_guestmem] load before init\n");
}

}  // namespace
