/*
 * Converts two kinds of model file in place from big-endian to host order. The first holds two
 * flat tables of fixed-size records. The second is a graph, walked from each object record through
 * node trees, part chains and mesh chains down to the mesh items, with one AssetOnce shared by all
 * the walkers of a file because links can meet at the same place. Links and counts are read before
 * the words that hold them are swapped, and that order must be kept.
 */
#include "pc_asset_rules.h"

// Offsets inside the model files count from the start of the file; an
// offset of 0 is no link.

void pc_asset_model_hmt(AssetBytes& b) {
  const uint16_t n = b.be16(0);
  const uint32_t table = b.be32(4);
  b.s16(0), b.s16(2), b.s32(4);
  for (size_t i = 0, e = 8; i < n && b.has(e, 2); ++i, e += 20) b.s16(e), b.s16(e + 2);
  // The second table has to lie past the 8-byte header, so a link of 0 to 7 ends the work with
  // only the header and the first table swapped.
  if (!table || table < 8 || !b.has(table, 4)) return;
  const uint16_t count = b.be16(table);
  b.s16(table), b.s16(table + 2);
  // Span ends are inclusive: r to r + 39 is ten words.
  for (size_t i = 0, r = table + 4; i < count && b.has(r, 4); ++i, r += 56)
    b.s32_span(r, r + 39), b.s16(r + 40), b.s16(r + 42), b.s32(r + 48);
}

namespace {

constexpr int kMaxDepth = 64;  // node trees deeper than this are not the game's

// Items of a mesh record: W0, W1, a u16, then coordinate runs at offsets
// the words give.
void mesh_items(AssetOnce& once, size_t list, uint32_t count) {
  if (!list || !once.enter(list)) return;
  AssetBytes& b = once.bytes();
  size_t it = list;
  for (uint32_t i = 0; i < count && b.has(it, 8); ++i) {
    const uint32_t w0 = b.be32(it), w1 = b.be32(it + 4);
    // Bits 24 to 29 of W1 give the size in words, so 0x06 there means 24 bytes.
    const size_t size = ((w1 >> 24) & 0x3F) * 4;
    // The fixed part takes ten bytes, and a size of 0 would never move the walk on.
    if (size <= 10) break;
    once.s32(it), once.s32(it + 4), once.s16(it + 8);
    // Values per run: with bit 0x800 a byte plus 2 (a byte of 5 gives 7), otherwise 4 or 3.
    const size_t c = (w0 & 0x800) ? 2 + b.u8(it + 10) : (w0 & 0x8) ? 4 : 3;
    const size_t t = (w1 >> 16) & 0xFC;
    // This run is swapped whole or not at all: t = 12 with c = 3 needs 18 bytes, so a size of at
    // least 20.
    if (t > 10 && t + 2 * c <= size)
      for (size_t k = 0; k < c; ++k) once.s16(it + t + 2 * k);
    if (w0 & 0x40) {
      const size_t v = (w1 >> 4) & 0xFC;
      // An offset equal to t names the run above, which must not be walked a second time.
      if (v > 10 && v != t) {
        // Bit 0x20 selects one value per corner, cut off at the end of the item; without it there
        // is a single value.
        if (w0 & 0x20) {
          for (size_t k = 0; k < c && v + 2 * k + 2 <= size; ++k) once.s16(it + v + 2 * k);
        } else if (v + 2 <= size) {
          once.s16(it + v);
        }
      }
    }
    if (w0 & 0x4) {
      const size_t w = (w1 & 0x3F) * 4;
      if (w > 10)
        for (size_t k = 0; k < 2 * c && w + 2 * k + 2 <= size; ++k) once.s16(it + w + 2 * k);
    }
    it += size;
  }
}

void mesh_chain(AssetOnce& once, size_t mesh) {
  AssetBytes& b = once.bytes();
  // The guard caps the chain at 4096 records, so a ring of links cannot hold the loop forever.
  for (int guard = 0; mesh && guard < 4096 && once.enter(mesh) && b.has(mesh, 16); ++guard) {
    const uint32_t next = b.be32(mesh), items = b.be32(mesh + 8), count = b.be32(mesh + 12);
    once.s32_span(mesh, mesh + 15);
    mesh_items(once, items, count);
    mesh = next;
  }
}

void part_chain(AssetOnce& once, size_t part) {
  AssetBytes& b = once.bytes();
  // The word just before the record is swapped too, so a link below 4 would wrap around to a huge
  // offset.
  for (int guard = 0; part >= 4 && guard < 4096 && once.enter(part) && b.has(part, 44); ++guard) {
    const uint32_t next = b.be32(part), mesh = b.be32(part + 32);
    once.s32(part - 4);
    once.s32_span(part, part + 19), once.s32(part + 24), once.s16(part + 30);
    once.s32(part + 32), once.s32(part + 36), once.s32(part + 40);
    mesh_chain(once, mesh);
    part = next;
  }
}

// Only a child link raises the depth, so the limit bounds the recursion while a long sibling list
// costs no stack.
void node_tree(AssetOnce& once, size_t node, int depth) {
  AssetBytes& b = once.bytes();
  // Siblings in a loop, children by recursion.
  for (int guard = 0; node && depth < kMaxDepth && guard < 4096 && once.enter(node) && b.has(node, 120); ++guard) {
    const uint32_t sibling = b.be32(node), child = b.be32(node + 4), part = b.be32(node + 12);
    once.s32_span(node, node + 119);
    part_chain(once, part);
    node_tree(once, child, depth + 1);
    node = sibling;
  }
}

void object_data(AssetOnce& once, size_t rec) {
  AssetBytes& b = once.bytes();
  const uint32_t tree = b.be32(rec), a4 = b.be32(rec + 4), a8 = b.be32(rec + 8), a28 = b.be32(rec + 28),
                 a32 = b.be32(rec + 32), a72 = b.be32(rec + 72);
  if (a4 && once.enter(a4)) {
    const uint16_t n = b.be16(a4);
    once.s16(a4), once.s16(a4 + 2);
    for (size_t i = 0; i < 2u * n; ++i) once.s32(a4 + 4 + 4 * i);
  }
  if (a8 && once.enter(a8)) {
    const uint16_t n = b.be16(a8);
    once.s16(a8), once.s16(a8 + 2);
    size_t o = a8 + 4;
    for (size_t l = 0; l < n && b.has(o, 4); ++l) {
      for (; b.has(o, 4); o += 4) {
        const uint32_t w = b.be32(o);
        once.s32(o);
        if (w == 0) {
          // The break skips the loop's own step, so the zero word is passed here; otherwise the
          // next list would start on it and end at once.
          o += 4;
          break;
        }
      }
    }
  }
  if (a28 && once.enter(a28))
    for (size_t e = a28; b.has(e, 4); e += 12) {
      const uint32_t first = b.be32(e);
      once.s32(e), once.s32(e + 4), once.s32(e + 8);
      if (first == 0) break;
    }
  if (a32) once.s32(a32);
  if (a72 && once.enter(a72)) once.s32_span(a72, a72 + 31);
  node_tree(once, tree, 0);
}

}  // namespace

void pc_asset_model_hob(AssetBytes& b) {
  AssetOnce once(b);
  const uint16_t n = b.be16(0);
  const uint32_t area = b.be32(4);
  once.s16(0), once.s16(2), once.s32(4);
  // The first record starts at 24 and takes 100 bytes, so the file needs at least 124.
  if (n > 0 && b.size() > 123)
    for (size_t i = 0, r = 24; i < n && b.has(r, 100); ++i, r += 116) {
      object_data(once, r);  // reads the record's links before they are swapped
      once.s32_span(r, r + 39), once.s16(r + 40), once.s16(r + 42), once.s32_span(r + 44, r + 99);
    }
  if (area > 7)
    for (size_t o = area; b.has(o, 2); o += 2) once.s16(o);
}
