/*
 * Converts one thing record in place through fixed offsets from its start. The type byte at +4
 * picks the layout of the middle part, from +260 to +367, while the head and the tail are the same
 * for every type. Bytes between the listed fields are left as they lie.
 */
#include "pc_asset_rules.h"

// The stored thing record: a common head, a part chosen by the type byte
// (+4), and a common tail.
void pc_asset_thing_at(AssetBytes& b, size_t t) {
  b.s32(t);
  b.s16(t + 10), b.s16(t + 12), b.s16(t + 16);
  b.s32(t + 20);
  // Both ends count, so this is 27 words.
  b.s32_span(t + 36, t + 143);
  for (size_t o : {148, 152, 160, 164, 168, 176}) b.s32(t + o);
  for (size_t o : {180, 182, 188, 190}) b.s16(t + o);
  b.s32(t + 192);
  for (size_t o : {196, 198, 200}) b.s16(t + o);
  b.s32_span(t + 204, t + 259);
  // A single byte has no order, so it reads the same before and after the swaps. Types without a
  // case of their own take the default layout.
  switch (b.u8(t + 4)) {
    case 3:
      b.s32_span(t + 260, t + 295), b.s16(t + 296), b.s32_span(t + 300, t + 311);
      break;
    case 6:
      b.s16(t + 260), b.s16(t + 262), b.s32_span(t + 264, t + 331), b.s16_span(t + 332, t + 367);
      break;
    case 11:
      b.s32_span(t + 260, t + 287), b.s32_span(t + 292, t + 311);
      break;
    case 13:
      b.s32(t + 260), b.s32_span(t + 272, t + 311);
      break;
    default:
      b.s32_span(t + 260, t + 311), b.s16_span(t + 312, t + 319), b.s32_span(t + 320, t + 331);
      b.s16(t + 332), b.s16(t + 334), b.s32(t + 336), b.s16(t + 342), b.s32_span(t + 348, t + 367);
      break;
  }
  b.s32_span(t + 372, t + 491), b.s32(t + 500), b.s32(t + 504);
}
