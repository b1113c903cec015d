// A sound system laid out by hand in guest memory: one record table, voice
// objects, studios with their output table and buffers, and lookup tables
// that make a centred voice at full volume come out at unity.
#pragma once
#include <cstdint>
#include <cstring>

#include "hw_cells.h"
#include "hw_guest.h"
#include "hw_voice.h"
#include "pc_guestmem.h"

namespace soundtest {

enum : uint32_t {
  kTable = 0x80200000u,     // record table 0 (8 records)
  kTable1 = 0x80206000u,    // record table 1
  kVoices = 0x80210000u,
  kOutTable = 0x80211000u,
  kStudioBufs = 0x80212000u,   // 2304 bytes per studio
  kStates = 0x80216000u,       // 280 bytes per studio
  kInputStates = 0x80217000u,  // 104 bytes per studio
  kCarry = 0x80218000u,
  kInputTables = 0x80219000u,  // per studio and half: 8 record pointers, then the tables
  kAi = 0x80220000u,
  kSampleInfo = 0x80221000u,
  kSamples = 0x80300000u,
  kRecordLimit = 8,
};

inline void clear(uint32_t a, uint32_t n) { std::memset(guest_ptr<void>(a), 0, n); }
inline int16_t* pcm(uint32_t a) { return guest_ptr<int16_t>(a); }
inline uint32_t voice_obj(uint32_t v) { return kVoices + v * HW_VOICE_BYTES; }
inline HwMixerRecord& record(uint32_t i, uint32_t table = kTable) {
  return *guest_ptr<HwMixerRecord>(table + i * HW_RECORD_BYTES);
}
inline int16_t* studio_out(uint32_t s, uint32_t half) {
  return guest_ptr<int16_t>(kStudioBufs + s * 2304 + half * HW_OUTPUT_HALF_BYTES);
}

struct Rig {
  explicit Rig(uint32_t studios = 1, uint32_t voices = 8) {
    using namespace hwmem;
    if (pc_guestmem_init() != 0) std::abort();
    clear(0x80200000u, 0x40000);
    put<uint32_t>(HW_DAEMON_RATE, 32000);
    put<uint32_t>(HW_SYNTH_RATE, 32000);
    put<uint32_t>(HW_STUDIO_COUNT, studios);
    put<uint32_t>(HW_RECORD_TABLES, kTable);
    put<uint32_t>(HW_RECORD_TABLES + 4, kTable1);
    put<uint16_t>(HW_RECORD_LIMIT, kRecordLimit);
    put<uint8_t>(HW_SAL_FRAME, 0);
    put<uint8_t>(HW_SAL_AUX_FRAME, 0);
    select_table(0);
    // A linear volume curve reaching 1.0 at 127; a pan curve flat at 1.0 past hard left.
    for (uint32_t i = 0; i <= 128; ++i) put(HW_VOLUME_CURVE + 4 * i, i >= 127 ? 1.0f : float(i) / 127.0f);
    const float pan[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    for (uint32_t i = 0; i < 4; ++i) put(HW_PAN_CURVE + 4 * i, pan[i]);
    put<uint32_t>(HW_VOICE_OBJECTS, kVoices);
    put<uint16_t>(HW_VOICE_OBJECT_COUNT, uint16_t(voices));
    for (uint32_t v = 0; v < voices; ++v) {
      for (uint32_t b : {HWV_ORDINAL, HWV_STUDIO_LEFT, HWV_STUDIO, HWV_NEXT, HWV_PREV})
        put<uint8_t>(voice_obj(v) + b, HW_NONE);
    }
    put<uint32_t>(HW_STUDIO_OUTPUT_TABLE, kOutTable);
    put<uint32_t>(HW_SURROUND_CARRY, kCarry);
    for (uint32_t s = 0; s < HW_MAX_STUDIOS; ++s) {
      put<uint8_t>(HW_STUDIO_HEAD + s, HW_NONE);
      put<uint8_t>(HW_STUDIO_STATE + s, s < studios ? 2 : 0);
      for (uint32_t h = 0; h < 2; ++h) {
        put(kOutTable + 16 * s + 8 * h, kStudioBufs + s * 2304 + h * HW_OUTPUT_HALF_BYTES);
        put<int16_t>(kOutTable + 16 * s + 8 * h + 4, 32767);
        const uint32_t ptrs = kInputTables + (s * 2 + h) * 0x400;
        put(HW_STUDIO_INPUT_TABLES + 4 * (s + 4 * h), ptrs);
        for (uint32_t r = 0; r < kRecordLimit; ++r) put(ptrs + 4 * r, ptrs + 0x40 + r * 96);
      }
      put(HW_STUDIO_STATES + 4 * s, kStates + 280 * s);
      put(HW_STUDIO_INPUT_STATES + 4 * s, kInputStates + 104 * s);
      put<uint32_t>(HW_STUDIO_EFFECTS + 4 * s, 0);
    }
  }

  static void select_table(uint32_t t) {
    using namespace hwmem;
    put<uint16_t>(HW_RECORD_COUNTS + 2 * t, 0);
    put(HW_ACTIVE_COUNT_PTR, HW_RECORD_COUNTS + 2 * t);
    const uint32_t table = u32(HW_RECORD_TABLES + 4 * t);
    put(HW_RECORD_TABLE_PTR, table);
    put(HW_WRITE_CURSOR, table + HW_HEADER_BYTES);
    put(HW_LINE_CURSOR, (table + HW_HEADER_BYTES) & ~15u);
    guest_ptr<HwMixerRecord>(table)->header.voice_count = 0;
  }
  static uint16_t records() { return hwmem::u16(hwmem::u32(HW_ACTIVE_COUNT_PTR)); }

  struct Sample {
    uint32_t addr, start, length, loop_start, loop_length;
    uint8_t format;
  };
  // Starts voice v in studio s at full volume, centred, with no envelope.
  static void start(uint32_t v, uint32_t s, const Sample& smp, uint32_t pitch = 4096) {
    using namespace hwmem;
    const uint32_t info = kSampleInfo + 32 * v;
    put<uint32_t>(info + HW_SAMPLE_INFO_RATE, 0);
    put(info + HW_SAMPLE_INFO_ADDR, smp.addr);
    put(info + HW_SAMPLE_INFO_START, smp.start);
    put(info + HW_SAMPLE_INFO_LENGTH, smp.length);
    put(info + HW_SAMPLE_INFO_LOOP_START, smp.loop_start);
    put(info + HW_SAMPLE_INFO_LOOP_LENGTH, smp.loop_length);
    put<uint8_t>(info + HW_SAMPLE_INFO_FORMAT, smp.format);
    hwInitSamplePlayback(v, s, info, 1);
    hwSetPitch(v, pitch);
    hwSetVolume(v, 127u << 16, 0x400000, 0, 0);
    hwStart(v);
  }
};

}  // namespace soundtest
