/*
 * Writes the pool as one image: a 16-byte header of four offsets, then the chains of macros,
 * tables, keymaps and layers. Each chain is a run of sized entries closed by 0xFFFFFFFF, so an
 * empty one is just that mark. The header is first written as zeros, and each offset is filled in
 * when its chain begins.
 */
#include "soundproj.h"

namespace soundproj {

namespace {

// The two bits keep the id ranges apart: keymap 5 is stored as 0x4005 and layer 5 as 0x8005.
enum : uint32_t { kChainEnd = 0xFFFFFFFFu, kHeader = 8, kKeymapBit = 0x4000, kLayerBit = 0x8000 };

// One chain entry: its size, its id, then what `body` writes.
template <class Body>
void entry(Bytes& b, uint16_t id, Body body) {
  const size_t at = b.size();
  b.u32(0);
  b.u16(id);
  b.u16(0);
  body();
  b.align(4);
  // The size counts the 8-byte head and the padding: a 5-byte body gives 13, padded to 16.
  b.set_u32(at, uint32_t(b.size() - at));
}

}  // namespace

std::vector<uint8_t> write_pool(const Pool& pool, Order order) {
  Bytes b(order);
  b.zeros(16);
  b.set_u32(0, uint32_t(b.size()));
  for (const Macro& m : pool.macros)
    entry(b, m.id, [&] {
      for (const MacroCommand& c : m.commands) b.u32(c.w0), b.u32(c.w1);
    });
  b.u32(kChainEnd);

  b.set_u32(4, uint32_t(b.size()));
  for (const Table& t : pool.tables)
    entry(b, t.id, [&] {
      if (t.is_curve()) {
        b.bytes(t.curve);
        return;
      }
      // The envelope command exchanges the two bytes of each value it reads,
      // so each is stored with its bytes exchanged.
      for (uint16_t v : t.adsr) b.u16(uint16_t((v >> 8) | (v << 8)));
    });
  b.u32(kChainEnd);

  b.set_u32(8, uint32_t(b.size()));
  for (const Keymap& k : pool.keymaps)
    entry(b, uint16_t(k.id | kKeymapBit), [&] {
      for (const KeymapEntry& e : k.keys) {
        b.u16(e.object);
        b.u8(uint8_t(e.transpose));
        b.u8(e.pan);
        b.u16(uint16_t(e.priority));
        b.u16(0);
      }
    });
  b.u32(kChainEnd);

  b.set_u32(12, uint32_t(b.size()));
  for (const Layer& l : pool.layers)
    entry(b, uint16_t(l.id | kLayerBit), [&] {
      b.u32(uint32_t(l.records.size()));
      for (const LayerRecord& r : l.records) {
        b.u16(r.macro);
        b.u8(r.key_low);
        b.u8(r.key_high);
        b.u8(uint8_t(r.transpose));
        b.u8(r.volume);
        b.u16(uint16_t(r.priority));
        b.u8(r.pan);
        b.zeros(3);
      }
    });
  b.u32(kChainEnd);
  return b.take();
}

}  // namespace soundproj
