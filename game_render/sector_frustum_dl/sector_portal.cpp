// The portal scan of a sector and the projection of a portal polygon.
#include <cstdio>

#include "dl_guest_span.h"
#include "pc_hle_os_guest.h"
#include "pc_rate_line.h"
#include "sector_frustum_dl.h"

namespace {

uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
uint16_t ld16(uint32_t a) { return *reinterpret_cast<volatile uint16_t*>(uintptr_t(a)); }
int16_t ldi16(uint32_t a) { return int16_t(ld16(a)); }
float ldf(uint32_t a) { return *reinterpret_cast<volatile float*>(uintptr_t(a)); }

// Adjoin walks and polygons come from level data; both are bounded.
constexpr uint32_t kMaxAdjoins = 64;  // one portal bit each
constexpr uint32_t kMaxPolygon = 64;
// Least depth that is projected; it keeps the division by z away from zero.
constexpr float kNear = 1e-5f;

// Level data names records, normals, cache entries and vertices by index: an
// index that leads outside guest memory ends the walk with a line.
bool in_guest(uint32_t a, uint32_t bytes) { return dl_guest_span_ok(a, bytes); }
// The result is false each time, which lets a caller report and leave in one statement.
bool refuse(const char* what, uint32_t index) {
  PC_RATE_LINE("[sector] %s %u lies outside guest memory; the walk stops\n", what, index);
  return false;
}

}  // namespace

extern "C" {

// Tests each adjoin of a sector, starting at `first`, against the camera's side of its plane.
// Every adjoin reached is passed to sector_queue_distance_relax, closed ones too, while the open,
// drawable ones also set a bit. A scan that stops early still stores the bits gathered so far.
void sector_portal_chain_build(uint32_t ctx, uint32_t first, uint32_t row, uint32_t entry) {
  const uint32_t words = ld(ctx + GEO_ADJOIN_WORDS), records = ld(ctx + GEO_ADJOIN_RECORDS);
  const uint32_t normals = ld(ctx + GEO_NORMALS), cache = ld(ctx + GEO_PLANE_CACHE);
  const uint32_t cam = ld(CAM_POSITION_PTR);
  uint64_t portals = 0;
  uint32_t i = 0;
  for (;; ++i) {
    if (i >= kMaxAdjoins) {
      PC_RATE_LINE("[sector] adjoins from %u run past %u without a last one; the scan stops\n", first,
                   kMaxAdjoins);
      break;
    }
    if (!in_guest(words + 4 * (first + i), 4)) {
      refuse("adjoin word", first + i);
      break;
    }
    const uint32_t w = ld(words + 4 * (first + i));
    const uint32_t target = (w >> 16) & 0xFFF;
    uint32_t open = 0;
    // `row` holds one bit per sector: sector 21 is bit 5 of byte 2. With `row` 0 every adjoin
    // counts as closed.
    const bool in_row = row && in_guest(row + (target >> 3), 1) &&
                        (*reinterpret_cast<volatile uint8_t*>(uintptr_t(row + (target >> 3))) >> (target & 7) & 1);
    if (in_row) {
      const uint32_t rec = records + 2 * (w & 0xFFFF);
      if (!in_guest(rec, 6)) {
        refuse("adjoin record", w & 0xFFFF);
        break;
      }
      const uint32_t normal = ld16(rec + 2);
      if (!in_guest(normals + 6 * normal, 6) || !in_guest(cache + 2 * normal, 2)) {
        refuse("normal", normal);
        break;
      }
      const int32_t distance = ldi16(rec + 4);
      int32_t v = ldi16(cache + 2 * normal);
      // Zero marks an entry not yet computed, so the cache must be cleared when the camera moves.
      // A product that truncates to 0 is simply computed again. For the normal (0, 16384, 0) and a
      // camera y of 2.5, v is 16384 * 2.5 / 32 = 1280.
      if (v == 0) {
        const uint32_t n = normals + 6 * normal;
        v = int32_t((float(ldi16(n)) * ldf(cam) + float(ldi16(n + 2)) * ldf(cam + 4) + float(ldi16(n + 4)) * ldf(cam + 8)) *
                    0.03125f);
        pc_hle_guest_store16(cache + 2 * normal, uint16_t(v));
      }
      // The two cases are exact opposites. With distance and v both 1280, a reversed adjoin is
      // open and a plain one is closed.
      open = (w & ADJ_REVERSED) ? distance >= v : distance < v;
      // The bit is the adjoin's position within this sector's run, not its index in the level. A
      // skipped adjoin gets no bit but is still relaxed as open.
      if (open && !(w & ADJ_SKIP)) portals |= 1ull << i;
    }
    sector_queue_distance_relax(target, entry, open);
    if (w & ADJ_LAST) break;
  }
  // The camera's sector (slot 64) has no row in the tables.
  const uint32_t slot = entry & 0x7F;
  // Seven bits of the entry are kept so that 64 does not fold onto slot 0. The table has 64
  // entries, so slot 64 must not be written there.
  if (slot < SQ_SLOTS)
    *reinterpret_cast<uint64_t*>(uintptr_t(SQ_PORTALS + 8 * slot)) = portals;
  else
    g_sector_camera_portal_bits = portals;
}

// Moves the polygon into view space, cuts it at the near depth and bounds its projection. `m`
// holds the rotation in its first nine floats and the translation in the last three. `out` is
// written only when the result is 1, and is not clamped to the screen.
int32_t sector_portal_in_frustum(uint32_t vertices, const float* m, uint32_t record, float out[4]) {
  const float cot = ldf(CAM_COT_HALF_FOV), aspect = ldf(CAM_ASPECT_SCALE);
  float vx[kMaxPolygon], vy[kMaxPolygon], vz[kMaxPolygon];
  uint32_t n = 0;
  for (uint32_t at = record + 6;; at += 2) {
    if (!in_guest(at, 2)) return refuse("polygon entry", n), 0;
    const uint32_t index = ld16(at);
    // Tested after the entry is read but before it is stored, so a polygon of exactly 64 vertices
    // passes without a line.
    if (n == kMaxPolygon) {
      PC_RATE_LINE("[sector] portal polygon at 0x%08x has more than %u vertices; the rest are ignored\n",
                   record, kMaxPolygon);
      break;
    }
    const uint32_t v = vertices + 6 * (index & 0x7FFF);
    if (!in_guest(v, 6)) return refuse("vertex", index & 0x7FFF), 0;
    // Coordinates have 8 fraction bits: 384 becomes 1.5.
    const float px = float(ldi16(v)) / 256.0f, py = float(ldi16(v + 2)) / 256.0f, pz = float(ldi16(v + 4)) / 256.0f;
    vx[n] = m[0] * px + m[1] * py + m[2] * pz + m[9];
    vy[n] = m[3] * px + m[4] * py + m[5] * pz + m[10];
    vz[n] = m[6] * px + m[7] * py + m[8] * pz + m[11];
    ++n;
    if (index & 0x8000) break;
  }
  // The rectangle starts inverted, so a polygon wholly behind the near depth leaves it unchanged
  // and fails the screen test below.
  float min_x = 1, max_x = -1, min_y = 1, max_y = -1;
  auto grow = [&](float x, float y, float z) {
    const float X = x * (cot / z) * aspect, Y = y * cot / z;
    min_x = X < min_x ? X : min_x;
    max_x = X > max_x ? X : max_x;
    min_y = Y < min_y ? Y : min_y;
    max_y = Y > max_y ? Y : max_y;
  };
  for (uint32_t i = 0; i < n; ++i) {
    // The first vertex is paired with the last, which closes the polygon.
    const uint32_t p = i ? i - 1 : n - 1;
    if (vz[i] > kNear) grow(vx[i], vy[i], vz[i]);
    if (n > 1 && (vz[p] > kNear) != (vz[i] > kNear)) {
      // The edge crosses the near depth, so the crossing point stands in for the hidden end.
      // Depths of -1 and 1 give a t just above 0.5.
      const float t = (kNear - vz[p]) / (vz[i] - vz[p]);
      grow(vx[p] + (vx[i] - vx[p]) * t, vy[p] + (vy[i] - vy[p]) * t, kNear);
    }
  }
  // A rectangle that only touches the screen's edge counts as outside.
  if (max_y <= -1 || min_y >= 1 || max_x <= -1 || min_x >= 1) return 0;
  out[0] = min_x, out[1] = max_x, out[2] = min_y, out[3] = max_y;
  return 1;
}
}
