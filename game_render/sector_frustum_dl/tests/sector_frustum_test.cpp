// Sector queue slots, the choice of the next sector, the ordering steps for
// a small queue, the portal scan over a synthetic sector (including the
// camera's sector, which has no slot) and portal projection.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game_console.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "sector_frustum_dl.h"

namespace {

template <class T>
void put(uint32_t a, T v) {
  std::memcpy(guest_ptr<uint8_t>(a), &v, sizeof v);
}
template <class T>
T get(uint32_t a) {
  T v;
  std::memcpy(&v, guest_ptr<uint8_t>(a), sizeof v);
  return v;
}
uint64_t& mask() { return *guest_ptr<uint64_t>(SQ_SLOT_MASK); }
uint64_t& wait(uint32_t s) { return *guest_ptr<uint64_t>(SQ_WAIT + 8 * s); }
uint64_t& link(uint32_t s) { return *guest_ptr<uint64_t>(SQ_LINK + 8 * s); }
void entry(uint32_t i, uint32_t slot, uint32_t sector, float distance) {
  put<uint32_t>(SQ_ENTRIES + 4 * i, slot | sector << 16);
  put<float>(SQ_DISTANCE + 4 * slot, distance);
}
uint32_t me(uint32_t slot, uint32_t count, uint32_t sector) { return slot | count << 8 | sector << 16; }

class Sector : public ::testing::Test {
 protected:
  void SetUp() override {
    mask() = 0;
    for (uint32_t s = 0; s < SQ_SLOTS; ++s) wait(s) = link(s) = 0;
  }
  gametest::Console console;  // guest memory
};

TEST_F(Sector, SlotsAreTakenLowestFirstAndReleasedWithTheirWaits) {
  EXPECT_EQ(sector_queue_slot_remove(SQ_CAMERA_SLOT), 1u);  // nothing reached
  EXPECT_EQ(sector_queue_slot_alloc(), 0u);
  EXPECT_EQ(sector_queue_slot_alloc(), 1u);
  EXPECT_EQ(sector_queue_slot_remove(SQ_CAMERA_SLOT), 0u);
  wait(1) = 0b1;
  EXPECT_EQ(sector_queue_slot_remove(0), 0u);
  EXPECT_EQ(wait(1), 0u);  // nobody waits for a released slot
  EXPECT_EQ(sector_queue_slot_alloc(), 0u);
  EXPECT_EQ(sector_queue_slot_remove(0), 0u);
  EXPECT_EQ(sector_queue_slot_remove(1), 1u);  // the last one: empty, the mask is left
  EXPECT_EQ(mask(), 0b10u);
  mask() = ~0ull;
  EXPECT_EQ(sector_queue_slot_alloc(), SQ_SLOTS);
}

TEST_F(Sector, PickPrefersFreeThenFewestWaitsWithoutALinkedWait) {
  struct Case {
    std::vector<uint64_t> waits, links;
    uint32_t want;
  };
  const std::vector<Case> cases = {
      {{0b110, 0, 0b1}, {0, 0, 0}, 1},
      {{0b11, 0b1}, {0, 0b1}, 0},  // entry 1 waits on a slot it is linked to
      {{0b111, 0b1, 0b10}, {0b1, 0b1, 0b10}, 1},  // every one linked: the first with fewest
  };
  for (const Case& c : cases) {
    for (uint32_t i = 0; i < c.waits.size(); ++i) {
      entry(i, i, 10 + i, 0);
      wait(i) = c.waits[i];
      link(i) = c.links[i];
    }
    EXPECT_EQ(sector_queue_best_slot_pick(int32_t(c.waits.size())), c.want);
  }
  EXPECT_EQ(sector_queue_best_slot_pick(0), 0u);
}

TEST_F(Sector, OrderingStepsForOneSector) {
  // Queue: slot 0 sector 5 at distance 10, slot 1 sector 6 at 30; the new
  // sector 7 in slot 2 at distance 20.
  entry(0, 0, 5, 10);
  entry(1, 1, 6, 30);
  entry(2, 2, 7, 20);
  // An open portal to sector 5: it waits for us and we are linked; we are
  // nearer than sector 6, which waits for us too.
  EXPECT_EQ(sector_queue_distance_relax(5, me(2, 2, 7), 1), 0u);
  EXPECT_EQ(wait(0), 0b100u);
  EXPECT_EQ(link(0), 0b100u);
  EXPECT_EQ(wait(1), 0b100u);
  EXPECT_EQ(link(2), 0b1u);
  // A closed portal to sector 6: we wait for it instead.
  EXPECT_EQ(sector_queue_distance_relax(6, me(2, 2, 7), 0), 0b10u);
  EXPECT_EQ(wait(1), 0u);
  EXPECT_EQ(link(1), 0b100u);
  EXPECT_EQ(link(2), 0b11u);
  EXPECT_EQ(wait(0), 0b100u);  // linked: left as it was
  // Propagation without links breaks a mutual wait.
  wait(2) = 0b1;
  link(2) = 0;
  wait(0) = 0b100;
  link(0) = 0;
  sector_queue_link_propagate(7, 3, 2);
  EXPECT_EQ(wait(2), 0u);
  EXPECT_EQ(wait(0), 0u);
}

TEST_F(Sector, PortalScanOpensAdjoinsOnTheCamerasSide) {
  const uint32_t ctx = 0x80700000u, words = 0x80701000u, records = 0x80702000u, normals = 0x80703000u;
  const uint32_t cache = 0x80704000u, row = 0x80705000u, camera = 0x80706000u;
  std::memset(guest_ptr<uint8_t>(ctx), 0, 32);
  put<uint32_t>(ctx + GEO_ADJOIN_WORDS, words);
  put<uint32_t>(ctx + GEO_ADJOIN_RECORDS, records);
  put<uint32_t>(ctx + GEO_NORMALS, normals);
  put<uint32_t>(ctx + GEO_PLANE_CACHE, cache);
  std::memset(guest_ptr<uint8_t>(cache), 0, 16);
  std::memset(guest_ptr<uint8_t>(row), 0, 16);
  put<uint8_t>(row + 1, 0b110);  // sectors 9 and 10 are in the row
  // Normal 0 along x (2^14 = 1); the camera at x = 100: v = 16384 x 100 / 32.
  put<int16_t>(normals, 16384);
  put<int16_t>(normals + 2, 0);
  put<int16_t>(normals + 4, 0);
  put<float>(camera, 100), put<float>(camera + 4, 0), put<float>(camera + 8, 0);
  put<uint32_t>(CAM_POSITION_PTR, camera);
  // Records: [unused, normal 0, distance], one per adjoin.
  const int16_t distances[3] = {1000, 30000, 1000};
  for (int i = 0; i < 3; ++i) {
    put<uint16_t>(records + 8 * i + 2, 0);
    put<int16_t>(records + 8 * i + 4, distances[i]);
  }
  put<uint32_t>(words + 0, 0u | 9u << 16);                      // distance < v: open
  put<uint32_t>(words + 4, 4u | 10u << 16 | ADJ_REVERSED);      // reversed: open when distance >= v
  put<uint32_t>(words + 8, 8u | 11u << 16 | ADJ_LAST);          // sector 11 is not in the row
  entry(0, 0, 3, 0);
  sector_portal_chain_build(ctx, 0, row, me(0, 1, 3));
  EXPECT_EQ(get<uint64_t>(SQ_PORTALS), 0b11u);
  EXPECT_EQ(get<int16_t>(cache), int16_t(51200));  // low 16 bits of 51200 kept
  // The camera's sector has no slot: its bits go to their own cell and the
  // tables after slot 63 are left alone.
  put<uint64_t>(SQ_PORTALS + 8 * SQ_SLOTS, 0x5A5A5A5A5A5A5A5Aull);
  put<uint64_t>(SQ_WAIT + 8 * SQ_SLOTS, 0x5A5A5A5A5A5A5A5Aull);
  put<uint32_t>(words + 0, 0u | 9u << 16 | ADJ_SKIP);
  sector_portal_chain_build(ctx, 0, row, me(SQ_CAMERA_SLOT, 1, 3));
  EXPECT_EQ(g_sector_camera_portal_bits, 0b10u);  // the skipped adjoin draws nothing
  EXPECT_EQ(get<uint64_t>(SQ_PORTALS + 8 * SQ_SLOTS), 0x5A5A5A5A5A5A5A5Aull);
  EXPECT_EQ(get<uint64_t>(SQ_WAIT + 8 * SQ_SLOTS), 0x5A5A5A5A5A5A5A5Aull);
}

TEST_F(Sector, PortalProjection) {
  const uint32_t vertices = 0x80710000u, record = 0x80711000u;
  put<float>(CAM_COT_HALF_FOV, 1.0f);
  put<float>(CAM_ASPECT_SCALE, 1.0f);
  const float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  auto quad = [&](std::vector<std::vector<int16_t>> points) {
    for (uint32_t i = 0; i < points.size(); ++i)
      for (uint32_t j = 0; j < 3; ++j) put<int16_t>(vertices + 6 * i + 2 * j, int16_t(points[i][j] * 256));
    for (uint32_t i = 0; i < points.size(); ++i)
      put<uint16_t>(record + 6 + 2 * i, uint16_t(i | (i + 1 == points.size() ? 0x8000 : 0)));
  };
  float r[4];
  quad({{-1, -1, 10}, {1, -1, 10}, {1, 1, 10}, {-1, 1, 10}});
  ASSERT_EQ(sector_portal_in_frustum(vertices, view, record, r), 1);
  EXPECT_FLOAT_EQ(r[0], -0.1f);
  EXPECT_FLOAT_EQ(r[1], 0.1f);
  EXPECT_FLOAT_EQ(r[2], -0.1f);
  EXPECT_FLOAT_EQ(r[3], 0.1f);
  quad({{20, -1, 10}, {30, -1, 10}, {30, 1, 10}, {20, 1, 10}});
  EXPECT_EQ(sector_portal_in_frustum(vertices, view, record, r), 0);  // all right of the screen
  quad({{-1, -1, 10}, {1, -1, 10}, {1, 1, -5}, {-1, 1, -5}});
  ASSERT_EQ(sector_portal_in_frustum(vertices, view, record, r), 1);  // clipped at the near plane
  EXPECT_GT(r[3], 1.0f);
  quad({{-1, -1, -10}, {1, -1, -10}, {1, 1, -10}});
  EXPECT_EQ(sector_portal_in_frustum(vertices, view, record, r), 0);  // all behind
}

}  // namespace

namespace {

TEST_F(Sector, IndicesOutsideGuestMemoryStopTheWalks) {
  const uint32_t vertices = 0x807FFFF0u, record = 0x80711000u;
  put<float>(CAM_COT_HALF_FOV, 1.0f);
  put<float>(CAM_ASPECT_SCALE, 1.0f);
  const float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  put<uint16_t>(record + 6, 0x8000 | 100);  // vertex 100 of an array at the end of RDRAM
  float r[4];
  EXPECT_EQ(sector_portal_in_frustum(vertices, view, record, r), 0);
}

}  // namespace
