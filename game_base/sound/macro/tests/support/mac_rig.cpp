#include "mac_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "heap.h"
#include "pc_guestmem.h"
#include "snd_api.h"
#include "snd_data.h"
#include "snd_input.h"
#include "synth.h"

using namespace hwmem;

namespace macrig {

namespace {
constexpr uint32_t kHeapBase = 0x80100000u;
constexpr uint32_t kHeapEnd = 0x80140000u;
constexpr uint32_t kModeRecord = 0x80300100u;
constexpr uint32_t kHwVoices = 0x80200000u;
constexpr uint32_t kRate = 32000;
}  // namespace

Calls& calls() {
  static Calls c;
  return c;
}

Rig::Rig() {
  EXPECT_EQ(pc_guestmem_init(), 0);
  put<uint32_t>(HEAP_MODE_RECORD_CELL, kModeRecord);
  heap_region_init_reserve_desc_blocks(0, 0, kHeapBase, kHeapEnd);
  put<uint32_t>(HW_VOICE_OBJECTS, kHwVoices);
  put<uint16_t>(HW_VOICE_OBJECT_COUNT, HW_MAX_VOICES);
  for (uint32_t i = 0; i < HW_MAX_VOICES; ++i) {
    std::memset(guest_ptr<void>(kHwVoices + i * HW_VOICE_BYTES), 0, HW_VOICE_BYTES);
    put<uint8_t>(kHwVoices + i * HW_VOICE_BYTES + HWV_STUDIO, HW_NONE);
    const uint32_t v = synth_voice_addr(i);
    std::memset(guest_ptr<void>(v), 0, SV_BYTES);
    // Zero would read as a taken slot: voiceAllocate accepts only records whose id is 0xFFFFFFFF.
    put<uint32_t>(v + SV_ID, 0xFFFFFFFFu);
    put<uint8_t>(v + SV_CHANNEL, SYNTH_NONE8);
  }
  put<uint8_t>(SYNTH_VOICE_NUM, HW_MAX_VOICES);
  put<uint32_t>(SYNTH_FRAME_LENGTH, kFrame);
  put<uint32_t>(HW_SYNTH_RATE, kRate);
  for (uint32_t s = 0; s < SYNTH_SETS; ++s) put<uint32_t>(SYNTH_TEMPO + 4 * s, kTempo);
  // Sixteen channels for each of three sets, then 32 more bytes; 0xFF matches no voice slot.
  std::memset(guest_ptr<void>(SYNTH_LAST_STARTED), 0xFF, 48 + 32);
  // Semitone ratios in 4.12: 4096 x 2^(n/12), and the entry just before.
  put<uint16_t>(MAC_KF_BEFORE, uint16_t(std::lround(4096 * std::pow(2.0, -1 / 12.0))));
  for (uint32_t n = 0; n < MAC_KF_ENTRIES; ++n)
    put<uint16_t>(MAC_KF_TABLE + 2 * n, uint16_t(std::lround(4096 * std::pow(2.0, n / 12.0))));
  for (uint32_t c = 0; c < 16; ++c) inpResetMidiCtrl(c, 0);
}

// Each command takes 8 bytes and a 64-byte gap follows the macro: three commands at 0x80400000 end
// at 0x80400018, and the next block starts at 0x80400058. Registering an id again only redirects
// it to the new address.
uint32_t Rig::macro(uint32_t id, const std::vector<C>& commands) {
  const uint32_t at = next_;
  for (const C& c : commands) {
    put<uint32_t>(next_, c.w0);
    put<uint32_t>(next_ + 4, c.w1);
    next_ += 8;
  }
  next_ += 64;
  calls().macros[id] = at;
  return at;
}

uint32_t Rig::curve(uint32_t id, const std::vector<uint8_t>& bytes) {
  const uint32_t at = next_;
  for (size_t i = 0; i < bytes.size(); ++i) put<uint8_t>(at + uint32_t(i), bytes[i]);
  // Rounds the size up to 16 bytes, so 5 bytes take 16 and 128 stay 128.
  next_ += (uint32_t(bytes.size()) + 15) & ~15u;
  calls().curves[id] = at;
  return at;
}

int32_t Rig::start(uint32_t id, uint32_t key, uint32_t velocity, uint32_t channel, uint32_t set, uint32_t step,
                   uint32_t priority) {
  // The first argument packs macro, priority and a low byte: macro 1 at priority 64 gives 0x14008.
  // No new voice id is requested, so the low byte of a successful result is the slot.
  return macStart(id << 16 | priority << 8 | 8, id, key, velocity, 64, channel, set, step, 255, 0, 28, 0);
}

// Only the given slot advances; a test with several voices must step each one.
void Rig::frames(uint32_t slot, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) macHandleActive(slot);
}

}  // namespace macrig

using macrig::calls;

// Stand-ins for the layers around the macros.
extern "C" {

uint32_t dataGetMacro(uint32_t id) {
  auto it = calls().macros.find(id);
  return it == calls().macros.end() ? 0 : it->second;
}
uint32_t dataGetCurve(uint32_t id) {
  auto it = calls().curves.find(id);
  return it == calls().curves.end() ? 0 : it->second;
}
int32_t dataGetSample(uint32_t id, uint32_t record) {
  auto it = calls().samples.find(id);
  if (it == calls().samples.end()) return -1;
  // A registered sample needs all seven words, since the vector is indexed without a size check.
  for (uint32_t i = 0; i < 7; ++i) put<uint32_t>(record + 4 * i, it->second[i]);
  return 0;
}

// A free slot has no id, no macro and no block mark. Voices are not stolen, so a full table gives
// -1, and any allocate_result other than -2 is returned as it is.
int32_t voiceAllocate(uint32_t, uint32_t, uint32_t, uint32_t) {
  if (calls().allocate_result != -2) return calls().allocate_result;
  for (uint32_t s = 0; s < HW_MAX_VOICES; ++s) {
    const uint32_t v = synth_voice_addr(s);
    if (u32(v + SV_ID) == 0xFFFFFFFFu && !u32(v + SV_MACRO_START) && !u8(v + SV_BLOCKED)) return int32_t(s);
  }
  return -1;
}
// Clearing the macro start makes running() false, and together with the id it lets voiceAllocate
// reuse the slot unless it is blocked.
void voiceFree(uint32_t voice) {
  const uint32_t v = synth_voice_addr(voice);
  put<uint32_t>(v + SV_MACRO_START, 0);
  put<uint32_t>(v + SV_ID, 0xFFFFFFFFu);
  put<uint8_t>(v + SV_PRIORITY, 0);
  calls().freed.push_back(voice);
}
void vidRemoveVoiceReferences(uint32_t) {}
void voiceSetPriority(uint32_t voice, uint32_t priority) {
  put<uint8_t>(synth_voice_addr(voice) + SV_PRIORITY, uint8_t(priority));
}
uint32_t vidMakeNew(uint32_t voice) { return 0x1000 + voice; }
void voiceSetLastStarted(uint32_t voice) {
  const uint32_t v = synth_voice_addr(voice);
  const uint32_t ch = u8(v + SV_CHANNEL), set = u8(v + SV_SET);
  if (u32(v + SV_ID) == 0xFFFFFFFFu || ch == 255) return;
  // Set 255 has no channel row, so its voices are recorded by slot instead.
  if (set == 255) put<uint8_t>(SYNTH_LAST_FXSTARTED + voice, uint8_t(voice));
  else put<uint8_t>(SYNTH_LAST_STARTED + set * 16 + ch, uint8_t(voice));
}
uint32_t voiceIsLastStarted(uint32_t voice) {
  const uint32_t v = synth_voice_addr(voice);
  const uint32_t ch = u8(v + SV_CHANNEL), set = u8(v + SV_SET);
  if (ch == 255) return 0;
  if (set == 255) return u8(SYNTH_LAST_FXSTARTED + voice) == voice;
  return u8(SYNTH_LAST_STARTED + set * 16 + ch) == voice;
}
void synthInitPortamento(uint32_t voice) { calls().portamento_inits.push_back(voice); }
void synthFXCloneMidiSetup(uint32_t newVoice, uint32_t parentVoice) {
  calls().clones.push_back({newVoice, parentVoice});
}

// Scripted values are used up first, then a counter takes over, which keeps draws repeatable.
uint32_t sndRand(void) {
  if (!calls().rand.empty()) {
    const uint32_t r = calls().rand.front();
    calls().rand.pop_front();
    return r;
  }
  return calls().rand_next++;
}
void sndConvertMs(uint32_t* time) { *time *= 256; }
// Gives 1/256 ms: 12 ticks at tempo 6144 become 128, then 128 * 1000 / 32 = 4000. The product with
// 65536 fits 32 bits for times up to 0xFFFF. Set 255 takes its tempo from entry 3.
void sndConvertTicks(uint32_t* time, uint32_t voice) {
  const uint32_t set = u8(synth_voice_addr(voice) + SV_SET);
  const uint32_t tempo = u32(SYNTH_TEMPO + 4 * (set == 255 ? 3 : set));
  *time = ((*time * 65536u) / tempo) * 1000u / 32u;
}
uint32_t synthTicks2Samples(uint32_t time) { return uint32_t(float(time) * 4096.0f / float(u32(HW_SYNTH_RATE))); }

}  // extern "C"
