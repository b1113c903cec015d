// Starting sounds: a macro, a keymap entry or a layer of macros, each
// voice on a slot of its own, all voices of one sound under one voice id.
#include <algorithm>

#include "codec.h"
#include "snd_data.h"
#include "snd_macro.h"
#include "synth.h"
#include "synth_guest.h"

using namespace synthmem;

namespace {

// Turns a packed sound id into playing voices. The top two bits of the 16-bit object number choose
// the path in synthStartSound: 0 starts a macro, 1 looks the key up in a keymap and goes on with
// its target, 2 goes to StartLayer, 3 is refused. synthFXStart builds such an id from an effect
// table entry. Bit 7 of the key marks an effect and travels with it down to macStart. The result
// 0xFFFFFFFF means nothing started.
constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t clamp_u8(int32_t v) { return uint32_t(std::clamp(v, 0, 255)); }
uint32_t clamp_key(int32_t v) { return uint32_t(std::clamp(v, 0, 127)); }
// Shifts the caller's pan by the entry's distance from centre 64: own 80 with pan 100 gives 116,
// own 100 with pan 100 gives 136, held at 127. A fixed entry yields 128, which as 16.16 is
// SYNTH_PAN_FIXED.
uint32_t pan_of(uint8_t own, uint32_t pan) {
  return (own & DATA_PAN_FIXED) ? 128 : clamp_key(int32_t(own) + int32_t(pan) - 64);
}
// Priority must fit 8 bits, or it would spill into the object number; hence the clamps before the
// calls.
uint32_t make_id(uint32_t object, uint32_t priority, uint32_t limit) {
  return (object << 16) | (priority << 8) | (limit & 0xFF);
}

}  // namespace

extern "C" {

uint32_t StartLayer(uint32_t id, uint32_t soundId, uint32_t key, uint32_t velocity, uint32_t pan,
                    uint32_t channel, uint32_t set, uint32_t startStep, uint32_t track, uint32_t /*newId*/,
                    uint32_t volumeGroup, uint32_t studio) {
  uint16_t count = 0;
  const uint32_t layers = dataGetLayer(id >> 16, &count);
  if (!layers || count == 0) return kNone;
  // The whole table is checked before its first entry is read.
  if (!codec_guest_range_ok(layers, uint64_t(count) * LRE_BYTES)) return kNone;
  const uint32_t priority = (id >> 8) & 0xFF, limit = id & 0xFF, note = key & 0x7F;
  uint32_t voice_id = kNone, last = kNone;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t r = layers + i * LRE_BYTES;
    const uint32_t macro = get<uint16_t>(r + LRE_ID);
    if (macro == DATA_NO_OBJECT || note < get<uint8_t>(r + LRE_KEY_LOW) || note > get<uint8_t>(r + LRE_KEY_HIGH))
      continue;
    const uint32_t k = clamp_key(int32_t(note) + get<int8_t>(r + LRE_TRANSPOSE));
    const uint32_t legato = _check_port_n64(k, channel, set);
    if (legato != kNone) return legato;
    // An entry may name only a macro, so layers do not nest.
    if (macro > 0x3FFF) continue;
    const uint32_t p = clamp_u8(int32_t(priority) + get<int16_t>(r + LRE_PRIORITY));
    // Velocity scales the entry's volume: 100 at velocity 64 gives 6400 / 127 = 50.
    const uint32_t volume = get<uint8_t>(r + LRE_VOLUME) * velocity / 127;
    const uint32_t internal =
        uint32_t(macStart(make_id(macro, p, limit), soundId, k | (key & 0x80), volume, pan_of(get<uint8_t>(r + LRE_PAN), pan),
                          channel, set, startStep, track, 0, volumeGroup, studio));
    uint32_t slot = 0;
    // An entry whose macro did not start is skipped, and the chain joins the voices on either side
    // of it.
    if (!id_slot(internal, &slot)) continue;
    uint32_t prev = 0;
    // Only the first voice gets a voice id; later ones are reached from it through SV_NEXT.
    if (last == kNone) {
      voice_id = vidMakeNew(slot);
    } else if (id_slot(last, &prev)) {
      vput<uint32_t>(prev, SV_NEXT, internal);
      vput<uint32_t>(slot, SV_PREV, last);
    }
    last = internal;
  }
  return voice_id;
}

uint32_t synthStartSound(uint32_t id, uint32_t key, uint32_t velocity, uint32_t pan, uint32_t channel,
                         uint32_t set, uint32_t startStep, uint32_t track, uint32_t volumeGroup,
                         int32_t priorityOffset, uint32_t studio) {
  uint32_t priority = clamp_u8(int32_t((id >> 8) & 0xFF) + priorityOffset);
  const uint32_t limit = id & 0xFF;
  uint32_t object = id >> 16;
  // Kept apart from `object`, so voices reached through a keymap or layer still carry the id the
  // sound was started with.
  const uint32_t sound = object;
  uint32_t kind = object >> 14;
  if (kind == 3) return kNone;
  if (kind == 1) {
    const uint32_t keymap = dataGetKeymap(object);
    if (!keymap || !codec_guest_range_ok(keymap, KMAP_KEYS * KME_BYTES)) return kNone;
    const uint32_t e = keymap + (key & 0x7F) * KME_BYTES;
    const uint32_t target = get<uint16_t>(e + KME_ID);
    if (target == DATA_NO_OBJECT) return kNone;
    pan = pan_of(get<uint8_t>(e + KME_PAN), pan);
    priority = clamp_u8(int32_t(priority) + get<int16_t>(e + KME_PRIORITY));
    // Only the low seven bits are transposed and the effect bit is put back: 0xBC (60 with bit 7)
    // moved up 12 becomes 0xC8.
    key = clamp_key(int32_t(key & 0x7F) + get<int8_t>(e + KME_TRANSPOSE)) | (key & 0x80);
    object = target;
    // A keymap target above the macro range is handled as a layer, so one keymap cannot lead into
    // another.
    kind = object > 0x3FFF ? 2 : 0;
  }
  if (kind == 2)
    return StartLayer(make_id(object, priority, limit), sound, key, velocity, pan, channel, set, startStep, track, 1,
                      volumeGroup, studio);
  const uint32_t legato = _check_port_n64(key, channel, set);
  if (legato != kNone) return legato;
  return uint32_t(macStart(make_id(object, priority, limit), sound, key, velocity, pan, channel, set, startStep, track,
                           1, volumeGroup, studio));
}

uint32_t synthFXStart(uint32_t fxId, uint32_t volume, uint32_t pan, uint32_t studio) {
  const uint32_t e = dataGetFX(fxId);
  if (!e) return kNone;
  // 0xFF for volume or pan asks for the value in the effect's table entry.
  if (volume == 0xFF) volume = get<uint8_t>(e + FXE_VOLUME);
  if (pan == 0xFF) pan = get<uint8_t>(e + FXE_PAN);
  return synthStartSound(make_id(get<uint16_t>(e + FXE_OBJECT), get<uint8_t>(e + FXE_PRIORITY), get<uint8_t>(e + FXE_LIMIT)),
                         get<uint8_t>(e + FXE_KEY) | 0x80, volume, pan, SYNTH_NONE8, SYNTH_SET_FX, 0, SYNTH_NONE8,
                         get<uint8_t>(e + FXE_VOLUME_GROUP), 0, studio);
}

}  // extern "C"
