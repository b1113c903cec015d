// The EEPROM save area on the real runtime in fiber mode: the controller
// service running, the runtime's joybus service answering, and its
// eeprom.bin image file as the device. Set-up and format, slot writes and
// reads, saved images read back, corrupted areas, a missing EEPROM and a
// write the device cannot store.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "contsvc.h"
#include "game_console.h"
#include "heap.h"
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_token.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "save_area.h"

namespace fs = std::filesystem;

namespace {

// The three guest buffers sit at fixed addresses. A test may put up to 0x300 bytes at kSource
// before it runs into kDest.
constexpr uint32_t kConfig = 0x80300000u, kSource = 0x80300100u, kDest = 0x80300400u;
// A record is the payload plus an 8-byte head, so 64 bytes here. With the 8-byte header, four
// slots take 8 + 4 * 64 = 264 bytes of the 512-byte area.
constexpr uint32_t kPayload = 56, kSlots = 4, kRecord = kPayload + 8, kArea = 512;

// Codes the callback was asked about, in order. Tests compare the whole list, so an extra or
// missing question fails them too.
std::vector<int32_t> g_codes;
std::vector<int32_t> g_answers;  // answers in turn; 0 once they run out

}  // namespace

// Stands in for the front end that set-up consults. It has C linkage and is kept by the `used`
// attribute because run() joins it to the function table by its plain name, so renaming it means
// changing that string as well.
extern "C" __attribute__((used, noinline)) int32_t save_area_test_callback(int32_t code) {
  g_codes.push_back(code);
  if (g_answers.empty()) return 0;
  const int32_t a = g_answers.front();
  g_answers.erase(g_answers.begin());
  return a;
}

namespace {

// The inner call with Z_NULL yields zlib's starting value, which the outer call then carries over
// the bytes.
uint32_t adler_of(const void* p, size_t n) {
  return uint32_t(adler32(adler32(0, Z_NULL, 0), static_cast<const Bytef*>(p), uInt(n)));
}
// Words go in and out through memcpy, in host byte order and with no need for alignment; `at + 4`
// must stay inside the vector, as nothing checks it.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(&v[at], &x, 4); }
uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
  uint32_t x;
  std::memcpy(&x, &v[at], 4);
  return x;
}

// An area image built here from the stored format, independent of the code.
std::vector<uint8_t> area_image(uint32_t payload, uint32_t slots, const std::vector<std::vector<uint8_t>>& contents) {
  // Block 0 holds the header: a checksum word over the key, then the key itself. For 56-byte
  // payloads and 4 slots the key is 56 << 16 | 4 = 0x00380004.
  std::vector<uint8_t> img(512, 0);
  const uint32_t key = payload << 16 | slots;
  put32(img, 0, adler_of(&key, 4));
  put32(img, 4, key);
  for (uint32_t i = 0; i < slots; ++i) {
    // Slots without given contents, and the tail of short ones, count as zeros, but still get a
    // valid checksum, as a formatted slot does. Contents longer than the payload would overrun
    // this vector.
    std::vector<uint8_t> p(payload, 0);
    if (i < contents.size()) std::copy(contents[i].begin(), contents[i].end(), p.begin());
    // Records follow the header back to back. Slot 2 of the usual layout starts at 64 * 2 + 8 =
    // 136, with its checksum there, four zero bytes after it and the payload from 144.
    const size_t at = (payload + 8) * i + 8;
    put32(img, at, adler_of(p.data(), p.size()));
    std::copy(p.begin(), p.end(), img.begin() + long(at + 8));
  }
  return img;
}

// Neighbouring seeds give data that differs at each position, so a slot mixed up with another one
// shows. Values wrap modulo 256.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + 7 * i);
  return v;
}

// Each test picks a device with device(), writes the configuration block with config(), sets
// g_answers and then makes its guest calls inside run(). The environment has to be complete before
// run(), because the runtime takes the device's path and size from it.
class SaveArea : public ::testing::Test {
 protected:
  enum class Eeprom { fresh, image, missing, unwritable };
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "game_save_area_XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable string. A folder per test keeps
    // one test's image file from being seen by another.
    dir_ = mkdtemp(tmpl.data());
    setenv("QAVO_PC_CONFIG", "off", 1);
    unsetenv("QAVO_SAVES");
    setenv("QAVO_EEP_SIZE", "512", 1);
    setenv("QAVO_PAK_PATH", (dir_ / "pak.mpk").c_str(), 1);
    g_codes.clear();
    g_answers.clear();
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path eeprom_path() const { return dir_ / "eeprom.bin"; }
  // `fresh` creates no file and only names the path, so the device starts blank. The other kinds
  // prepare the file system first.
  void device(Eeprom kind, const std::vector<uint8_t>& image = {}) {
    fs::path path = eeprom_path();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // image before the runtime opens it.
    if (kind == Eeprom::image) std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                                            std::streamsize(image.size()));
    if (kind == Eeprom::missing) std::ofstream(path, std::ios::binary) << "not an EEPROM";  // wrong size: no device
    if (kind == Eeprom::unwritable) {
      std::ofstream(dir_ / "blocker") << 'x';
      path = dir_ / "blocker" / "eeprom.bin";  // its folder is a file: nothing can be stored
    }
    setenv("QAVO_EEPROM_PATH", path.c_str(), 1);
  }
  // Returns an empty vector when the file cannot be opened, so comparing it with an expected image
  // fails instead of crashing.
  std::vector<uint8_t> file() const {
    std::ifstream in(eeprom_path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void config(uint32_t area, uint32_t payload, uint16_t slots) {
    // The 0xEE fill gives the bytes not set below a recognisable non-zero value, so that set-up
    // cannot lean on them being zero.
    std::memset(guest_ptr<void>(kConfig), 0xEE, EEP_CONFIG_BYTES);
    pc_hle_guest_store32(kConfig + EEP_CONFIG_AREA, area);
    pc_hle_guest_store32(kConfig + EEP_CONFIG_PAYLOAD, payload);
    *guest_ptr<uint16_t>(kConfig + EEP_CONFIG_SLOTS) = slots;
  }
  // Runs `body` with the controller service started and past its own
  // serial start-up.
  void run(const std::function<void()>& body) {
    // The table is emptied, filled and then sorted before any guest code runs; a function joined
    // later would miss the sort.
    pc_fnptr_table_reset();
    const PcHostSymbols host = pc_loader_host_symbols();
    pc_fnptr_join(0x40010000u, "save_area_test_callback", host);
    pc_fnptr_join(0x40010100u, "post_to_event_service_queue_if_active", host);
    pc_fnptr_table_sort();
    // These bounds stay below 0x80300000, where the tests' own buffers begin, so the heap cannot
    // hand out memory that overlaps them.
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80200000u);
    __osTimerServicesInit();
    console_.run([&] {
      pad_gate_msgq_init();
      while (!pc_hle_guest_load32(SERVICE_WAKE_QUEUE + 16)) pc_hle_token_yield_for_event();
      // The body runs inside the console, so an ASSERT there would only leave the lambda. Tests
      // therefore mostly store results in locals and check them once run() has returned.
      body();
    }, 10, 3000);
  }
  // Guest code carries function addresses as 32-bit words, so the upper half of a 64-bit address
  // is dropped here.
  static uint32_t callback() { return uint32_t(uintptr_t(&save_area_test_callback)); }
  void source(const std::vector<uint8_t>& bytes) { std::memcpy(guest_ptr<void>(kSource), bytes.data(), bytes.size()); }
  std::vector<uint8_t> dest(size_t n) const { return {guest_ptr<uint8_t>(kDest), guest_ptr<uint8_t>(kDest) + n}; }

  fs::path dir_;
  static PcSvcHooks timer_hooks() {
    PcSvcHooks h{};
    h.timer_list_cell = uint32_t(uintptr_t(&__osTimerList));
    h.insert_timer = [](uint32_t t) { __osInsertTimer(t); };
    return h;
  }
  // Must stay declared before console_: members are initialised in declaration order, and console_
  // is handed the address of this one. Both exist before SetUp() changes the environment.
  PcSvcHooks hooks_ = timer_hooks();
  gametest::Console console_{&hooks_};
};

TEST_F(SaveArea, FreshDeviceIsFormattedThenWrittenAndReadBack) {
  device(Eeprom::fresh);
  config(kArea, kPayload, kSlots);
  g_answers = {EEP_ANSWER_FORMAT};
  int32_t ready = -1, again = -1, wrote = -1, read = -1, read_empty = -1;
  const std::vector<uint8_t> data = pattern(kPayload, 3);
  run([&] {
    ready = pak_workbuf_eeprom_format_verify(kConfig, callback());
    again = pak_workbuf_eeprom_format_verify(kConfig, callback());  // the fresh header is valid now
    source(data);
    // The default kind is looked up in EEP_DEFAULT_KIND at call time, so this reaches the EEPROM
    // only because set-up succeeded first.
    wrote = pak_workbuf_write_gated_dispatch(EEP_KIND_DEFAULT, 0, 2, 0, kSource, kPayload);
    // Fills 128 bytes to cover both reads: the second ends at 64 + 56 = 120. Neither the pattern
    // nor the zeros expected below can be left over from earlier.
    std::memset(guest_ptr<void>(kDest), 0xAA, 128);
    read = pak_workbuf_read_gated_dispatch(EEP_KIND_DEFAULT, 0, 2, kDest, kPayload);
    // Slot 3 was never written. It reads as good because the format gave its zero payload a
    // matching checksum.
    read_empty = pak_workbuf_read_gated_dispatch(EEP_KIND_EEPROM, 0, 3, kDest + 64, kPayload);
  });
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(again, 1);
  EXPECT_EQ(g_codes, std::vector<int32_t>{EEP_CODE_NO_AREA});  // asked once, on the blank device
  EXPECT_EQ(wrote, EEP_OK);
  EXPECT_EQ(read, EEP_OK);
  EXPECT_EQ(dest(kPayload), data);
  EXPECT_EQ(read_empty, EEP_OK);
  EXPECT_EQ(std::vector<uint8_t>(guest_ptr<uint8_t>(kDest + 64), guest_ptr<uint8_t>(kDest + 64 + kPayload)),
            std::vector<uint8_t>(kPayload, 0));
  // The stored format, byte for byte, in the runtime's image file.
  EXPECT_EQ(file(), area_image(kPayload, kSlots, {{}, {}, data}));
  EXPECT_EQ(*guest_ptr<uint8_t>(EEP_PRESENT), 1);
  EXPECT_EQ(pc_hle_guest_load32(EEP_DEFAULT_KIND), uint32_t(EEP_KIND_EEPROM));
}

TEST_F(SaveArea, SavedImageIsReadBackAndCorruptSlotsReadAsBad) {
  const std::vector<uint8_t> a = pattern(kPayload, 1), b = pattern(kPayload, 2);
  std::vector<uint8_t> img = area_image(kPayload, kSlots, {a, b, a});
  // Byte 8 + 64 + 8 + 5 = 85 of the image. Together with the next line this damages each side of
  // the checksum comparison once: the data in slot 1, the stored word in slot 2.
  img[8 + kRecord * 1 + 8 + 5] ^= 0x40;        // slot 1: a payload byte flipped
  put32(img, 8 + kRecord * 2, get32(img, 8 + kRecord * 2) + 1);  // slot 2: its checksum word
  device(Eeprom::image, img);
  config(kArea, kPayload, kSlots);
  int32_t ready = -1;
  std::vector<int32_t> reads;
  std::vector<std::vector<uint8_t>> got;
  run([&] {
    ready = pak_workbuf_eeprom_format_verify(kConfig, callback());
    for (int32_t slot = 0; slot < 3; ++slot) {
      // Refilled for each slot, otherwise slot 0's good data would still be there when the bad
      // slots are checked.
      std::memset(guest_ptr<void>(kDest), 0x5C, kPayload);
      reads.push_back(pak_workbuf_read_gated_dispatch(EEP_KIND_DEFAULT, 0, slot, kDest, kPayload));
      got.push_back(dest(kPayload));
    }
  });
  EXPECT_EQ(ready, 1);
  // A matching header is accepted without consulting the callback.
  EXPECT_TRUE(g_codes.empty());
  EXPECT_EQ(reads, (std::vector<int32_t>{EEP_OK, EEP_BAD_CHECKSUM, EEP_BAD_CHECKSUM}));
  EXPECT_EQ(got[0], a);
  EXPECT_EQ(got[1], std::vector<uint8_t>(kPayload, 0x5C));  // a bad slot leaves the destination alone
  EXPECT_EQ(got[2], std::vector<uint8_t>(kPayload, 0x5C));
  EXPECT_EQ(file(), img);  // reading changes nothing on the device
}

// The runtime reads its image file once per process, so each case is a
// test of its own.
struct MismatchCase {
  // Becomes part of the test's name, so it must be unique and hold only characters gtest accepts
  // there.
  const char* name;
  std::vector<uint8_t> image;
  uint32_t area;
  // What the callback replies, in turn; `ready` and `codes` are the set-up result and the
  // questions expected in return.
  std::vector<int32_t> answers;
  int32_t ready;
  std::vector<int32_t> codes;
  // Whether the image should end up as a blank area in the configured layout; if not, the file
  // must equal `image` unchanged.
  bool formatted;
};

std::vector<MismatchCase> mismatch_cases() {
  // A well-formed area whose checksum is right, but whose key says 48 bytes and 5 slots instead of
  // 56 and 4. Only the layout comparison can reject it.
  const std::vector<uint8_t> other_layout = area_image(48, 5, {pattern(48, 9)});
  std::vector<uint8_t> bad_checksum = area_image(kPayload, kSlots, {pattern(kPayload, 4)});
  // The opposite case: the key matches the configuration and only the checksum over it is wrong.
  bad_checksum[0] ^= 1;
  // In the last case the area is 4 * 64 + 7 = 263 bytes, one short of the 264 that header and
  // slots need. The format is agreed to, then turned down with a second code, and the device stays
  // as it was.
  return {
      {"LeftAlone", other_layout, kArea, {0}, 0, {EEP_CODE_NO_AREA}, false},
      {"RetriedThenFormatted", other_layout, kArea, {EEP_ANSWER_RETRY, EEP_ANSWER_FORMAT}, 1,
       {EEP_CODE_NO_AREA, EEP_CODE_NO_AREA}, true},
      {"DamagedHeaderChecksumFormatted", bad_checksum, kArea, {EEP_ANSWER_FORMAT}, 1, {EEP_CODE_NO_AREA}, true},
      {"AreaTooSmallForItsSlots", other_layout, kSlots * kRecord + 7, {EEP_ANSWER_FORMAT}, 0,
       {EEP_CODE_NO_AREA, EEP_CODE_TOO_SMALL}, false},
  };
}

class HeaderMismatch : public SaveArea, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(HeaderMismatch, FollowsTheFrontEndsAnswers) {
  const MismatchCase& c = GetParam();
  device(Eeprom::image, c.image);
  config(c.area, kPayload, kSlots);
  g_answers = c.answers;
  int32_t ready = -1;
  run([&] { ready = pak_workbuf_eeprom_format_verify(kConfig, callback()); });
  EXPECT_EQ(ready, c.ready);
  EXPECT_EQ(g_codes, c.codes);
  if (c.formatted) {
    // A blank area in the configured layout; the bytes past it keep what
    // the device held.
    const std::vector<uint8_t> blank = area_image(kPayload, kSlots, {});
    const std::vector<uint8_t> f = file();
    // Stops the test before the iterator arithmetic below, which reaches byte 264 and would run
    // off a shorter file.
    ASSERT_EQ(f.size(), 512u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 8 + kSlots * kRecord),
              std::vector<uint8_t>(blank.begin(), blank.begin() + 8 + kSlots * kRecord));
  } else {
    EXPECT_EQ(file(), c.image);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderMismatch, ::testing::ValuesIn(mismatch_cases()),
                         [](const ::testing::TestParamInfo<MismatchCase>& info) { return info.param.name; });

// With no EEPROM, slot calls of the default kind never reach the device code: dispatch() answers
// from the index alone. EEP_OK here therefore does not mean that data was stored or fetched.
TEST_F(SaveArea, NoEepromLeavesTheNoDeviceKind) {
  device(Eeprom::missing);
  config(kArea, kPayload, kSlots);
  int32_t ready = -1, wrote = -1, wrote_high = -1, read = -1, other_kind = -1;
  run([&] {
    ready = pak_workbuf_eeprom_format_verify(kConfig, callback());
    // Index 3 is the highest one accepted for this kind, and the next call's 4 is the first
    // refused.
    wrote = pak_workbuf_write_gated_dispatch(EEP_KIND_DEFAULT, 3, 0, 0, kSource, kPayload);
    wrote_high = pak_workbuf_write_gated_dispatch(EEP_KIND_DEFAULT, 4, 0, 0, kSource, kPayload);
    read = pak_workbuf_read_gated_dispatch(EEP_KIND_DEFAULT, 0, 0, kDest, kPayload);
    // 7 matches none of the known kinds, and since it is not the default kind it is not replaced
    // by the stored one.
    other_kind = pak_workbuf_read_gated_dispatch(7, 0, 0, kDest, kPayload);
  });
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(g_codes, std::vector<int32_t>{EEP_CODE_NO_AREA});
  EXPECT_EQ(pc_hle_guest_load32(EEP_DEFAULT_KIND), uint32_t(EEP_KIND_NONE));
  EXPECT_EQ(wrote, EEP_OK);
  EXPECT_EQ(wrote_high, EEP_BAD_INDEX);
  EXPECT_EQ(read, EEP_OK);
  EXPECT_EQ(other_kind, EEP_BAD_KIND);
}

TEST_F(SaveArea, WritesTheDeviceCannotStoreAreReportedAsFailures) {
  device(Eeprom::unwritable);
  config(kArea, kPayload, kSlots);
  g_answers = {EEP_ANSWER_FORMAT, EEP_ANSWER_RETRY, 0};
  int32_t ready = -1, wrote = -1;
  // Starts at a value that is neither 0 nor 1, so the check below proves the cell was really read.
  uint8_t present = 9;
  run([&] {
    ready = pak_workbuf_eeprom_format_verify(kConfig, callback());
    present = *guest_ptr<uint8_t>(EEP_PRESENT);
    source(pattern(kPayload, 6));
    // Names the EEPROM kind outright. The failed set-up leaves the default at the no-device kind,
    // which would answer EEP_OK for index 0 and hide the failure.
    wrote = pak_workbuf_write_gated_dispatch(EEP_KIND_EEPROM, 0, 1, 0, kSource, kPayload);
  });
  // The blank device asks for a format; its write fails, is retried once and
  // then given up.
  EXPECT_EQ(g_codes, (std::vector<int32_t>{EEP_CODE_NO_AREA, EEP_CODE_DEVICE, EEP_CODE_DEVICE}));
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(present, 0);
  EXPECT_EQ(pc_hle_guest_load32(EEP_DEFAULT_KIND), uint32_t(EEP_KIND_NONE));
  EXPECT_EQ(wrote, EEP_DEVICE_FAILED);  // never reported as saved
}

TEST_F(SaveArea, SlotCopiesStopAtThePayload) {
  device(Eeprom::fresh);
  config(kArea, kPayload, kSlots);
  g_answers = {EEP_ANSWER_FORMAT};
  // `big` is 96 bytes, 40 more than a slot holds, and `next` is a distinct pattern for the slot
  // behind it.
  const std::vector<uint8_t> big = pattern(kPayload + 40, 8), next = pattern(kPayload, 11);
  int32_t read_next = -1;
  std::vector<uint8_t> after(40);
  run([&] {
    pak_workbuf_eeprom_format_verify(kConfig, callback());
    source(next);
    // Slot 2 is filled before the oversized write to slot 1, so an overrun would damage its data
    // and show up in the last read.
    pak_workbuf_write_gated_dispatch(EEP_KIND_DEFAULT, 0, 2, 0, kSource, kPayload);
    source(big);
    pak_workbuf_write_gated_dispatch(EEP_KIND_DEFAULT, 0, 1, 0, kSource, uint32_t(big.size()));
    std::memset(guest_ptr<void>(kDest), 0x33, 200);
    // Asks for 200 bytes, but the copy is limited to min(200, 56) = 56, so the 0x33 fill must
    // survive from kDest + 56 on.
    pak_workbuf_read_gated_dispatch(EEP_KIND_DEFAULT, 0, 1, kDest, 200);
    std::memcpy(after.data(), guest_ptr<void>(kDest + kPayload), after.size());
    // Lands beyond the 200 filled bytes, leaving the first read's result intact for the checks
    // after run().
    read_next = pak_workbuf_read_gated_dispatch(EEP_KIND_DEFAULT, 0, 2, kDest + 256, kPayload);
  });
  EXPECT_EQ(dest(kPayload), std::vector<uint8_t>(big.begin(), big.begin() + kPayload));
  EXPECT_EQ(after, std::vector<uint8_t>(40, 0x33));  // nothing past the payload is copied out
  EXPECT_EQ(read_next, EEP_OK);                      // nor written into the next slot
  EXPECT_EQ(std::vector<uint8_t>(guest_ptr<uint8_t>(kDest + 256), guest_ptr<uint8_t>(kDest + 256 + kPayload)), next);
}

}  // namespace

namespace {

TEST_F(SaveArea, SlotsPastTheDeviceAndOversizedPayloadsAreRefused) {
  device(Eeprom::fresh);
  config(kArea, kPayload, kSlots);
  g_answers = {EEP_ANSWER_FORMAT};
  int32_t past_write = -1, past_read = -1, negative = -1, huge = -1;
  std::vector<uint8_t> before;
  run([&] {
    EXPECT_EQ(pak_workbuf_eeprom_format_verify(kConfig, callback()), 1);
    // Taken after the format, so any later change to the file must come from the calls that should
    // be refused.
    before = file();
    source(pattern(kPayload, 5));
    // Slot 40 starts at 64 * 40 / 8 + 1 = 321 and needs 8 blocks, far beyond the 64 of a 512-byte
    // device. Cut to 8 bits, the block number would be 65.
    past_write = pak_workbuf_write_gated_dispatch(EEP_KIND_EEPROM, 0, 40, 0, kSource, kPayload);  // block 321
    past_read = pak_workbuf_read_gated_dispatch(EEP_KIND_EEPROM, 0, 40, kDest, kPayload);
    negative = pak_workbuf_write_gated_dispatch(EEP_KIND_EEPROM, 0, -1, 0, kSource, kPayload);
    // Done last, since this set-up fails and clears the work buffer that the slot calls above
    // depend on. A payload of 0x200000 bytes fits neither the 512-byte area nor the upper 16 bits
    // of the header's key.
    config(kArea, 0x200000, kSlots);
    huge = pak_workbuf_eeprom_format_verify(kConfig, callback());
  });
  EXPECT_EQ(past_write, EEP_DEVICE_FAILED);
  EXPECT_EQ(past_read, EEP_DEVICE_FAILED);
  EXPECT_EQ(negative, EEP_DEVICE_FAILED);
  EXPECT_EQ(file(), before);  // nothing wrapped around onto another slot
  EXPECT_EQ(huge, 0);
  EXPECT_EQ(pc_hle_guest_load32(EEP_DEFAULT_KIND), uint32_t(EEP_KIND_NONE));
  EXPECT_EQ(pc_hle_guest_load32(EEP_WORKBUF), 0u);
}

}  // namespace

namespace {

// An area configured larger than the EEPROM that answers the probe: a slot
// that would run past the device's last block is refused (the block number
// would wrap onto the header), the slots inside it still work, and the
// format writes only what the device holds.
struct LargerAreaCase {
  const char* name;
  // Kept as text because it goes straight into the environment; the size check turns it back into
  // a number.
  const char* device_bytes;
  uint32_t last_slot_inside;  // the last slot whose record lies inside the device
};

class LargerArea : public SaveArea, public ::testing::WithParamInterface<LargerAreaCase> {};

TEST_P(LargerArea, SlotsPastTheProbedDeviceAreRefused) {
  const LargerAreaCase& c = GetParam();
  // Replaces the 512 that SetUp() put there, and so has to come before run().
  setenv("QAVO_EEP_SIZE", c.device_bytes, 1);
  device(Eeprom::fresh);
  // Sixty slots need 8 + 60 * 64 = 3848 bytes. That fits the configured 4096, so only the device's
  // own size, 512 or 2048, can limit the slots.
  config(4096, kPayload, 60);
  g_answers = {EEP_ANSWER_FORMAT};
  int32_t ready = -1, inside = -1, past = -1, read_inside = -1;
  std::vector<uint8_t> formatted;
  const std::vector<uint8_t> data = pattern(kPayload, 21);
  run([&] {
    ready = pak_workbuf_eeprom_format_verify(kConfig, callback());
    // Snapshot of the freshly formatted device, whose first 8 bytes are the reference for the
    // header check at the end.
    formatted = file();
    source(data);
    inside = pak_workbuf_write_gated_dispatch(EEP_KIND_EEPROM, 0, int32_t(c.last_slot_inside), 0, kSource, kPayload);
    // On the 2048-byte device this is slot 31: 249 + 8 = 257 exceeds 256 blocks, so it is refused.
    // Its last block, 256, would become 0 in 8 bits.
    past = pak_workbuf_write_gated_dispatch(EEP_KIND_EEPROM, 0, int32_t(c.last_slot_inside + 1), 0, kSource, kPayload);
    read_inside = pak_workbuf_read_gated_dispatch(EEP_KIND_EEPROM, 0, int32_t(c.last_slot_inside), kDest, kPayload);
  });
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(inside, EEP_OK);
  EXPECT_EQ(past, EEP_DEVICE_FAILED);
  EXPECT_EQ(read_inside, EEP_OK);
  EXPECT_EQ(dest(kPayload), data);
  const std::vector<uint8_t> f = file();
  ASSERT_EQ(f.size(), size_t(std::stoul(c.device_bytes)));
  // The header is still the fresh one: nothing wrapped onto block 0.
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 8), std::vector<uint8_t>(formatted.begin(), formatted.begin() + 8));
}

// The limits follow from first block + 8 <= device blocks. Slot 6 gives 49 + 8 = 57 of 64, and
// slot 30 gives 241 + 8 = 249 of 256.
INSTANTIATE_TEST_SUITE_P(Cases, LargerArea,
                         ::testing::Values(LargerAreaCase{"FourKilobit", "512", 6},  // slot 7 would take blocks 57 to 64
                                           LargerAreaCase{"SixteenKilobit", "2048", 30}),  // slot 31: 249 to 256
                         [](const ::testing::TestParamInfo<LargerAreaCase>& info) { return info.param.name; });

}  // namespace
