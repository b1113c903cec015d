/*
 * Copies vertex records from RDRAM into numbered slots, publishes them into the workload's
 * per-vertex lists, and adds triangles over them to the open draw call. The lists run in parallel:
 * one index names the same vertex in each, and the length of worldIndices is the vertex count.
 * slotToVertex links a slot to its latest published vertex, so a slot must be loaded before a
 * triangle or an edit names it. usedVertexBits records which slots' vertices a triangle already
 * uses, and an edit then works on a copy.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tessel_rdp.h"
#include "tessel_rdram_record.h"
#include "tessel_rsp.h"
#include "tessel_state.h"

namespace Tessel {

namespace {

constexpr uint32_t kFog = 0x00010000, kLighting = 0x00020000, kTextureGen = 0x00040000, kPointLighting = 0x00400000;

// Triangles naming a vertex that was never published in this workload are
// dropped with a counted, throttled line.
void refuseTriangle(uint32_t a, uint32_t b, uint32_t c, uint32_t vertexCount) {
  static uint64_t count = 0;
  count++;
  if (count <= 20 || count % 1000 == 0) {
    std::fprintf(stderr, "[rsp-guard] triangle (%u, %u, %u) names a vertex past the %u published (#%llu)\n", a, b, c,
                 vertexCount, (unsigned long long)count);
    std::fflush(stderr);
  }
}

float3 rowTimes(const float3& v, const float3x3& m) { return mul(v, m); }

}  // namespace

void RSP::setVertex(uint32_t address, uint32_t count, uint32_t first) {
  // The load is dropped whole rather than clipped: first 250 with count 10 would end at 260, so no
  // slot changes.
  if (first > 255 || first + count > 256) return;
  uint32_t source = fromSegmentedMasked(address);
  state->rdram().copyOut(source, vertices[first], count * 16, "vertices");
  setVertexCommon<true, 16>(address, first, first + count);
}

// Expands 12-byte records into the 16-byte slot layout, so the common path needs no second format.
// Colours come from a separate table, so setVertexColorPD has to run before this.
void RSP::setVertexPD(uint32_t address, uint32_t count, uint32_t first) {
  if (first > 255 || first + count > 256) return;
  uint32_t source = fromSegmentedMaskedPD(address);
  for (uint32_t i = 0; i < count; i++) {
    uint8_t r[12];
    state->rdram().copyOut(source + i * 12, r, 12, "PD vertex");
    uint8_t* v = vertices[first + i];
    // Position and texture coordinates move to the 16-byte slot's offsets.
    for (uint32_t o : {0u, 2u, 4u, 8u, 10u}) record::put16(v, o, record::u16(r, o));
    uint8_t colour[4];
    // Byte 7 is a byte offset into the colour table, rounded down to a 4-byte boundary: table
    // 0x1000 with offset 0x0E reads the colour at 0x100C.
    state->rdram().copyOut((vertexColorPDAddress + record::u8(r, 7)) & ~3u, colour, 4, "PD colour");
    std::memcpy(v + 12, colour, 4);
  }
  setVertexCommon<true, 12>(address, first, first + count);
}

void RSP::setVertexColorPD(uint32_t address) { vertexColorPDAddress = fromSegmentedMasked(address); }

void RSP::setVertexEXV1(uint32_t address, uint32_t count, uint32_t first) {
  if (first > 255 || first + count > 256) return;
  uint32_t source = fromSegmentedMasked(address);
  DrawData& d = state->currentWorkload().drawData;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t r[24];
    state->rdram().copyOut(source + i * 24, r, 24, "EXV1 vertex");
    // The record holds a second position at byte 16, and the velocity is the difference: x of 100
    // against 90 gives 10. These pushes stand in for the zero fill that setVertexCommon skips when
    // defaultVelocities is false, and without them the lists would lose step.
    d.velocities.push_back(float(record::s16(r, 0) - record::s16(r, 16)));
    d.velocities.push_back(float(record::s16(r, 2) - record::s16(r, 18)));
    d.velocities.push_back(float(record::s16(r, 4) - record::s16(r, 20)));
    d.texcoordVelocities.push_back(0.0f);
    d.texcoordVelocities.push_back(0.0f);
    std::memcpy(vertices[first + i], r, 16);
  }
  setVertexCommon<false, 24>(address, first, first + count);
}

// Segment 0 replaces positions and segment 1 replaces velocities. The addresses are kept in
// segmented form and resolved at each load, so they follow the segment state of that moment.
void RSP::setVertexSegmentV1(bool enabled, uint32_t index, uint32_t address, uint32_t baseAddress) {
  if (index > 1) return;
  extended.vertexSegments[index] = {address, baseAddress, enabled};
}

// Overwrites the values just published for a load with floats from a parallel array, three per
// vertex. A disabled segment, a list that is too short or an unreadable range leaves the published
// values in place.
void RSP::readExtendedVertexSegment(uint32_t segment, uint32_t stride, uint32_t address, uint32_t first, uint32_t end,
                                    uint32_t base, std::vector<float>& list) {
  const VertexSegment& s = extended.vertexSegments[segment];
  if (!s.enabled) return;
  uint32_t data = fromSegmentedMasked(s.address), baseAddress = fromSegmentedMasked(s.baseAddress);
  // k is the position of the load's first vertex within the base array: an address 0x40 past the
  // base at stride 16 gives 4, so reading starts 48 bytes into the float data.
  uint32_t k = (fromSegmentedMasked(address) - baseAddress) / stride;
  uint32_t n = end - first;
  if (list.size() < size_t(base + n) * 3) return;
  const uint8_t* src = state->rdram().span(uint32_t(data + uint64_t(k) * 12), uint64_t(n) * 12, "vertex segment");
  if (!src) return;
  std::memcpy(list.data() + size_t(base) * 3, src, size_t(n) * 12);
}

// Publishes slots first to end - 1, which the caller has already filled. Matrices, lights, fog and
// look-at vectors are appended only when their changed flag is set; otherwise the new vertices
// reuse the last published index. stride is the size of the source record and serves only to find
// the matching entry in the extended segments.
template <bool defaultVelocities, uint32_t stride>
void RSP::setVertexCommon(uint32_t address, uint32_t first, uint32_t end) {
  Workload& w = state->currentWorkload();
  DrawData& d = w.drawData;
  uint32_t geometry = geometryMode();

  TransformGroupStack& mg = extended.modelTransformGroupStack;
  if (mg.changed) {
    mg.curTransformGroupIndex = int(d.transformGroups.size());
    d.transformGroups.push_back(mg.entries[mg.size - 1]);
    mg.changed = false;
  }

  int mtop = modelMatrixStackSize - 1, ptop = projectionMatrixStackSize - 1;
  bool appendWorld = false;
  if (modelViewProjChanged) {
    computeModelViewProj();
    curWorldIndex = uint16_t(d.worldTransforms.size());
    d.worldTransforms.push_back(mul(modelMatrixStack[mtop], extended.viewProjMatrix));
    appendWorld = true;
  } else if (modelViewProjInserted) {
    // Here the combined matrix was supplied directly, so the model part is recovered by
    // multiplying with the inverse of view-projection. The inverse is cached until
    // invViewProjValid is cleared.
    modelViewProjInserted = false;
    if (!invViewProjValid) {
      invViewProjMatrixStack[ptop] = inverse(viewProjMatrixStack[ptop]);
      invViewProjValid = true;
    }
    curWorldIndex = uint16_t(d.worldTransforms.size());
    d.worldTransforms.push_back(mul(mul(modelViewProjMatrix, invViewProjMatrixStack[ptop]), extended.viewProjMatrix));
    appendWorld = true;
  }
  if (appendWorld) {
    // The list size before the push below is the index of the new transform, so this line has to
    // come first.
    w.worldAddressMap.emplace(modelMatrixPhysicalAddressStack[mtop], uint32_t(d.worldTransformGroupIndices.size()));
    d.worldTransformGroupIndices.push_back(uint32_t(mg.curTransformGroupIndex));
    d.worldSegmentedAddresses.push_back(modelMatrixSegmentedAddressStack[mtop]);
    d.worldPhysicalAddresses.push_back(modelMatrixPhysicalAddressStack[mtop]);
    // The vertices of this load are not appended yet, so this is the index of the first vertex
    // that uses the new transform.
    d.worldVertexStarts.push_back(uint32_t(d.worldIndices.size()));
  }

  if (curPairProjectionIndex < 0 || projectionMatrixChanged || viewportChanged) {
    // Pending triangles belong to the earlier projection, so they are filed before a new one
    // becomes current.
    state->flush();
    addCurrentProjection(getCurrentProjectionType());
  }

  if (geometry & kLighting) {
    if (lightsChanged) {
      const GBI* gbi = state->currentGBI();
      bool pointLighting = gbi && gbi->flags.pointLighting && (geometry & kPointLighting);
      lightIndex = int(d.lights.size());
      // One record more than lightCount is published, for the ambient light that follows the
      // others: a count of 2 gives 3 records, capped at kLightSlots.
      uint32_t records = uint32_t(lightCount) + 1 < kLightSlots ? uint32_t(lightCount) + 1 : kLightSlots;
      publishedLightCount = int(records);
      for (uint32_t i = 0; i < records; i++) {
        const uint8_t* l = lights[i];
        interop::RSPLight out;
        out.col = float3(record::u8(l, 0), record::u8(l, 1), record::u8(l, 2)) / 255.0f;
        out.colc = float3(record::u8(l, 4), record::u8(l, 5), record::u8(l, 6)) / 255.0f;
        // A nonzero byte 3 selects the positional layout with 16-bit coordinates. With zero, the
        // same bytes from offset 8 are read as a signed 8-bit direction, even while point lighting
        // is on.
        if (pointLighting && record::u8(l, 3) != 0) {
          out.posDir = float3(record::s16(l, 8), record::s16(l, 10), record::s16(l, 12));
          out.kc = record::u8(l, 3), out.kl = record::u8(l, 7), out.kq = record::u8(l, 14);
        } else {
          out.posDir = rowTimes(float3(record::s8(l, 8), record::s8(l, 9), record::s8(l, 10)),
                                extended.viewProjMatrix3x3);
        }
        d.lights.push_back(out);
      }
      state->updateDrawStatusAttribute(DrawAttribute::Lights);
      lightsChanged = false;
    }
    curLightIndex = uint16_t(lightIndex);
    curLightCount = uint8_t(publishedLightCount);
  } else {
    curLightIndex = 0;
    curLightCount = 0;
  }

  if (geometry & kFog) {
    if (fogChanged) {
      fogIndex = int(d.fogs.size());
      d.fogs.push_back(fog);
      fogChanged = false;
    }
    // Stored one higher than the list index so that 0 can mean no fog: the first entry, index 0,
    // is stored as 1.
    curFogIndex = uint16_t(fogIndex + 1);
  } else {
    curFogIndex = 0;
  }

  if ((geometry & kLighting) && (geometry & kTextureGen)) {
    if (lookAtChanged) {
      lookAtIndex = int(d.lookAts.size());
      d.lookAts.push_back({rowTimes(lookAt[0], extended.viewProjMatrix3x3), rowTimes(lookAt[1], extended.viewProjMatrix3x3)});
      lookAtChanged = false;
    }
    // Bit 0 says generation is on, bit 1 copies geometry bit 19, and the list index sits above
    // them: index 3 with that bit set gives 1 + 2 + 12 = 15.
    curLookAtIndex = uint16_t(1 | ((geometry >> 18) & 2) | (uint32_t(lookAtIndex) << 2));
  } else {
    curLookAtIndex = 0;
  }

  // Every per-vertex list grows once for the whole load.
  uint32_t base = uint32_t(d.worldIndices.size());
  size_t n = end - first;
  d.positions.resize(d.positions.size() + 3 * n);
  d.colors.resize(d.colors.size() + 4 * n);
  // resize gives the value to the new entries only, so earlier vertices keep the state they were
  // loaded with.
  d.viewProjIndices.resize(base + n, curViewProjIndex);
  d.worldIndices.resize(base + n, curWorldIndex);
  d.fogIndices.resize(base + n, curFogIndex);
  d.lightIndices.resize(base + n, curLightIndex);
  d.lightCounts.resize(base + n, curLightCount);
  d.lookAtIndices.resize(base + n, curLookAtIndex);
  if (defaultVelocities) {
    d.velocities.resize(d.velocities.size() + 3 * n, 0.0f);
    d.texcoordVelocities.resize(d.texcoordVelocities.size() + 2 * n, 0.0f);
  }
  float* position = d.positions.data() + size_t(base) * 3;
  uint8_t* colour = d.colors.data() + size_t(base) * 4;
  for (uint32_t i = first; i < end; i++) {
    const uint8_t* v = vertices[i];
    *position++ = record::s16(v, 0);
    *position++ = record::s16(v, 2);
    *position++ = record::s16(v, 4);
    for (uint32_t o = 12; o < 16; o++) *colour++ = record::u8(v, o);
    slotToVertex[i] = base + (i - first);
    // The slot now names a fresh vertex that no triangle uses, so modifyVertex may edit it in
    // place. Slot 35 is bit 3 of word 1.
    usedVertexBits[i >> 5] &= ~(1u << (i & 31));
  }

  // This must follow the default fill, which it overwrites, and precede the projection loop, which
  // reads the final positions.
  readExtendedVertexSegment(0, stride, address, first, end, base, d.positions);
  readExtendedVertexSegment(1, stride, address, first, end, base, d.velocities);

  const interop::RSPViewport& vp = viewport();
  for (uint32_t i = 0; i < end - first; i++) {
    size_t p = size_t(base + i) * 3;
    float4 clip = mul(float4(d.positions[p], d.positions[p + 1], d.positions[p + 2], 1.0f), modelViewProjMatrix);
    d.clipPositions.push_back(clip);
    // Divides by w and applies the viewport, with y negated because screen y grows downward. For
    // example, x/w and y/w of 0.5 with scale and translate (160, 120) land at (240, 60).
    d.screenPositions.push_back(float4(clip.x / clip.w * vp.scale.x + vp.translate.x,
                                       -clip.y / clip.w * vp.scale.y + vp.translate.y,
                                       clip.z / clip.w * vp.scale.z + vp.translate.z, 0.0f));
  }

  bool textureGen = (geometry & kLighting) && (geometry & kTextureGen);
  for (uint32_t i = first; i < end; i++) {
    if (textureGen) {
      // With generated coordinates the record's own values are not used; the lists carry the
      // texture scales instead.
      d.texcoords.push_back(float(texture.sc));
      d.texcoords.push_back(float(texture.tc));
    } else {
      // The factor 2^-21 removes 5 fraction bits of the coordinate and 16 of the scale: 1024 at
      // scale 0x8000 gives 16.0.
      d.texcoords.push_back(float(double(int64_t(record::s16(vertices[i], 8)) * texture.sc) * 0x1p-21));
      d.texcoords.push_back(float(double(int64_t(record::s16(vertices[i], 10)) * texture.tc) * 0x1p-21));
    }
  }
}

template void RSP::setVertexCommon<true, 16>(uint32_t, uint32_t, uint32_t);
template void RSP::setVertexCommon<true, 12>(uint32_t, uint32_t, uint32_t);
template void RSP::setVertexCommon<false, 24>(uint32_t, uint32_t, uint32_t);

// Adds one triangle to the open draw call. With raw set, a, b and c are published vertex indices
// instead of slots. The checks come before any change, so a refused triangle leaves the call and
// the index list untouched.
void RSP::drawIndexedTri(uint32_t a, uint32_t b, uint32_t c, bool raw) {
  uint32_t geometry = geometryMode();
  if (cullBothMask != 0 && (geometry & cullBothMask) == cullBothMask) return;
  if (!raw && (a >= kVertexSlots || b >= kVertexSlots || c >= kVertexSlots)) {
    refuseTriangle(a, b, c, kVertexSlots);
    return;
  }
  Workload& w = state->currentWorkload();
  DrawData& d = w.drawData;
  uint32_t idx[3] = {a, b, c};
  if (!raw)
    for (uint32_t& i : idx) i = slotToVertex[i];
  uint32_t vertexCount = uint32_t(d.worldIndices.size());
  if (idx[0] >= vertexCount || idx[1] >= vertexCount || idx[2] >= vertexCount || d.texcoords.size() < size_t(vertexCount) * 2 ||
      d.screenPositions.size() < vertexCount) {
    refuseTriangle(idx[0], idx[1], idx[2], vertexCount);
    return;
  }

  state->rdp().checkFramebufferPair();
  Projection::Type type = getCurrentProjectionType();
  if (!w.currentFramebufferPair().inProjection(curViewProjIndex, type)) {
    state->flush();
    addCurrentProjection(type);
  }
  DrawCall& call = state->drawCall;
  if (call.textureTile != texture.tile || call.textureLevels != texture.levels || call.textureOn != texture.on) {
    call.textureTile = texture.tile;
    call.textureLevels = texture.levels;
    call.textureOn = texture.on;
    state->updateDrawStatusAttribute(DrawAttribute::Texture);
  }
  // The order matters: checkDrawState files the pending triangles before loadDrawState writes new
  // attributes into the same DrawCall.
  if (state->checkDrawState()) state->loadDrawState();

  // Swapping two corners reverses the winding, so front culling becomes back culling and one sign
  // test below serves both modes.
  if ((geometry & cullBothMask) == cullFrontMask && cullFrontMask != 0) std::swap(idx[0], idx[2]);
  if (!raw) {
    for (uint32_t s : {a, b, c}) usedVertexBits[s >> 5] |= 1u << (s & 31);
  }
  // Three indices are pushed per triangle, so each exit below must still raise triangleCount, or
  // the count and faceIndices would drift apart.
  for (uint32_t i : idx) {
    state->rdp().updateCallTexcoords(d.texcoords[size_t(i) * 2], d.texcoords[size_t(i) * 2 + 1]);
    d.faceIndices.push_back(i);
    uint16_t world = d.worldIndices[i];
    if (world < call.minWorldMatrix) call.minWorldMatrix = world;
    if (world > call.maxWorldMatrix) call.maxWorldMatrix = world;
  }

  const float4 &A = d.screenPositions[idx[0]], &B = d.screenPositions[idx[1]], &C = d.screenPositions[idx[2]];
  if (geometry & cullBothMask) {
    float cross = (C.x - A.x) * (B.y - A.y) - (C.y - A.y) * (B.x - A.x);
    // A culled triangle stays in the call but does not grow the drawn area. A(0,0), B(0,10),
    // C(10,0) gives 100 and passes; the reverse order gives -100. Written as a negation, the test
    // also rejects NaN.
    if (!(cross >= 0.0f)) {
      call.triangleCount++;
      return;
    }
  }
  const FixedRect& scissor = state->rdp().scissor();
  if (scissor.isNull()) {
    call.triangleCount++;
    return;
  }
  FramebufferPair& pair = w.currentFramebufferPair();
  pair.scissorRect.merge(scissor);
  FixedRect tri;
  for (const float4* p : {&A, &B, &C}) {
    // Bounds are in quarter pixels. The lower edge is truncated and the upper edge goes up to a
    // whole pixel first: x from 10.3 to 20.3 becomes 41 to 84.
    tri.ulx = std::min(tri.ulx, truncateToInt32(double(p->x) * 4.0));
    tri.uly = std::min(tri.uly, truncateToInt32(double(p->y) * 4.0));
    tri.lrx = std::max(tri.lrx, truncateToInt32(std::ceil(double(p->x)) * 4.0));
    tri.lry = std::max(tri.lry, truncateToInt32(std::ceil(double(p->y)) * 4.0));
  }
  const interop::RSPViewport& vp = viewport();
  auto round4 = [](float v) { return truncateToInt32(std::round(double(v) * 4.0)); };
  // Each edge is the viewport centre minus ratio times scale: centre and scale 160 with ratios 1
  // and -1 give 0 and 320 pixels, stored as 0 and 1280. The min and max below accept either sign.
  int32_t x0 = round4(vp.translate.x - clipRatios[0] * vp.scale.x), y0 = round4(vp.translate.y - clipRatios[1] * vp.scale.y);
  int32_t x1 = round4(vp.translate.x - clipRatios[2] * vp.scale.x), y1 = round4(vp.translate.y - clipRatios[3] * vp.scale.y);
  FixedRect viewportRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
  FixedRect bounds = viewportRect.intersection(scissor.intersection(tri));
  if (!bounds.isNull()) {
    pair.drawColorRect.merge(bounds);
    if (otherMode().L & 0x20) pair.drawDepthRect.merge(bounds);
  }
  call.triangleCount++;
}

// Draws a triangle with all corners on one vertex, in a call of its own. Marking Extended before
// it closes the previous call, and marking it afterwards makes the next triangle close this one.
void RSP::vertexTestZ(uint8_t slot) {
  extended.vertexTestZ = 1;
  extended.vertexTestZIndex = slotToVertex[slot];
  state->updateDrawStatusAttribute(DrawAttribute::Extended);
  drawIndexedTri(slot, slot, slot);
  extended.vertexTestZ = 0;
  state->updateDrawStatusAttribute(DrawAttribute::Extended);
}

void RSP::endVertexTestZ() {
  extended.vertexTestZ = 2;
  state->updateDrawStatusAttribute(DrawAttribute::Extended);
  uint32_t index = extended.vertexTestZIndex;
  // The saved value is a published index, so raw is set; the slot may have been reloaded since the
  // test began.
  drawIndexedTri(index, index, index, true);
  extended.vertexTestZ = 0;
  state->updateDrawStatusAttribute(DrawAttribute::Extended);
}

void RSP::modifyVertex(uint16_t slot, uint16_t what, uint32_t value) {
  if (slot > 255) return;
  DrawData& d = state->currentWorkload().drawData;
  uint32_t v = slotToVertex[slot];
  if (v >= d.worldIndices.size() || d.screenPositions.size() <= v || d.texcoords.size() < size_t(v + 1) * 2) {
    refuseTriangle(v, v, v, uint32_t(d.worldIndices.size()));
    return;
  }
  // Triangles already drawn must keep the old values, so a used vertex is duplicated at the end of
  // the lists and the slot moves to the copy. Each list that setVertexCommon grows has to be
  // duplicated here too, or later indices would no longer match.
  if (usedVertexBits[slot >> 5] & (1u << (slot & 31))) {
    auto dup = [v](auto& list, size_t per) {
      for (size_t k = 0; k < per; k++) list.push_back(list[size_t(v) * per + k]);
    };
    dup(d.positions, 3), dup(d.velocities, 3), dup(d.colors, 4), dup(d.texcoords, 2), dup(d.texcoordVelocities, 2);
    dup(d.viewProjIndices, 1), dup(d.worldIndices, 1), dup(d.fogIndices, 1), dup(d.lightIndices, 1);
    dup(d.lightCounts, 1), dup(d.lookAtIndices, 1), dup(d.clipPositions, 1), dup(d.screenPositions, 1);
    v = uint32_t(d.worldIndices.size() - 1);
    slotToVertex[slot] = v;
    usedVertexBits[slot >> 5] &= ~(1u << (slot & 31));
  }
  switch (what) {
    case 0x10:
      d.colors[size_t(v) * 4 + 0] = uint8_t(value >> 24);
      d.colors[size_t(v) * 4 + 1] = uint8_t(value >> 16);
      d.colors[size_t(v) * 4 + 2] = uint8_t(value >> 8);
      d.colors[size_t(v) * 4 + 3] = uint8_t(value);
      // Zero turns fog and lighting off for this vertex, matching the values setVertexCommon
      // writes when those modes are off.
      d.fogIndices[v] = 0, d.lightIndices[v] = 0, d.lightCounts[v] = 0;
      break;
    case 0x14:
      // s is the upper half and t the lower, both signed with 5 fraction bits: 0x0040FFE0 gives s
      // 2.0 and t -1.0.
      d.texcoords[size_t(v) * 2] = float(int32_t(value) >> 16) / 32.0f;
      d.texcoords[size_t(v) * 2 + 1] = float(int16_t(value)) / 32.0f;
      d.lookAtIndices[v] = 0;
      break;
    case 0x18:
      // Edits are logged as pairs of key and raw value. The key's low bit tells x and y (0) from z
      // (1), and the rest is the vertex index.
      d.modifyPositions.push_back(2 * v);
      d.modifyPositions.push_back(value);
      d.screenPositions[v].x = float(int32_t(value) >> 16) / 4.0f;
      d.screenPositions[v].y = float(int16_t(value)) / 4.0f;
      break;
    case 0x1C:
      d.modifyPositions.push_back(2 * v + 1);
      d.modifyPositions.push_back(value);
      // The depth has 16 fraction bits: 0x00018000 gives 1.5.
      d.screenPositions[v].z = float(value) / 65536.0f;
      break;
    default:
      break;
  }
}

}  // namespace Tessel
