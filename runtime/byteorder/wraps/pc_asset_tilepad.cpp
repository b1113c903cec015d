/*
 * Gives the tiles of a picture cut into a grid larger, padded texel buffers, and fills their
 * borders from neighbouring tiles as each one is decoded. Registration rewrites the guest texture
 * records and remembers the grid in a fixed table; the decode finds its grid by tile size and
 * destination address, so a tile must be registered first. Decoded texels collect in a host-side
 * picture, from which padded tiles are rebuilt.
 */
#include <cstring>
#include <mutex>
#include <vector>

#include "pc_asset_endian.h"
#include "pc_asset_links.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

uint32_t g_tilepad_build_owner = 0;

namespace {

struct Grid {
  bool used;
  uint32_t columns, rows, w, h, padded_w, padded_h;
  std::vector<uint16_t> picture;  // columns*w x rows*h texels, row major
  uint16_t ids[PC_TILEPAD_MAX_TILES];
  // Guest addresses of the tiles' buffers as read at registration; the decode matches its
  // destination against them.
  uint32_t texels[PC_TILEPAD_MAX_TILES];
  // Marks which tiles of the picture hold texels that may be used for borders.
  bool decoded[PC_TILEPAD_MAX_TILES];
};

Grid g_grids[PC_TILEPAD_SLOTS];
uint32_t g_round_robin = 0;
std::mutex g_tilepad_mu;

uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
uint16_t ld16(uint32_t a) { return *guest_ptr<uint16_t>(a); }

// Each texmat entry is 4 bytes with the record number in its second halfword: id 5 reads it at
// texmat + 22.
uint32_t record_of(uint32_t texmat, uint32_t records, uint16_t id) {
  return records + TEXREC_BYTES * ld16(texmat + 4u * id + 2);
}

bool padded_to(uint32_t rec, uint32_t pw, uint32_t ph) {
  const uint8_t* r = guest_ptr<uint8_t>(rec);
  return (ld(rec) & TEXREC_PADDED_BIT) && r[TEXREC_PADDED_W] == pw && r[TEXREC_PADDED_H] == ph;
}

bool tile_decoded(const void* user, uint32_t col, uint32_t row) {
  const Grid* g = static_cast<const Grid*>(user);
  return g->decoded[row * g->columns + col];
}

}  // namespace

extern "C" uint32_t tilepad_upgrade_and_register_grid(uint32_t ids, uint32_t columns, uint32_t rows, uint32_t w,
                                                      uint32_t h, uint32_t padded_w, uint32_t padded_h) {
  const uint32_t tiles = columns * rows;
  // The record keeps each padded dimension in one byte, hence the limit of 255.
  if (tiles == 0 || tiles > PC_TILEPAD_MAX_TILES || padded_w > 255 || padded_h > 255) return 0;
  const uint32_t texmat = pc_asset_link_texmat_table ? pc_asset_link_texmat_table() : 0;
  const uint32_t records = pc_asset_link_tex_records ? pc_asset_link_tex_records() : 0;
  if (!texmat || !records || !pc_asset_guest_range_ok(ids, 2ull * tiles)) return 0;
  // This pass checks every record before the next one changes any, so a refused grid leaves them
  // as they were. An id listed twice is counted twice but upgraded once, which only makes the
  // block larger than needed.
  uint32_t to_pad = 0;
  for (uint32_t i = 0; i < tiles; ++i) {
    const uint32_t rec = record_of(texmat, records, ld16(ids + 2 * i));
    if (!pc_asset_guest_range_ok(rec, TEXREC_BYTES) || (ld(rec) & 7) != TEXREC_KIND_TILE) return 0;
    if (!padded_to(rec, padded_w, padded_h)) ++to_pad;
  }
  if (to_pad) {
    // Slices are rounded up to 16 bytes: 10 x 10 texels take 200 bytes and get 208. The 16 spare
    // bytes in the block leave room to align its start.
    const uint32_t slice = (padded_w * padded_h * 2 + 15) & ~15u;
    const uint32_t block = heap_alloc(to_pad * slice + 16, 0);
    if (!block) return 0;
    std::memset(guest_ptr<void>(block), 0, to_pad * slice + 16);
    uint32_t next = (block + 15) & ~15u;
    for (uint32_t i = 0; i < tiles; ++i) {
      const uint32_t rec = record_of(texmat, records, ld16(ids + 2 * i));
      if (padded_to(rec, padded_w, padded_h)) continue;
      pc_hle_guest_store32(rec, ld(rec) | TEXREC_PADDED_BIT);
      guest_ptr<uint8_t>(rec)[TEXREC_PADDED_W] = uint8_t(padded_w);
      guest_ptr<uint8_t>(rec)[TEXREC_PADDED_H] = uint8_t(padded_h);
      pc_hle_guest_store32(rec + TEXREC_TEXELS, next);
      next += slice;
    }
  }
  std::lock_guard<std::mutex> lock(g_tilepad_mu);
  const uint32_t first = ld(record_of(texmat, records, ld16(ids)) + TEXREC_TEXELS);
  Grid* slot = nullptr;
  for (Grid& g : g_grids) {
    if (g.used && g.texels[0] == first && g.columns == columns && g.rows == rows && g.w == w && g.h == h) return 1;
    // A free slot is only noted, since a later slot may already hold this grid.
    if (!g.used && !slot) slot = &g;
  }
  // With the table full, slots are reused in turn; tiles of the replaced grid no longer match in
  // the decode.
  if (!slot) slot = &g_grids[g_round_robin++ % PC_TILEPAD_SLOTS];
  slot->used = true;
  slot->columns = columns, slot->rows = rows, slot->w = w, slot->h = h;
  slot->padded_w = padded_w, slot->padded_h = padded_h;
  slot->picture.assign(size_t(columns) * w * rows * h, 0);
  for (uint32_t i = 0; i < tiles; ++i) {
    slot->ids[i] = ld16(ids + 2 * i);
    slot->texels[i] = ld(record_of(texmat, records, slot->ids[i]) + TEXREC_TEXELS);
    slot->decoded[i] = false;
  }
  return 1;
}

// True means the decoder ran and *result holds its answer, even a failure; false means nothing was
// decoded and *result is untouched.
bool pc_asset_tilepad_decode(uint32_t context, uint32_t dst, int32_t interleaved, int32_t* result) {
  const uint8_t* c = guest_ptr<const uint8_t>(context);
  const uint32_t w = c[0], h = c[1];
  if (c[3] != TEXREC_KIND_TILE || w * h > PC_TILEPAD_MAX_TEXELS) return false;
  std::unique_lock<std::mutex> lock(g_tilepad_mu);
  Grid* grid = nullptr;
  uint32_t index = 0;
  for (Grid& g : g_grids) {
    if (!g.used || g.w != w || g.h != h) continue;
    for (uint32_t i = 0; i < g.columns * g.rows; ++i)
      if (g.texels[i] == dst) grid = &g, index = i;
    if (grid) break;
  }
  if (!grid || !pc_asset_guest_range_ok(dst, 2ull * grid->padded_w * grid->padded_h)) return false;
  lock.unlock();  // the decode takes its time; the registry stays usable
  // The tile is decoded into the front of its own padded buffer, which is
  // larger, and rebuilt from the picture afterwards.
  *result = __real_jpeg_decode_tile(context, dst, interleaved);
  if (*result != 1) return true;
  // The tile is copied out because the rebuild overwrites the same buffer.
  std::vector<uint16_t> tile(guest_ptr<uint16_t>(dst), guest_ptr<uint16_t>(dst) + size_t(w) * h);
  // The picture keeps texels in the RDP's byte order, as they are rebuilt.
  pc_asset_swap_texels(tile.data(), tile.size());
  lock.lock();
  // Tile 0 counts as the start of a new picture, so texels of the previous one no longer serve as
  // borders.
  if (index == 0) std::fill(std::begin(grid->decoded), std::end(grid->decoded), false);
  const uint32_t col = index % grid->columns, row = index / grid->columns, pic_w = grid->columns * w;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Odd interleaved rows have their texel pairs exchanged (0 with 2, 1 with 3), and the
      // picture stores them in plain order. At width 6, texel 4 would map to 6, outside the row,
      // so it stays.
      const uint32_t from = (interleaved && (y & 1) && (x ^ 2) < w) ? (x ^ 2) : x;
      grid->picture[size_t(row * h + y) * pic_w + col * w + x] = tile[size_t(y) * w + from];
    }
  // Set before the loop, whose centre step rebuilds this tile too.
  grid->decoded[index] = true;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      // Signed, so that column 0 minus 1 gives -1 and is skipped instead of wrapping.
      const int64_t nc = int64_t(col) + dx, nr = int64_t(row) + dy;
      if (nc < 0 || nr < 0 || nc >= grid->columns || nr >= grid->rows) continue;
      const uint32_t n = uint32_t(nr) * grid->columns + uint32_t(nc);
      if (!grid->decoded[n] || !grid->texels[n]) continue;
      if (!pc_asset_guest_range_ok(grid->texels[n], 2ull * grid->padded_w * grid->padded_h)) continue;
      pc_asset_build_padded_tile(grid->picture.data(), grid->columns, grid->rows, w, h, uint32_t(nc), uint32_t(nr),
                                 grid->padded_w, grid->padded_h, tile_decoded, grid,
                                 guest_ptr<uint16_t>(grid->texels[n]));
    }
  return true;
}
