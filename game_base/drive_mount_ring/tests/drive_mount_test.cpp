// Mounting and lookup over a synthetic cartridge on the real runtime in fiber
// mode: the volume table read by slot DMA, two mount slots, depth-first
// lookup with subtree skipping, the volume search, and refusals of bad
// volume headers and directories.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cart_builder.h"
#include "drive_mount.h"
#include "game_console.h"
#include "heap.h"
#include "osevent.h"
#include "pc_asset_endian.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "pc_run_state.h"
#include "pimgr.h"

namespace {

constexpr uint32_t kText = 0x80301000u, kPiQueue = 0x80302000u;
RomImage g_rom;
CartLayout g_layout;

uint32_t text(const std::string& s, uint32_t at = kText) {
  std::memcpy(guest_ptr<char>(at), s.c_str(), s.size() + 1);
  return at;
}

void put_be32(uint32_t rom_offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) g_rom.bytes[rom_offset + i] = uint8_t(v >> (24 - 8 * i));
}

std::vector<CartVolume> volumes() {
  CartVolume main{"main", false, {}};
  main.files = {
      {"skip/deep/a", cart_pattern_bytes(100, 1), CartStore::raw},
      {"skip/deep/b", cart_pattern_bytes(100, 2), CartStore::raw},
      {"skip/c", cart_pattern_bytes(10, 3), CartStore::raw},
      {"levels/one/map", cart_pattern_bytes(333, 4), CartStore::raw},
      {"levels/one/exactly16chars..", cart_pattern_bytes(16, 6), CartStore::raw_sized},
      {"big.z", cart_pattern_bytes(20000, 5), CartStore::zlib},
  };
  CartVolume other{"other", false, {{"font", cart_pattern_bytes(64, 10), CartStore::raw}}};
  return {main, other};
}

class Drive : public ::testing::Test {
 protected:
  static PcSvcHooks hooks() {
    PcSvcHooks h{};
    h.pi_event_queue = pimgr_event_queue();
    return h;
  }
  void SetUp() override {
    g_rom = rom_new(0x200000);
    std::string error;
    ASSERT_TRUE(cart_place_volumes(&g_rom, volumes(), &g_layout, &error)) << error;
  }
  // Runs `body` once the DMA slots, the PI manager and the volume table are up.
  void run(std::function<void()> body) {
    g_rom_mmap = g_rom.bytes.data();
    g_rom_size = g_rom.bytes.size();
    pc_hle_guest_store32(OS_ROM_BASE_CELL, 0xB0000000u);
    pc_fnptr_table_reset();
    const PcHostSymbols host = pc_loader_host_symbols();
    pc_fnptr_join(0x40010000u, "__osPiRawStartDma", host);
    pc_fnptr_join(0x40010100u, "osEPiRawStartDma", host);
    pc_fnptr_table_sort();
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80300000u);
    console.run([&] {
      drive_dma_slots_init();
      osCreatePiManager(150, kPiQueue, kPiQueue + 24, 8);
      drive_volume_table_read();
      // The drive start's byte-order wrap converts the table it read.
      pc_asset_convert_volume_table(guest_ptr<uint8_t>(pc_hle_guest_load32(DRIVE_DIR_TABLE_BASE)),
                                    DRIVE_VOLUME_TABLE_BYTES);
      body();
    });
  }
  PcSvcHooks hooks_ = hooks();
  gametest::Console console{&hooks_};
};

TEST_F(Drive, MountLookupAndSubtreeSkipping) {
  bool ran = false;
  run([&] {
    ran = true;
    EXPECT_EQ(drive_mount_load(text("main")), 0);
    EXPECT_EQ(drive_mount_load(text("other")), 1);
    EXPECT_EQ(drive_mount_load(text("main")), -1);  // both slots taken
    drive_mount_release(1);
    EXPECT_EQ(drive_mount_load(text("nosuch")), -1);
    EXPECT_EQ(drive_mount_load(text("mai")), -1);  // names match exactly
    EXPECT_EQ(drive_mount_load(text("other")), 1);
    EXPECT_EQ(pc_hle_guest_load32(pc_hle_guest_load32(DRIVE_DIR_TABLE_BASE) + 32 + DIRENT_HEADER_OFFSET),
              g_layout.volume_rom[1] - CART_DATA_BASE_ROM);
    const uint32_t dir0 = pc_hle_guest_load32(DRIVE_SLOT_ENTRIES + MOUNT_DIRECTORY);
    EXPECT_EQ(pc_hle_guest_load32(DRIVE_SLOT_ENTRIES + MOUNT_NODES), g_layout.node_count[0]);
    EXPECT_EQ(pc_hle_guest_load32(DRIVE_SLOT_ENTRIES + MOUNT_BASE), 0xB0000000u + g_layout.volume_rom[0]);
    auto node_index = [&](uint32_t node) { return node ? int((node - dir0) / 32) : -1; };
    // Depth-first: skip(0) deep(1) a(2) b(3) c(4) levels(5) one(6) map(7) 16(8) big(9) ...
    struct Case { const char* path; int node; };
    const Case cases[] = {{"levels/one/map", 7}, {"levels/one/exactly16chars..", 8}, {"skip/c", 4},
                          {"skip/deep/b", 3}, {"big.z", 9}, {"levels/one", -1}, {"levels", -1},
                          {"levels/one/nope", -1}, {"Big.z", -1}, {"big.z/more", 9}};
    for (const Case& c : cases) EXPECT_EQ(node_index(dir_tree_find_entry_by_name(0, text(c.path))), c.node) << c.path;
    EXPECT_EQ(drive_entry_stored_size(0, text("levels/one/exactly16chars..")), 16u);
    EXPECT_EQ(drive_entry_stored_size(0, text("big.z")), 20000u);
    EXPECT_EQ(drive_entry_stored_size(1, text("big.z")), 0u);
    // The volume search takes volume 0 first and writes back where it found a name.
    const uint32_t cell = kText + 0x100;
    pc_hle_guest_store32(cell, 0xFFFFFFFFu);
    EXPECT_EQ(node_index(find_drive_entry(cell, text("levels/one/map"))), 7);
    EXPECT_EQ(pc_hle_guest_load32(cell), 0u);
    pc_hle_guest_store32(cell, 0xFFFFFFFFu);
    EXPECT_NE(find_drive_entry(cell, text("font")), 0u);
    EXPECT_EQ(pc_hle_guest_load32(cell), 1u);
    // A current path is prefixed to every lookup.
    text("levels/one", DRIVE_SLOT_ENTRIES + MOUNT_PATH);
    EXPECT_EQ(node_index(dir_tree_find_entry_by_name(0, text("map"))), 7);
    *guest_ptr<char>(DRIVE_SLOT_ENTRIES + MOUNT_PATH) = 0;
    // A subtree size of 0, or larger than what remains, ends the lookup.
    uint16_t& skip_subtree = *guest_ptr<uint16_t>(dir0 + NODE_SUBTREE);
    skip_subtree = 0;
    EXPECT_EQ(dir_tree_find_entry_by_name(0, text("big.z")), 0u);
    skip_subtree = 0x7FE0;
    EXPECT_EQ(dir_tree_find_entry_by_name(0, text("big.z")), 0u);
    drive_mount_release(-1);
    EXPECT_EQ(dir_tree_find_entry_by_name(0, text("big.z")), 0u);
  });
  EXPECT_TRUE(ran);
}

TEST_F(Drive, BadVolumeHeadersAreRefused) {
  // Volume 0's header points its directory past the cartridge; volume 1's
  // directory size is 2 GiB.
  put_be32(g_layout.volume_rom[0], 0x00F00000u);
  put_be32(g_layout.volume_rom[1] + 4, 0xFFFFFFE0u);
  bool ran = false;
  run([&] {
    ran = true;
    EXPECT_EQ(drive_mount_load(text("main")), -1);
    EXPECT_EQ(drive_mount_load(text("other")), -1);
    EXPECT_EQ(guest_ptr<uint8_t>(DRIVE_SLOT_ENTRIES)[MOUNT_MOUNTED], 0);
  });
  EXPECT_TRUE(ran);
}

}  // namespace
