// The world-file probe over a synthetic cartridge on the real runtime: the
// level-data volume is mounted, the level's path formatted from the game's
// format text, its size looked up, and the volume unmounted again.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pc_asset_endian.h"
#include "cart_builder.h"
#include "drive_mount.h"
#include "flow.h"
#include "game_console.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "pc_run_state.h"
#include "pimgr.h"

namespace {

constexpr uint32_t kPiQueue = 0x80302000u;

void game_text(uint32_t at, const std::string& s) { std::memcpy(guest_ptr<char>(at), s.c_str(), s.size() + 1); }

class WorldProbe : public ::testing::Test {
 protected:
  static PcSvcHooks hooks() {
    PcSvcHooks h{};
    h.pi_event_queue = pimgr_event_queue();
    return h;
  }
  void SetUp() override {
    rom_ = rom_new(0x200000);
    CartVolume levels{"leveldata", false, {}};
    levels.files = {{"world/lv03.wld", cart_pattern_bytes(300, 1), CartStore::raw},
                    {"world/lv05.wld", cart_pattern_bytes(5000, 2), CartStore::zlib},
                    {"world/lv16.wld", cart_pattern_bytes(16, 3), CartStore::raw}};
    CartVolume other{"other", false, {{"world/lv00.wld", cart_pattern_bytes(8, 4), CartStore::raw}}};
    std::string error;
    ASSERT_TRUE(cart_place_volumes(&rom_, {other, levels}, &layout_, &error)) << error;
  }
  void run(const std::function<void()>& body) {
    g_rom_mmap = rom_.bytes.data();
    g_rom_size = rom_.bytes.size();
    pc_hle_guest_store32(OS_ROM_BASE_CELL, 0xB0000000u);
    pc_fnptr_table_reset();
    const PcHostSymbols host = pc_loader_host_symbols();
    pc_fnptr_join(0x40010000u, "__osPiRawStartDma", host);
    pc_fnptr_join(0x40010100u, "osEPiRawStartDma", host);
    pc_fnptr_table_sort();
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80300000u);
    game_text(FLOW_WORLD_PATH_FORMAT, "world/lv%02d.wld");
    console.run([&] {
      drive_dma_slots_init();
      osCreatePiManager(150, kPiQueue, kPiQueue + 24, 8);
      drive_volume_table_read();
      // The drive start's byte-order wrap converts the table it read.
      pc_asset_convert_volume_table(guest_ptr<uint8_t>(pc_hle_guest_load32(DRIVE_DIR_TABLE_BASE)),
                                    DRIVE_VOLUME_TABLE_BYTES);
      drive_mount_release(-1);
      body();
    });
  }
  RomImage rom_;
  CartLayout layout_;
  PcSvcHooks hooks_ = hooks();
  gametest::Console console{&hooks_};
};

TEST_F(WorldProbe, FindsTheFirstLevelWithAWorldFileOnTheLevelVolume) {
  game_text(FLOW_LEVEL_VOLUME_NAME, "leveldata");
  std::vector<uint32_t> sizes;
  int32_t first = -1;
  uint32_t free_before = 0, free_after = 0;
  run([&] {
    free_before = heap_free_cell_size_sum();
    for (int32_t n : {3, 4, 5, 16, 0}) sizes.push_back(drive_formatted_entry_size_lookup(n));
    first = drive_first_nonzero_formatted_entry_idx();
    free_after = heap_free_cell_size_sum();
    // Both mount slots are free again: two other volumes still mount.
    EXPECT_EQ(drive_mount_load(FLOW_LEVEL_VOLUME_NAME), 0);
    game_text(0x80301000u, "other");
    EXPECT_EQ(drive_mount_load(0x80301000u), 1);
  });
  // Level 0's file is on the other volume, which the probe never looks at.
  EXPECT_EQ(sizes, (std::vector<uint32_t>{300, 0, 5000, 16, 0}));
  EXPECT_EQ(first, 3);
  EXPECT_EQ(free_after, free_before);  // paths and directories all given back
  EXPECT_EQ(int32_t(pc_hle_guest_load32(DRIVE_ACTIVE_SLOT)), 0);
}

TEST_F(WorldProbe, AMissingVolumeOrAnOverlongFormatFindsNothing) {
  game_text(FLOW_LEVEL_VOLUME_NAME, "nosuch");
  int32_t first = -1;
  run([&] { first = drive_first_nonzero_formatted_entry_idx(); });
  EXPECT_EQ(first, 17);
  EXPECT_EQ(int32_t(pc_hle_guest_load32(DRIVE_ACTIVE_SLOT)), -1);

  // A format text with no terminator in its 24 bytes and a width far past any
  // path: the path is cut, never written past its buffer.
  game_text(FLOW_LEVEL_VOLUME_NAME, "leveldata");
  uint32_t size = 1;
  run([&] {
    std::memset(guest_ptr<char>(FLOW_WORLD_PATH_FORMAT), 'w', FLOW_TEXT_MAX + 8);
    std::memcpy(guest_ptr<char>(FLOW_WORLD_PATH_FORMAT), "%0900d", 6);
    size = drive_formatted_entry_size_lookup(3);
  });
  EXPECT_EQ(size, 0u);
}

}  // namespace
