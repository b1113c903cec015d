// The decoder's mirror of the microcode's data memory: word writes (0xBC),
// loads from RDRAM or from an inline data stream (0x01), and what the
// microcode does with the loaded data (viewport, base and vertex-generation
// matrices, vertex transform, vertex colours and lights).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tessel_fixed_matrix.h"
#include "tessel_gbi_kqostra.h"
#include "tessel_kqostra_context.h"
#include "tessel_rdp.h"
#include "tessel_rsp.h"
#include "tessel_state.h"

namespace Tessel {
namespace GBI_KQOSTRA {

namespace {

// One below 8 MiB, and the range checks compare a block's end with it: a 64-byte matrix at
// 0x7FFFC0 ends at 0x800000 and is refused.
constexpr uint32_t kRDRAMLimit = 0x7FFFFF;
constexpr float kFogScale = 0.0038909912109375f;  // 255 / 65536

float4x4 fromFloats(const float f[16]) {
  float4x4 m;
  for (int i = 0; i < 16; i++) m[i / 4][i % 4] = f[i];
  return m;
}

// Vectors multiply as rows, so column 1 yields clip y. transformVertices negates y once more when
// it maps to the screen.
float4x4 flipClipY(const float4x4& m) {
  float4x4 r = m;
  for (int row = 0; row < 4; row++) r[row][1] = -r[row][1];
  return r;
}

// The fixed-point matrix at an RDRAM address (inside, checked by the caller).
float4x4 fixedMatrixAt(const State* state, uint32_t address) {
  FixedMatrix fixed;
  state->rdram().copyOut(address, &fixed, sizeof fixed, "ostra matrix");
  return fixed.toMatrix4x4();
}

// Copies n bytes from RDRAM to DMEM, both already bounded by the caller; the
// part outside the RDRAM view reads as zeros.
void copyToDMEM(const State* state, uint32_t dst, uint32_t src, uint32_t n) {
  if (n == 0) return;
  state->rdram().copyOut(src, ostraContext().dmem + dst, n, "ostra DMA");
}

// One stream piece: k bytes from RDRAM r to DMEM dst, cut at the DMEM end
// and at the end of the first 8 MiB.
void copyStreamPiece(const State* state, uint32_t dst, uint32_t r, int64_t k, const char* dstName,
                     const char* srcName, const char* negName) {
  // A rejected piece is reported and dropped without touching DMEM; the caller still advances its
  // stream position.
  if (k < 0) {
    guardDrop(negName, dst, uint32_t(k), r);
    return;
  }
  if (dst > 4095) {
    guardDrop(dstName, dst, uint32_t(k), r);
    return;
  }
  if (r > kRDRAMLimit - 1) {
    guardDrop(srcName, dst, uint32_t(k), r);
    return;
  }
  // With dst 0xFF0 and k 64, 16 bytes are left in DMEM. With r 0x7FFFF0 and 32 bytes wanted, the
  // next line cuts the copy to 15.
  uint64_t n = std::min<uint64_t>(uint64_t(k), 4096 - dst);
  if (r + n >= 0x800000) n = kRDRAMLimit - r;
  copyToDMEM(state, dst, r, uint32_t(n));
}

void nextStreamChunk(const State* state, uint32_t& r, uint32_t& b) {
  OstraContext& c = ostraContext();
  // The word at 0xFD8 links to the next chunk. That chunk's first word replaces the link, and its
  // 256 data bytes start after an 8-byte header.
  uint32_t chunk = c.dmemWord(0xFD8) & 0xFFFFFF;
  c.setDmemWord(0xFD8, read32RDRAM(state, chunk));
  b = 256;
  r = chunk + 8;
}

void loadViewport(State* state, uint32_t a) {
  if (a + 16 > kRDRAMLimit) return;
  int16_t h[8];
  for (int i = 0; i < 8; i++) h[i] = int16_t(state->rdram().read16(a + 2 * i, "ostra viewport"));
  RSP& rsp = state->rsp();
  interop::RSPViewport& vp = rsp.viewportStack[rsp.viewportStackSize - 1];
  // x and y carry two fraction bits, so a raw scale of 640 becomes 160. This overwrites the top of
  // the viewport stack, which must hold at least one entry.
  vp.scale = {h[0] / 4.0f, h[1] / 4.0f, h[2] / 1024.0f};
  vp.translate = {h[4] / 4.0f, h[5] / 4.0f, h[6] / 1024.0f};
  rsp.viewportChanged = true;
  OstraContext& c = ostraContext();
  for (int i = 0; i < 4; i++) c.setDmemWord(0x130 + 4 * i, uint32_t(uint16_t(h[2 * i])) << 16 | uint16_t(h[2 * i + 1]));
}

void loadBaseMatrix(State* state, uint32_t a) {
  if (a + 64 > kRDRAMLimit) return;
  OstraContext& c = ostraContext();
  RSP& rsp = state->rsp();
  const uint8_t load = uint8_t(rsp.loadMask), projection = uint8_t(rsp.projectionMask);
  // Tags are indexed by 64-byte slot: address 0x123440 uses slot 0x48D1.
  const OstraMatrixTag& tag = c.mtxTags[(a >> 6) & 0x1FFFF];
  const OstraCamera& camera = c.cams[tag.splitId & 0xFF];
  // Camera slots are reused every 256 sequence numbers, so the full number must match. Tag 0x105
  // looks in slot 5 and takes the plain path below if camera 0x205 has replaced it there.
  if (tag.hasSplit && camera.seq == tag.splitId) {
    // Matrices that share a camera load it once. The view is passed without the load bit, so it
    // combines with the projection passed just before and must follow it.
    if (!(c.curSplitActive && c.curSplitCamSlot == tag.splitId)) {
      tagProjectionGroup(state, camera.segment);
      rsp.matrixCommon(fromFloats(camera.proj), a, uint8_t(load | projection));
      rsp.matrixCommon(fromFloats(camera.view), a, projection);
      c.curSplitActive = true;
      c.curSplitCamSlot = tag.splitId;
    }
    c.curBaseMvpValid = false;
    c.curFoldedOff[0] = c.curFoldedOff[1] = c.curFoldedOff[2] = 0;
    uint16_t cached;
    // A world matrix already cached for this address and tag is reused. Otherwise the split matrix
    // is loaded as the model matrix and its address and id are left pending.
    if (cachedSplitWorldIndex(state, a, tag.id, &cached)) {
      useSplitMatrix(state, tag, a, cached);
      c.curPendingSplitId = 0;
      c.curPendingSplitPhys = 0;
    } else {
      tagModelGroup(state, tag.id);
      rsp.matrixCommon(fromFloats(tag.split), a, load);
      c.curPendingSplitPhys = a;
      c.curPendingSplitId = tag.id;
    }
    return;
  }
  // Leaving split mode loads an identity model matrix, because the base matrix below holds the
  // complete transform and an old model matrix would be applied on top of it.
  if (c.curSplitActive) {
    tagModelGroup(state, 0);
    rsp.matrixCommon(float4x4::identity(), 0, load);
    c.curSplitActive = false;
    c.curSplitCamSlot = 0;
    c.curPendingSplitId = 0;
    c.curPendingSplitPhys = 0;
  }
  c.curBaseMvp = flipClipY(fixedMatrixAt(state, a));
  c.curBaseMvpPhys = a;
  c.curBaseMvpValid = true;
  // The base was loaded without an offset, so zero here makes transformVertices fold in any
  // non-zero offset again.
  c.curFoldedOff[0] = c.curFoldedOff[1] = c.curFoldedOff[2] = 0;
  tagProjectionGroup(state, matrixTagId(a));
  rsp.matrixCommon(c.curBaseMvp, a, uint8_t(load | projection));
}

void loadVertexGenMatrix(State* state, uint32_t src) {
  OstraContext& c = ostraContext();
  FixedMatrix fixed;
  std::memcpy(&fixed, c.dmem + 0xE40, sizeof fixed);
  for (int i = 0; i < 16; i++) {
    // Joins the halves into 16.16 fixed point: integer 1 with fraction 0x8000 gives 0x00018000, or
    // 1.5. The index i ^ 1 swaps the halfwords of each pair.
    c.mtxStAdjust[i] = int32_t(uint32_t(uint16_t(fixed.integer[i ^ 1])) << 16 | fixed.fraction[i ^ 1]);
  }
  if (src + 64 <= kRDRAMLimit) {
    c.mtxVtxGen = flipClipY(fixedMatrixAt(state, src));
    c.mtxVtxGenAddr = src;
  }
}

void transformVertices(State* state, uint32_t w0, uint32_t dst, uint32_t count) {
  if (count == 0) return;
  OstraContext& c = ostraContext();
  RSP& rsp = state->rsp();
  const uint32_t n = std::min<uint32_t>(count, OstraContext::kVertexSlots);
  // DMEM words are in host order, so on a little-endian host x is the upper half of word 0x128, y
  // its lower half, and z the upper half of word 0x12C.
  const int16_t ox = c.dmemS16(0x12A), oy = c.dmemS16(0x128), oz = c.dmemS16(0x12E);
  if (!c.curSplitActive && c.curBaseMvpValid &&
      (c.curFoldedOff[0] != ox || c.curFoldedOff[1] != oy || c.curFoldedOff[2] != oz)) {
    c.curFoldedOff[0] = ox, c.curFoldedOff[1] = oy, c.curFoldedOff[2] = oz;
    // Folding starts from the unfolded base each time, so successive offsets replace one another
    // instead of adding up.
    float4x4 m = c.curBaseMvp;
    if (ox != 0 || oy != 0 || oz != 0) {
      for (int col = 0; col < 4; col++) m[3][col] += ox * m[0][col] + oy * m[1][col] + oz * m[2][col];
    }
    tagProjectionGroup(state, matrixTagId(c.curBaseMvpPhys));
    rsp.matrixCommon(m, c.curBaseMvpPhys, uint8_t(rsp.loadMask | rsp.projectionMask));
  }
  ensureTransformAndProjection(state);
  Workload& w = state->currentWorkload();
  const FixedRect& scissor = state->rdp().scissor();
  if (rsp.curPairProjectionIndex >= 0 && !scissor.isNull() && w.fbPairCount > 0) {
    FramebufferPair& pair = w.currentFramebufferPair();
    if (uint32_t(rsp.curPairProjectionIndex) < pair.projectionCount) {
      pair.projections[rsp.curPairProjectionIndex].scissorRect.merge(scissor);
    }
  }
  const bool indexed = (w0 >> 22) & 1;
  // The matrix and scissor work above is still done for this index position; only the vertex loop
  // is skipped.
  if (indexed && dst == 0xFFF) return;
  const interop::RSPViewport& vp = rsp.viewport();
  const float4x4& mvp = rsp.modelViewProjMatrix;
  for (uint32_t i = 0; i < n; i++) {
    int16_t x, y, z;
    if (indexed) {
      if (dst + 2 * i + 2 > 4096) break;
      // The DMEM list holds 16-bit indices into 6-byte positions in RDRAM, so index 10 reads 60
      // bytes past the base in word 0x154. A position out of range skips that vertex alone and
      // leaves its slot as it was.
      const uint32_t k = c.dmemU16((dst + 2 * i) & 0xFFE);
      const uint32_t record = (c.dmemWord(0x154) + 6 * k) & 0xFFFFFF;
      if (record + 6 > kRDRAMLimit) continue;
      x = int16_t(state->rdram().read16(record, "ostra position"));
      y = int16_t(state->rdram().read16(record + 2, "ostra position"));
      z = int16_t(state->rdram().read16(record + 4, "ostra position"));
    } else {
      if (dst + 8 * i + 6 > 4096) break;
      x = c.dmemS16(dst + 8 * i);
      y = c.dmemS16(dst + 8 * i + 2);
      z = c.dmemS16(dst + 8 * i + 4);
    }
    // The sum wraps at 16 bits before the offset is taken off again for the folded matrix to add
    // back. With x 32000 and ox 1000, the sum 33000 wraps to -32536 and p.x is -33536.
    const float3 p(float(int16_t(x + ox) - ox), float(int16_t(y + oy) - oy), float(int16_t(z + oz) - oz));
    OstraVertex& v = c.ostraVerts[i];
    v.position = p;
    v.viewProjIndex = rsp.curViewProjIndex;
    v.worldIndex = rsp.curWorldIndex;
    for (int col = 0; col < 4; col++) v.clip[col] = p.x * mvp[0][col] + p.y * mvp[1][col] + p.z * mvp[2][col] + mvp[3][col];
    // A tiny divisor replaces a zero w, so the screen position involves no division by zero.
    const float wc = v.clip.w == 0.0f ? 0.000001f : v.clip.w;
    v.screen = {v.clip.x / wc * vp.scale.x + vp.translate.x, -v.clip.y / wc * vp.scale.y + vp.translate.y,
                v.clip.z / wc * vp.scale.z + vp.translate.z};
    v.valid = true;
  }
}

uint8_t tintByte(uint32_t tint, int k) { return uint8_t(tint >> (24 - 8 * k)); }
uint8_t addClamped(uint32_t a, uint32_t b) { return uint8_t(std::min<uint32_t>(a + b, 255)); }

void vertexColours(uint32_t w0, uint32_t w1, uint32_t dst, uint32_t n) {
  OstraContext& c = ostraContext();
  const bool indexed = (w0 >> 22) & 1, wide = (w0 >> 23) & 1;
  if (wide && dst <= 0x587 && n > 0) {
    // Expansion stops before 0x588, where the light byte lies: dst 0x580 has room for two colours.
    const uint32_t m = std::min<uint32_t>(n, (0x588 - dst) / 4);
    // Works in place from the last vertex to the first. Going forward, writing vertex 1 at bytes 4
    // to 7 would destroy colours 2 and 3 before they were read.
    for (uint32_t i = m; i-- > 0;) {
      const uint16_t colour = c.dmemU16((dst + 2 * i) & 0xFFE);
      uint8_t* out = c.dmem + dst + 4 * i;
      // Splits 5-6-5 bits without filling the low ones, so 0xFFFF becomes F8 FC F8 with alpha FF.
      out[0] = uint8_t((colour >> 8) & 0xF8);
      out[1] = uint8_t((colour >> 3) & 0xFC);
      out[2] = uint8_t((colour << 3) & 0xFF);
      out[3] = 0xFF;
    }
  }
  auto source = [&](uint32_t i, int k) { return c.dmemByte(dst + 4 * i + uint32_t(k)); };
  // Even vertices take the tint at 0x158 and odd ones that at 0x15C.
  auto tint = [&](uint32_t i) { return c.dmemWord((i & 1) ? 0x15C : 0x158); };
  uint8_t* colours = c.dmem + 0xD40;  // 4 bytes per vertex, n <= 127 fits
  const uint8_t lightByte = c.dmemByte(0x588);
  // Unlit case: either flag gives source times tint. It returns before the multiplier is applied
  // and before the vertex mask at 0x5B0 is cleared.
  if (((w1 >> 31) & 1) || (lightByte & 0x80)) {
    for (uint32_t i = 0; i < n; i++) {
      for (int k = 0; k < 4; k++) colours[4 * i + k] = uint8_t(source(i, k) * tintByte(tint(i), k) >> 8);
    }
    return;
  }
  // Rounds the output up to 8 bytes: three vertices clear 16 bytes, and so do four.
  const uint32_t cleared = (4 * n + 4) & ~7u;
  std::memset(colours, 0, cleared);
  uint64_t mask;
  std::memcpy(&mask, c.dmem + 0x5B0, 8);
  // Lights are 24-byte records from 0xB00, and the second condition keeps a large count inside
  // DMEM. With no lights the colours stay zero, alpha included.
  for (uint32_t j = 0; j < lightByte && 0xB00 + 24 * j + 24 <= 4096; j++) {
    const uint32_t l = 0xB00 + 24 * j;
    const uint8_t type = c.dmemByte(l + 19);
    const uint8_t light[3] = {c.dmemByte(l + 16), c.dmemByte(l + 17), c.dmemByte(l + 18)};
    const uint32_t coefficient = c.dmemWord(l + 20);
    for (uint32_t i = 0; i < n; i++) {
      uint8_t* out = colours + 4 * i;
      const uint32_t t = tint(i);
      const bool selected = (mask >> (i & 63)) & 1;
      if (type == 0) {
        for (int k = 0; k < 3; k++) out[k] = addClamped(out[k], source(i, k) * light[k] * tintByte(t, k) >> 16);
      } else if (type == 1 && !indexed) {
        const uint32_t d = selected ? l + 8 : l;
        const int32_t dot = int8_t(c.dmemByte(0x380 + 4 * i)) * c.dmemS16(d) +
                            int8_t(c.dmemByte(0x381 + 4 * i)) * c.dmemS16(d + 2) +
                            int8_t(c.dmemByte(0x382 + 4 * i)) * c.dmemS16(d + 4);
        // Bit 23 marks a negative product, a normal facing away, which adds nothing. With normal
        // 127 and direction 32767 on one axis the intensity is 16255; a light, source and tint of
        // 255 then add 251.
        if (!(dot & 0x800000)) {
          const uint32_t intensity = (uint32_t(dot) >> 8) & 0xFFFF;
          for (int k = 0; k < 3; k++) {
            const uint32_t lit = light[k] * intensity >> 8;
            out[k] = addClamped(out[k], uint32_t(uint64_t(source(i, k)) * lit * tintByte(t, k) >> 22));
          }
        }
      } else {
        // Finds the vertex position through a byte offset from 0x170, rounded down to a word. Type
        // 1 lights also come here when the vertices are indexed.
        const uint32_t offset = indexed ? c.dmemByte(0x380 + i) : c.dmemByte(0x383 + 4 * i);
        const uint32_t position = (offset + 0x170) & 0xFFC;
        const uint32_t lightPosition = indexed && selected ? l + 8 : l;
        int64_t d2 = 0;
        for (uint32_t axis = 0; axis < 3; axis++) {
          const int64_t delta = int64_t(c.dmemS16(position + 2 * axis)) - c.dmemS16(lightPosition + 2 * axis);
          d2 += delta * delta;
        }
        // The coefficient acts as a negative factor, so q falls as the squared distance grows, and
        // an upper half of 0xFFFF means within range. For 0xFFFF0000 and d2 16384, q is 0xFFFFC000
        // and a is 0xC000, which turns light 200 into 150.
        const uint64_t product = uint64_t(d2) * (0xFFFF000000000000ull | uint64_t(coefficient) << 16);
        const uint32_t q = uint32_t(product >> 32);
        if ((q >> 16) == 0xFFFF) {
          const uint32_t a = q & 0xFFFF;
          for (int k = 0; k < 3; k++) {
            const uint32_t lit = light[k] * a >> 16;
            const uint32_t add = indexed && type == 4
                                     ? lit
                                     : uint32_t((uint64_t(source(i, k)) * lit * tintByte(t, k) + 0x8000) >> 16);
            out[k] = addClamped(out[k], add);
          }
        }
      }
      // Alpha is set anew for each light, not accumulated.
      out[3] = uint8_t(source(i, 3) * tintByte(t, 3) >> 8);
    }
  }
  const uint32_t multiplier = c.dmemWord(0x5A8);
  // All ones is skipped because multiplying by 255 and shifting by 8 would darken: 255 would
  // become 254.
  if (indexed && multiplier != 0xFFFFFFFF) {
    for (uint32_t i = 0; i < cleared / 4; i++) {
      for (int k = 0; k < 4; k++) colours[4 * i + k] = uint8_t(colours[4 * i + k] * tintByte(multiplier, k) >> 8);
    }
  }
  // The mask serves one lit colour pass; later passes need it written again.
  std::memset(c.dmem + 0x5B0, 0, 8);
}

}  // namespace

void moveWord(State* state, const DisplayList** cursor) {
  OstraContext& c = ostraContext();
  const uint32_t w0 = (*cursor)->w0, w1 = (*cursor)->w1;
  const uint32_t off = w0 & 0xFFF;
  // The mirror is written before the switch, so offsets without an action of their own are stored
  // too.
  c.setDmemWord(w0 & 0xFFC, w1);
  RSP& rsp = state->rsp();
  switch (off) {
    case 0x004:
    case 0x00C:
    case 0x014:
    case 0x01C:
      rsp.setClipRatioEdge(uint8_t((off - 4) / 8), int16_t(w1));
      break;
    case 0x14C:
      rsp.setPerspNorm(w1);
      break;
    case 0x160:
      // The word is signed, and 0x10000 gives 255.
      rsp.fog.mul = float(int32_t(w1)) * kFogScale;
      rsp.fogChanged = true;
      break;
    case 0x164:
      rsp.fog.offset = float(int32_t(w1)) * kFogScale;
      rsp.fogChanged = true;
      break;
    case 0x58C:
      c.pendingCall = w1;
      break;
    // These offsets need nothing beyond the mirror; transformVertices reads 0x128, for example,
    // and vertexColours reads 0x158.
    case 0x0EC:
    case 0x11C:
    case 0x120:
    case 0x128:
    case 0x12C:
    case 0x154:
    case 0x158:
    case 0x15C:
    case 0x5A8:
    case 0x5B0:
    case 0x5B4:
      break;
    default:
      if (++c.moveWordSeen[off] == 1) {
        std::fprintf(stderr, "[ostra-gbi] MOVEWORD DMEM offset 0x%x w1=0x%08x\n", off, w1);
        std::fflush(stderr);
      }
  }
}

void moveMem(State* state, const DisplayList** cursor) {
  OstraContext& c = ostraContext();
  const uint32_t w0 = (*cursor)->w0, w1 = (*cursor)->w1;
  uint32_t dst = (w0 >> 8) & 0xFFF;
  const uint32_t lenMinus1 = w0 & 0xFF, mode = (w0 >> 20) & 3;
  const uint32_t src = w1 & 0xFFFFFF, count = (w1 >> 24) & 0x7F;
  if (lenMinus1 != 0) {
    if (src != 0) {
      // Direct loads round up to 8 bytes, so a length field of 8 copies 16, and stop at the end of
      // DMEM.
      uint32_t n = std::min<uint32_t>((lenMinus1 | 7) + 1, 4096 - dst);
      if (src > kRDRAMLimit - 1) {
        guardDrop("dmaDirect-src", dst, n, src);
      } else {
        if (src + n >= 0x800000) n = kRDRAMLimit - src;
        copyToDMEM(state, dst, src, n);
      }
    } else {
      // A zero source reads the inline stream, whose read address is kept at 0xFD4 and whose bytes
      // left are at 0xFDC. Wanting 64 with 24 left copies 24, moves to the next chunk, copies 40
      // and leaves 216.
      int64_t k = int64_t(lenMinus1) + 1;
      uint32_t r = c.dmemWord(0xFD4), b = c.dmemWord(0xFDC);
      while (k > int64_t(b)) {
        copyStreamPiece(state, dst, r, b, "dmaSegmented-loop-dst", "dmaSegmented-loop-src", "dmaSegmented-loop-src");
        dst += b;
        k -= b;
        nextStreamChunk(state, r, b);
      }
      copyStreamPiece(state, dst, r, k, "dmaSegmented-tail-dst", "dmaSegmented-tail-src", "dmaSegmented-tail-negcount");
      b -= uint32_t(k);
      r += uint32_t(k);
      // Moves on as soon as a chunk is used up, provided a link exists, so the saved position is
      // ready for the next load.
      if (b == 0 && c.dmemWord(0xFD8) != 0) nextStreamChunk(state, r, b);
      c.setDmemWord(0xFD4, r);
      c.setDmemWord(0xFDC, b);
    }
  }
  // The stream loop may have advanced dst, and the modes below need the command's own value.
  dst = (w0 >> 8) & 0xFFF;
  switch (mode) {
    case 3:
      // vertexColours later takes this byte as the light count, with its top bit as the unlit
      // flag.
      c.dmem[0x588] = uint8_t(w1 >> 24);
      break;
    case 0:
      // These exact words load DMEM 0x130, 0x5C0 and 0xE40; other loads in this mode only copy.
      // The copy must come first, since loadVertexGenMatrix reads 0xE40 back.
      if (w0 == 0x0101300F) loadViewport(state, src);
      if (w0 == 0x0105C03F) loadBaseMatrix(state, src);
      if (w0 == 0x010E403F) loadVertexGenMatrix(state, src);
      break;
    case 1:
      transformVertices(state, w0, dst, count);
      break;
    case 2:
      vertexColours(w0, w1, dst, count);
      break;
  }
}

}  // namespace GBI_KQOSTRA
}  // namespace Tessel
