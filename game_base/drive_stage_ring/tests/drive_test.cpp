// The drive task on the real runtime in fiber mode over a synthetic
// cartridge: handles, raw and compressed reads byte-exact against the
// source with many requests in flight, the relay ring, the named load, and
// the refusals of bad cartridge data and bad reads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cart_builder.h"
#include "drive_stage.h"
#include "engine_task.h"
#include "game_console.h"
#include "heap.h"
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "pc_run_state.h"
#include "pimgr.h"

namespace {

// Set by run before the client task starts; drive_test_client_entry calls it from inside that
// task.
std::function<void()> g_client_body;
// These areas start where the heap set up in use_rom ends, at 0x80300000, so heap blocks and test
// buffers do not overlap.
constexpr uint32_t kDoneQueue = 0x80300000u, kText = 0x80301000u, kDest = 0x80400000u, kReplies = 0x80302000u;
RomImage g_rom;
CartLayout g_layout;

// Without an address each call overwrites the string before it. That works because an open looks
// the name up before it returns.
uint32_t text(const std::string& s, uint32_t at = kText) {
  std::memcpy(guest_ptr<char>(at), s.c_str(), s.size() + 1);
  return at;
}

}  // namespace

// Runs the current test body as an engine task and then reports on the done queue. It has external
// linkage and is kept by the attribute because use_rom joins it to the function table by name.
extern "C" __attribute__((used, noinline)) void drive_test_client_entry(void*) {
  g_client_body();
  osSendMesg(kDoneQueue, 1, PC_OS_MESG_BLOCK);
  // Nothing here sends to this second queue, so the task parks and its entry does not return.
  for (;;) osRecvMesg(kDoneQueue + 0x40, 0, PC_OS_MESG_BLOCK);
}

namespace {

// 20000 bytes need several 4096-byte output windows; the odd 4097 below goes just one byte past a
// single window.
const std::vector<uint8_t> kBig = cart_pattern_bytes(20000, 5);
const std::vector<uint8_t> kOdd = cart_pattern_bytes(4097, 9);

// Builds the same contents on each call, since the patterns depend only on length and seed. Tests
// can therefore call it again to get the expected bytes.
std::vector<CartVolume> volumes() {
  CartVolume main{"main", false, {}};
  main.files = {
      {"skip/deep/a", cart_pattern_bytes(100, 1), CartStore::raw},
      {"skip/deep/b", cart_pattern_bytes(100, 2), CartStore::raw},
      {"skip/c", cart_pattern_bytes(10, 3), CartStore::raw},
      {"levels/one/map", cart_pattern_bytes(333, 4), CartStore::raw},
      {"levels/one/exactly16chars..", cart_pattern_bytes(16, 6), CartStore::raw_sized},
  };
  main.files.push_back({"big.z", kBig, CartStore::zlib});
  main.files.push_back({"odd.z", kOdd, CartStore::zlib});
  main.files.push_back({"bad.z", cart_pattern_bytes(5000, 7), CartStore::zlib});
  main.files.push_back({"short.z", cart_pattern_bytes(9000, 8), CartStore::zlib});
  // Kinds the asset byte order knows: words of 32 bits, of 16 bits.
  main.files.push_back({"level/l01/path", cart_pattern_bytes(64, 12), CartStore::zlib});
  main.files.push_back({"level/l01/pnts", cart_pattern_bytes(40, 13), CartStore::raw});
  main.files.push_back({"level/coll", cart_pattern_bytes(30, 14), CartStore::raw});
  CartVolume other{"other", false, {{"font", cart_pattern_bytes(64, 10), CartStore::raw},
                                    {"levels/one/map", cart_pattern_bytes(12, 11), CartStore::raw}}};
  return {main, other};
}

const CartPlaced& placed(const std::string& path) {
  for (const CartPlaced& p : g_layout.files)
    if (p.path == path) return p;
  // Records the failure and hands back the first file, so the caller still has a valid reference.
  ADD_FAILURE() << path;
  return g_layout.files[0];
}

// Writes the highest byte first: 0x7FFFFF00 is stored as 7F FF FF 00.
void put_be32(uint32_t rom_offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) g_rom.bytes[rom_offset + i] = uint8_t(v >> (24 - 8 * i));
}

class Drive : public ::testing::Test {
 protected:
  static PcSvcHooks hooks() {
    PcSvcHooks h{};
    h.pi_event_queue = pimgr_event_queue();
    h.timer_list_cell = uint32_t(uintptr_t(&__osTimerList));
    h.insert_timer = [](uint32_t t) { __osInsertTimer(t); };
    return h;
  }
  void SetUp() override {
    g_rom = rom_new(0x200000);
    std::string error;
    ASSERT_TRUE(cart_place_volumes(&g_rom, volumes(), &g_layout, &error)) << error;
    // The stored stream of bad.z is damaged past its header; short.z claims
    // only half its stored bytes.
    const CartPlaced& bad = placed("bad.z");
    // Changes 32 bytes from offset 8 on. The two-byte zlib header stays whole, so the stream
    // starts and the error shows up only while inflating.
    for (uint32_t i = 8; i < 40; ++i) g_rom.bytes[bad.data_rom + i] ^= 0x5A;
    put_be32(placed("short.z").node_rom + 8, placed("short.z").stored / 2);
  }
  // Points the runtime at the built image and sets up function table, heap, timers and task
  // roster. The image must be complete by then, damage included.
  void use_rom() {
    g_rom_mmap = g_rom.bytes.data();
    g_rom_size = g_rom.bytes.size();
    pc_hle_guest_store32(OS_ROM_BASE_CELL, 0xB0000000u);
    pc_fnptr_table_reset();
    const PcHostSymbols host = pc_loader_host_symbols();
    // Each name gets an address of its own, 0x100 apart and starting at 0x40010100, as the step is
    // added before the join.
    uint32_t at = 0x40010000u;
    for (const char* name : {"__osPiRawStartDma", "osEPiRawStartDma", "drive_task_ring_worker_loop",
                             "drive_result_relay_ring_daemon", "drive_test_client_entry"})
      pc_fnptr_join(at += 0x100, name, host);
    pc_fnptr_table_sort();
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80300000u);
    __osTimerServicesInit();
    engine_task_roster_and_id_counter_zero();
  }
  // Starts the drive and runs `body` as an engine task (requests need one).
  void run(std::function<void()> body) {
    // A failed ASSERT inside the body leaves only that function, so the client still sends its
    // done message and the wait below ends.
    use_rom();
    g_client_body = std::move(body);
    console.run([&] {
      // Both queues must exist before the client starts, since it uses them as soon as the body is
      // over. Each holds one message, stored 0x30 bytes after the queue.
      osCreateMesgQueue(kDoneQueue, kDoneQueue + 0x30, 1);
      osCreateMesgQueue(kDoneQueue + 0x40, kDoneQueue + 0x70, 1);
      // The drive is started before the client task, whose body posts requests to it.
      spawn_boot_asset_tasks();
      const uint32_t client = engine_task_alloc(16, 8192, 10, uint32_t(uintptr_t(&drive_test_client_entry)));
      ASSERT_NE(client, 0u);
      engine_task_start(client);
      // Holds the console function until the client has finished the body.
      osRecvMesg(kDoneQueue, 0, PC_OS_MESG_BLOCK);
    }, 5, 2000);
  }
  // Declared before the console, because members are built in this order and the console takes the
  // address of the hooks.
  PcSvcHooks hooks_ = hooks();
  gametest::Console console{&hooks_};
};

// Copies the bytes out of guest memory, so they can be compared after the run is over.
std::vector<uint8_t> at_dest(uint32_t dest, size_t n) {
  return std::vector<uint8_t>(guest_ptr<uint8_t>(dest), guest_ptr<uint8_t>(dest) + n);
}
// The caller keeps off + n within the source; there is no check here.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t off, size_t n) {
  return std::vector<uint8_t>(v.begin() + long(off), v.begin() + long(off + n));
}

TEST_F(Drive, RawAndCompressedReadsAreByteExact) {
  struct Read { const char* path; uint32_t offset, length; };
  // The raw cases cover even and odd lengths, odd offsets and a single byte. The compressed ones
  // read whole files, start past one full window (5000 is 4096 and 904), take the very last byte,
  // and end exactly at the file end (4000 + 97 = 4097).
  const Read reads[] = {
      {"levels/one/map", 0, 333}, {"levels/one/map", 5, 7}, {"levels/one/map", 100, 1}, {"levels/one/map", 0, 8},
      {"levels/one/exactly16chars..", 3, 13}, {"big.z", 0, 20000}, {"big.z", 5000, 4096}, {"big.z", 19999, 1},
      {"odd.z", 0, 4097}, {"odd.z", 4000, 97},
  };
  std::vector<std::vector<uint8_t>> got(std::size(reads));
  // 99 is not the expected 0, so a read that was never reached fails the check.
  std::vector<int32_t> results(std::size(reads), 99);
  run([&] {
    ASSERT_EQ(drive_mount_load(text("main")), 0);
    for (size_t i = 0; i < std::size(reads); ++i) {
      const int32_t h = drive_ring_post_open(0, 0, text(reads[i].path), 0);
      ASSERT_GE(h, 0) << reads[i].path;
      // Destinations are 65536 bytes apart, more than the longest read with its 16 guard bytes,
      // 20016.
      const uint32_t dest = kDest + 0x10000u * uint32_t(i);
      // Fills the destination and 16 bytes after it with a marker, so that both missing and
      // surplus writes show.
      std::memset(guest_ptr<void>(dest), 0xEE, reads[i].length + 16);
      results[i] = drive_ring_post_read(0, uint32_t(h), reads[i].offset, reads[i].length, dest);
      got[i] = at_dest(dest, reads[i].length + 16);
      drive_ring_post_close(uint32_t(h));
    }
  });
  const std::vector<CartVolume> vols = volumes();
  for (size_t i = 0; i < std::size(reads); ++i) {
    const std::vector<uint8_t>* source = nullptr;
    for (const CartFile& f : vols[0].files)
      if (f.path == reads[i].path) source = &f.data;
    ASSERT_TRUE(source);
    EXPECT_EQ(results[i], 0) << reads[i].path;
    std::vector<uint8_t> want = slice(*source, reads[i].offset, reads[i].length);
    want.insert(want.end(), 16, 0xEE);  // nothing written past the read
    EXPECT_EQ(got[i], want) << reads[i].path << " +" << reads[i].offset << " " << reads[i].length;
  }
}

// Posts more reads than the ring has packets, then fills the handle table, and last unmounts one
// volume while the other keeps an open handle.
TEST_F(Drive, ManyRequestsInFlightAndHandleLimits) {
  std::vector<int32_t> replies;
  bool big_ok = false, odd_ok = false, map_ok = true;
  int32_t seventeenth = 0, after_unmount = 0, other_handle_open = 0;
  run([&] {
    ASSERT_EQ(drive_mount_load(text("main")), 0);
    ASSERT_EQ(drive_mount_load(text("other")), 1);
    const uint32_t task = engine_task_self();
    const int32_t big = drive_ring_post_open(0, -1, text("big.z"), 0);
    const int32_t odd = drive_ring_post_open(0, -1, text("odd.z"), 0);
    // This path exists in both volumes. Slot -1 leaves the choice to the lookup, and the
    // comparison further down expects the 333-byte file of the first volume.
    const int32_t map = drive_ring_post_open(0, -1, text("levels/one/map"), 0);
    const int32_t font = drive_ring_post_open(0, 1, text("font"), 0);
    // Ten asynchronous reads: more than the ring holds, so posting waits for
    // room (the mailbox holds every answer until they are read).
    for (uint32_t i = 0; i < 10; ++i) {
      // Each read has its own 16-byte reply and 32768 bytes of destination, enough for the longest
      // read of 20000.
      const uint32_t reply = kReplies + 16 * i, dest = kDest + 0x8000u * i;
      const int32_t h = i == 0 ? big : i == 1 ? odd : map;
      // Reads 2 to 9 ask for 35 to 42 bytes, so odd and even raw lengths take turns.
      const uint32_t len = i == 0 ? 20000 : i == 1 ? 4097 : 33 + i;
      EXPECT_EQ(drive_ring_post_read(reply, uint32_t(h), 0, len, dest), 0);
    }
    for (int i = 0; i < 10; ++i) {
      // The wait returns the address of a reply buffer, whose result word is collected. All ten
      // are taken before the data is compared, so no read is still running then.
      const uint32_t p = drive_sync_wait_result(task);
      replies.push_back(int32_t(pc_hle_guest_load32(p + REPLY_RESULT)));
    }
    big_ok = at_dest(kDest, 20000) == kBig;
    odd_ok = at_dest(kDest + 0x8000, 4097) == kOdd;
    const std::vector<uint8_t> map_src = cart_pattern_bytes(333, 4);
    for (uint32_t i = 2; i < 10; ++i) map_ok = map_ok && at_dest(kDest + 0x8000u * i, 33 + i) == slice(map_src, 0, 33 + i);
    // Handles: four open; twelve more fill the table; the seventeenth is refused.
    for (int i = 0; i < 12; ++i) EXPECT_GE(drive_ring_post_open(0, 0, text("skip/c"), 0), 0);
    // Four handles and twelve more make sixteen, the whole table.
    seventeenth = drive_ring_post_open(0, 0, text("skip/c"), 0);
    // Unmounting volume 0 closes its handles, not volume 1's.
    drive_mount_release(0);
    // Looks straight at the open flag in the handle record, as the font file came from volume 1
    // and must survive the release of volume 0.
    other_handle_open = guest_ptr<uint8_t>(DRIVE_HANDLE_TABLE + HANDLE_BYTES * uint32_t(font))[HANDLE_OPEN];
    // The handle number is still in range, but its open flag is gone, so the read is refused
    // before any data moves.
    after_unmount = drive_ring_post_read(0, uint32_t(map), 0, 4, kDest);
  });
  EXPECT_EQ(replies, std::vector<int32_t>(10, 0));
  EXPECT_TRUE(big_ok);
  EXPECT_TRUE(odd_ok);
  EXPECT_TRUE(map_ok);
  EXPECT_EQ(seventeenth, DRIVE_NO_HANDLE);
  EXPECT_EQ(other_handle_open, 1);
  EXPECT_EQ(after_unmount, DRIVE_FAIL);
}

// Runs one read after another through different refusals in a single session. The good read at the
// end shows that no failure stops the drive or uses up what later requests need.
TEST_F(Drive, BadReadsAnswerFailure) {
  std::vector<int32_t> results;
  run([&] {
    ASSERT_EQ(drive_mount_load(text("main")), 0);
    const int32_t map = drive_ring_post_open(0, 0, text("levels/one/map"), 0);
    const int32_t bad = drive_ring_post_open(0, 0, text("bad.z"), 0);
    const int32_t shrt = drive_ring_post_open(0, 0, text("short.z"), 0);
    results.push_back(drive_ring_post_read(0, uint32_t(bad), 0, 5000, kDest));            // corrupt stream
    results.push_back(drive_ring_post_read(0, uint32_t(shrt), 0, 9000, kDest));           // truncated stream
    // 300 + 34 is 334, one byte more than the file has.
    results.push_back(drive_ring_post_read(0, uint32_t(map), 300, 34, kDest));            // past the file end
    results.push_back(drive_ring_post_read(0, uint32_t(map), 0xFFFFFFF0u, 0x20, kDest));  // wraps past 4 GiB
    // Only 16 bytes lie between this address and 0x80800000, far fewer than the 333 asked for.
    results.push_back(drive_ring_post_read(0, uint32_t(map), 0, 333, 0x807FFFF0u));       // past RAM
    // Only three files are open at this point, so the last handle of the table has not been given
    // out.
    results.push_back(drive_ring_post_read(0, 15, 0, 4, kDest));                          // a closed handle
    results.push_back(drive_ring_post_read(0, uint32_t(map), 0, 4, kDest));               // the drive goes on
  });
  EXPECT_EQ(results, (std::vector<int32_t>{DRIVE_FAIL, DRIVE_FAIL, DRIVE_FAIL, DRIVE_FAIL, DRIVE_FAIL, DRIVE_FAIL, 0}));
}

TEST_F(Drive, RelayRingNamedLoadsDirectReadsAndSmallChunks) {
  // The starting values differ from the expected ones, so a body that stops early cannot pass by
  // accident.
  uint32_t marker = 0, refused = 1, named = 0, missing = 1;
  int32_t direct = 1, chunked = 1;
  std::vector<uint8_t> relay_got, direct_got, chunked_got;
  run([&] {
    ASSERT_EQ(drive_mount_load(text("main")), 0);
    // Three relay items and their marker's message, in order.
    const uint32_t items = kReplies, queue = kReplies + 0x100;
    osCreateMesgQueue(queue, queue + 0x20, 1);
    const CartPlaced& map = placed("levels/one/map");
    for (uint32_t i = 0; i < 3; ++i) {
      // An item is 12 bytes: length, cartridge address, destination. The three cover adjoining
      // stretches of 100 bytes, so they can be compared as one block of 300.
      pc_hle_guest_store32(items + 12 * i, 100);
      pc_hle_guest_store32(items + 12 * i + 4, 0xB0000000u + map.data_rom + 100 * i);
      pc_hle_guest_store32(items + 12 * i + 8, kDest + 100 * i);
    }
    EXPECT_EQ(src_item_ring_enqueue_batch(items, 3, queue), 1u);
    EXPECT_EQ(src_item_ring_enqueue_batch(items, 255, queue), 0u);  // no room for that many
    refused = 0;
    uint64_t cell = 0;
    // The message comes after the three items, so the data is read from the destination only once
    // it has arrived.
    osRecvMesg(queue, uint32_t(uintptr_t(&cell)), PC_OS_MESG_BLOCK);
    marker = uint32_t(cell);
    relay_got = at_dest(kDest, 300);
    EXPECT_EQ(drive_dma_completion_release_cycle(), 0u);
    // A whole file by name on the active volume; a missing one gives 0.
    pc_hle_guest_store32(DRIVE_ACTIVE_SLOT, 0);
    named = res_load_by_name(text("big.z"));
    missing = res_load_by_name(text("nope"));
    // A direct block read, and reads in 48-byte chunks.
    const int32_t h = drive_ring_post_open(0, 0, text("levels/one/map"), 0);
    // Arguments are handle, file offset, length and destination, so this takes bytes 10 to 29 of
    // the file.
    direct = rom_block_read_wait(uint32_t(h), 10, 20, kDest + 0x1000);
    direct_got = at_dest(kDest + 0x1000, 20);
    // The call answers with the limit that was in force before. The 33 is rounded up to a multiple
    // of 16, which the last call of this body confirms by returning 48.
    EXPECT_EQ(set_drive_max_chunk_aligned16(33), uint32_t(DRIVE_DEFAULT_CHUNK));
    // An odd length from an odd offset: 330 bytes go by DMA, well over the 48-byte limit, and the
    // last one through the bounce buffer.
    chunked = drive_ring_post_read(0, uint32_t(h), 1, 331, kDest + 0x2000);
    chunked_got = at_dest(kDest + 0x2000, 331);
    EXPECT_EQ(set_drive_max_chunk_aligned16(0), 48u);
  });
  const std::vector<uint8_t> map_src = cart_pattern_bytes(333, 4);
  EXPECT_EQ(marker, 1u);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(relay_got, slice(map_src, 0, 300));
  ASSERT_NE(named, 0u);
  // The block holds the inflated file, so its full 20000 bytes are compared.
  EXPECT_EQ(at_dest(named, kBig.size()), kBig);
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(direct, 0);
  EXPECT_EQ(direct_got, slice(map_src, 10, 20));
  EXPECT_EQ(chunked, 0);
  EXPECT_EQ(chunked_got, slice(map_src, 1, 331));
}

// Big-endian words of a source, read as the host reads them after conversion.
uint32_t be32_at(const std::vector<uint8_t>& v, size_t o) {
  // The first byte becomes the highest: 12 34 56 78 gives 0x12345678.
  return uint32_t(v[o]) << 24 | uint32_t(v[o + 1]) << 16 | uint32_t(v[o + 2]) << 8 | v[o + 3];
}
uint16_t be16_at(const std::vector<uint8_t>& v, size_t o) { return uint16_t(v[o] << 8 | v[o + 1]); }

// Checks the byte order after a named load, a posted read and a direct block read. Files of a
// known kind must arrive as host-order words of their own width, and a file of no known kind must
// keep its bytes.
TEST_F(Drive, CartridgeDataIsConvertedToHostOrderAsItArrives) {
  uint32_t named = 0;
  std::vector<uint8_t> direct_got, block_got, unknown_got;
  run([&] {
    ASSERT_EQ(drive_mount_load(text("main")), 0);
    pc_hle_guest_store32(DRIVE_ACTIVE_SLOT, 0);
    // Whole by name: the reads inside the load are left alone, the file is
    // converted once.
    named = res_load_by_name(text("level/l01/path"));
    const int32_t h = drive_ring_post_open(0, 0, text("level/l01/pnts"), 0);
    // Starts at byte 2 of the file, so the conversion has to work on a part that begins after the
    // first 16-bit word.
    ASSERT_EQ(drive_ring_post_read(0, uint32_t(h), 2, 6, kDest), 0);
    direct_got = at_dest(kDest, 6);
    const int32_t c = drive_ring_post_open(0, 0, text("level/coll"), 0);
    // The same check for a direct block read, here of bytes 4 to 11.
    ASSERT_EQ(rom_block_read_wait(uint32_t(c), 4, 8, kDest + 0x100), 0);
    block_got = at_dest(kDest + 0x100, 8);
    const int32_t u = drive_ring_post_open(0, 0, text("skip/c"), 0);
    ASSERT_EQ(drive_ring_post_read(0, uint32_t(u), 0, 10, kDest + 0x200), 0);
    unknown_got = at_dest(kDest + 0x200, 10);
  });
  const std::vector<uint8_t> path = cart_pattern_bytes(64, 12), pnts = cart_pattern_bytes(40, 13),
                             coll = cart_pattern_bytes(30, 14);
  ASSERT_NE(named, 0u);
  // Loading a word from guest memory must give the value that the big-endian source bytes spell.
  for (uint32_t o = 0; o < 64; o += 4) EXPECT_EQ(pc_hle_guest_load32(named + o), be32_at(path, o)) << o;
  for (uint32_t o = 0; o < 6; o += 2) {
    uint16_t got;
    // Copied rather than cast, because the byte vector gives no promise of alignment or type for a
    // 16-bit read.
    std::memcpy(&got, direct_got.data() + o, 2);
    EXPECT_EQ(got, be16_at(pnts, 2 + o)) << o;
  }
  for (uint32_t o = 0; o < 8; o += 2) {
    uint16_t got;
    std::memcpy(&got, block_got.data() + o, 2);
    EXPECT_EQ(got, be16_at(coll, 4 + o)) << o;
  }
  EXPECT_EQ(unknown_got, cart_pattern_bytes(10, 3));  // no rule: left as it came
}

TEST_F(Drive, RequestsFromAThreadThatIsNoTaskAreRefused) {
  // Called directly instead of through run, which would put the body into an engine task and so
  // miss the case.
  use_rom();
  int32_t open = 0, read = 0;
  uint32_t free_after = 0;
  console.run([&] {
    spawn_boot_asset_tasks();
    osYieldThread();
    ASSERT_EQ(drive_mount_load(text("main")), 0);
    open = drive_ring_post_open(0, 0, text("levels/one/map"), 0);
    // No file is open, but the refusal comes earlier: post turns the request away before the drive
    // task looks at the handle.
    read = drive_ring_post_read(0, 0, 0, 4, kDest);
    // Both refused requests had taken a packet, so a lost one would leave fewer than 8.
    free_after = guest_ptr<uint8_t>(DRIVE_REQUEST_FREE)[0];
  }, 5, 100);
  EXPECT_EQ(open, DRIVE_FAIL);
  EXPECT_EQ(read, DRIVE_FAIL);
  EXPECT_EQ(free_after, 8u);  // the packets went back to the ring
}

TEST_F(Drive, FileDataPastTheCartridgeIsNotRead) {
  // Patched before the run, because the mount takes its directory from this image. The new data
  // offset lies far beyond the 0x200000-byte cartridge, so the read must fail on the range check
  // instead of starting a DMA.
  put_be32(placed("levels/one/map").node_rom, 0x7FFFFF00u);
  int32_t result = 0;
  run([&] {
    ASSERT_EQ(drive_mount_load(text("main")), 0);
    const int32_t map = drive_ring_post_open(0, 0, text("levels/one/map"), 0);
    result = drive_ring_post_read(0, uint32_t(map), 0, 333, kDest);
  });
  EXPECT_EQ(result, DRIVE_FAIL);
}

}  // namespace
