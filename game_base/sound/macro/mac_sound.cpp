// Commands that shape the voice's sound: sample, envelope, volume, pan,
// keys and pitch, portamento, vibrato and pitch sweeps.
#include <algorithm>
#include <cstdlib>

#include "hw_voice.h"
#include "mac_internal.h"
#include "snd_api.h"
#include "snd_data.h"
#include "snd_input.h"
#include "synth.h"

namespace mac {

namespace {

// Takes 64 bits so that the products formed by the callers are clamped before they are narrowed.
int32_t clamp_full(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, SYNTH_FULL_SCALE)); }
uint32_t clamp_key(int32_t k) { return uint32_t(std::clamp(k, 0, 127)); }

// The optional wait that ends a command: W1 alone, as a wait without options.
Next wait_part(const Voice& v, const Cmd& c) {
  // The first word holds the opcode alone, so the key-off, random and sample-end options are off.
  // The second still carries the length and the millisecond bit, and a length of 0 lets the macro
  // run on.
  const Cmd w{MAC_WAIT, c.w1};
  stage(w);
  return wait(v, w);
}

void pan_from_key(const Voice& v, const Cmd& c) {
  // Each key away from b2 moves the pan by sb1/128 of a step from b3. Key 72 with b2 of 60, sb1 of
  // 64 and b3 of 64 gives 64 + 12 * 64 / 128 = 70.
  const int64_t offset = (int64_t(int32_t(v.key()) - int32_t(c.b2())) * 65536 * c.sb1()) >> 7;
  const int32_t pan = clamp_full(int64_t(c.b3()) * 65536 + offset);
  v.set<int32_t>(SV_PAN, pan);
  v.set<int32_t>(SV_PAN_TARGET, pan);
}

void envelope_table(const Voice& v, const Cmd& c) {
  const uint32_t table = dataGetCurve((c.w0 >> 8) & 0xFFFF);
  if (!table) return;
  if (!readable(table, 8)) {
    tell_once(FAULT_TABLE_ADDRESS, "envelope table at 0x%08x (voice %u) lies outside guest memory: ignored", table,
              v.slot);
    return;
  }
  for (uint32_t i = 0; i < 4; ++i) {
    const uint16_t x = get<uint16_t>(table + 2 * i);
    // The table's 16-bit values are in the opposite byte order to the record handed to hwSetADSR:
    // 0x0A00 becomes 0x000A.
    put<uint16_t>(MAC_ENVELOPE_RECORD + 2 * i, uint16_t((x >> 8) | (x << 8)));
  }
  hwSetADSR(v.slot, MAC_ENVELOPE_RECORD);
  // start_sample reads this flag and then passes 0 instead of 1 to hwInitSamplePlayback, so this
  // command has to come before the sample start it is meant for.
  v.add_flags(SVF_ENV_TABLE_SET);
}

// The curve number straddles the two words: its low byte is the top of w0, its high byte the
// bottom of w1.
uint32_t curve_of(const Cmd& c) { return (c.b4() << 8) | c.b3(); }

void scale_volume(const Voice& v, const Cmd& c) {
  const uint32_t base = uint32_t(c.b5() ? v.f<int32_t>(SV_START_VOLUME) : v.volume());
  // b1 scales in 128ths and b2 adds whole steps, before the curve is applied. A base of 100 with
  // b1 of 64 and b2 of 10 gives 60. The 64-bit sum is capped at full scale.
  const uint64_t volume = std::min<uint64_t>(uint64_t(c.b1()) * base / 128 + (uint64_t(c.b2()) << 16), SYNTH_FULL_SCALE);
  v.set<int32_t>(SV_VOLUME, int32_t(macTranslateVolume(uint32_t(volume), curve_of(c))));
}

// Pan or surround pan sweep over h1 ms by the signed change b4.
void pan_sweep(const Voice& v, const Cmd& c, uint32_t value, uint32_t target, uint32_t time, uint32_t step) {
  const int32_t pan = int32_t(c.b1()) << 16;
  const int32_t change = c.sb4() * 65536;
  v.set<int32_t>(value, pan);
  v.set<int32_t>(target, pan + change);
  v.set<uint32_t>(time, c.h1() * 256);
  // The step is the change per millisecond. A b4 of -32 over 100 ms gives -2097152 / 100 = -20971.
  // With a length of 0 the step is the whole change, which also avoids dividing by zero.
  v.set<int32_t>(step, c.h1() ? change / int32_t(c.h1()) : change);
}

void envelope(const Voice& v, const Cmd& c, bool fade_in) {
  // Read before a fade-in sets the volume to 0, because the target is scaled from the volume the
  // voice had.
  const uint32_t before = uint32_t(v.volume());
  const uint64_t raw = std::min<uint64_t>((uint64_t(c.b2()) << 16) + uint64_t(c.b1()) * before / 128, SYNTH_FULL_SCALE);
  const int32_t target = int32_t(macTranslateVolume(uint32_t(raw), curve_of(c)));
  const uint32_t time = to_time(v, c.h3(), c.b5() & 1);
  if (fade_in) v.set<int32_t>(SV_VOLUME, 0);
  // Time is in 1/256 ms, and the step below is per millisecond. At least 1 ms is used so that a
  // short or zero time does not divide by zero. A rise of 127 << 16 over 500 ms steps by 16646.
  const int32_t ms = std::max<int32_t>(int32_t(time / 256), 1);
  v.set<int32_t>(SV_ENV_TARGET, target);
  v.set<uint32_t>(SV_ENV_TIME, time);
  v.set<int32_t>(SV_ENV_STEP, (target - v.volume()) / ms);
  v.add_flags(SVF_ENVELOPE);
}

void start_sample(const Voice& v, const Cmd& c) {
  if (dataGetSample((c.w0 >> 8) & 0xFFFF, DATA_NEW_SAMPLE) < 0) return;
  const uint64_t whole = uint32_t(v.volume()) >> 16;
  uint64_t offset = 0;
  // b3 selects the start offset: w1 as it stands, a part that shrinks as the volume rises, or a
  // part that grows with it. With w1 of 12700 and a volume of 100, mode 1 gives 27 * 100 = 2700
  // and mode 2 gives 10000. Other modes start at 0.
  switch (c.b3()) {
    case 0: offset = c.w1; break;
    case 1: offset = (127 - std::min<uint64_t>(whole, 127)) * c.w1 / 127; break;
    case 2: offset = whole * c.w1 / 127; break;
    default: break;
  }
  const uint32_t length = get<uint32_t>(DATA_NEW_SAMPLE + DNS_LENGTH);
  // An offset past the end is held to the last position, and an empty sample starts at 0.
  put<uint32_t>(DATA_NEW_SAMPLE + DNS_START, uint32_t(std::min<uint64_t>(offset, length ? length - 1 : 0)));
  hwInitSamplePlayback(v.slot, v.f<uint8_t>(SV_STUDIO), DATA_NEW_SAMPLE, v.has(SVF_ENV_TABLE_SET) ? 0 : 1);
  v.set<uint32_t>(SV_SAMPLE_INFO, get<uint32_t>(DATA_NEW_SAMPLE + DNS_INFO));
  v.set<uint32_t>(SV_SAMPLE_ADDR, get<uint32_t>(DATA_NEW_SAMPLE + DNS_ADDRESS));
  // Until the hardware voice sounds, this flag keeps sample_ended from taking the sample for
  // finished.
  v.add_flags(SVF_SAMPLE_PENDING);
}

// Key and cents; the channel's last note follows when this voice is the last
// one started on it.
void set_key(const Voice& v, uint32_t key, int32_t cents) {
  v.set<uint16_t>(SV_KEY, uint16_t(key));
  v.set<int8_t>(SV_CENTS, int8_t(cents));
  if (voiceIsLastStarted(v.slot)) inpSetMidiLastNote(v.channel(), v.set_id(), key);
}

void random_key(const Voice& v, const Cmd& c) {
  uint32_t low, high;
  // With b5 set the range lies around the current key, otherwise between b1 and b3 in either
  // order. high is one past the top, so the modulo below is never by zero. Key 60 with b1 of 5 and
  // b3 of 7 draws from 55 to 67.
  if (c.b5()) {
    low = clamp_key(int32_t(v.key()) - int32_t(c.b1()));
    high = clamp_key(int32_t(v.key()) + int32_t(c.b3())) + 1;
  } else {
    low = std::min(c.b1(), c.b3());
    high = std::max(c.b1(), c.b3()) + 1;
  }
  const uint32_t key = low + sndRand() % (high - low);
  const int32_t cents = c.b4() ? int32_t(sndRand() % 201) - 100 : c.sb2();
  // As a set key without its wait.
  const Cmd k{MAC_SET_KEY | ((key & 0xFF) << 8) | ((uint32_t(cents) & 0xFF) << 16), 0};
  stage(k);
  set_key(v, k.b1() & 0x7F, k.sb2());
}

void portamento(const Voice& v, const Cmd& c) {
  v.set<uint8_t>(SV_PORTA_TYPE, uint8_t(c.b2()));
  v.set<uint32_t>(SV_PORTA_TIME, to_time(v, c.h3(), c.b5() & 1));
  if (c.b1() == 0) {
    v.set_flags((v.flags() & ~SVF_PORTA_RUNNING) | SVF_PORTA_FIXED);
    inpSetMidiPortState(v.channel(), v.set_id(), 0);
  } else if (c.b1() == 1) {
    // A portamento already running is not set up again.
    if (!v.has(SVF_PORTA_RUNNING)) synthInitPortamento(v.slot);
    v.add_flags(SVF_PORTA_RUNNING | SVF_PORTA_FIXED);
  } else {
    v.clear_flags(SVF_PORTA_FIXED);
  }
}

void vibrato(const Voice& v, const Cmd& c) {
  if (c.b3() & 3) v.add_flags(SVF_VIBRATO_MOD);
  else v.clear_flags(SVF_VIBRATO_MOD);
  const uint32_t period = to_time(v, c.h3(), c.b5() & 1);
  v.set<uint32_t>(SV_VIB_PERIOD, period);
  if (period == 0) {
    v.clear_flags(SVF_VIBRATO);
    return;
  }
  v.add_flags(SVF_VIBRATO);
  const int32_t b1 = c.sb1(), b2 = c.sb2();
  int32_t semis = b1, cents = b2;
  uint32_t phase = 0;
  // A negative range is stored as its size plus a start half a period in. b1 of -2 and b2 of -30
  // give 2 semitones and 30 cents, inverted.
  if (b1 < 0) {
    semis = -b1;
    cents = std::abs(b2);
    phase = period / 2;  // inverted
  } else if (b2 < 0) {
    // Without semitones the sign sits in the cents: b2 of -25 becomes 25 cents, inverted.
    if (b1 == 0) {
      semis = 0;
      cents = -b2;
      phase = period / 2;
    } else {
      semis = b1 - 1;
      cents = 100 - b2;
    }
  }
  v.set<uint8_t>(SV_VIB_SEMI, uint8_t(semis));
  v.set<uint8_t>(SV_VIB_CENTS, uint8_t(cents));
  v.set<uint32_t>(SV_VIB_PHASE, phase);
}

// second is 0 or 1 and serves as an offset, so the two sweeps' byte fields must be adjacent in the
// voice record and their 32-bit fields 4 bytes apart.
void pitch_sweep(const Voice& v, const Cmd& c, uint32_t second) {
  v.set<uint8_t>(SV_SWEEP1_LEN + second, uint8_t(c.b1()));
  v.set<uint8_t>(SV_SWEEP1_COUNT + second, uint8_t(c.b1()));
  v.set<int32_t>(SV_SWEEP1_ACC + 4 * second, 0);
  const int32_t speed = c.sh1();
  // The size is converted without its sign, which is put back once the value has been moved into
  // the upper 16 bits.
  const uint32_t s = synthTicks2Samples(uint32_t(std::abs(speed))) & 0xFFFF;
  const int32_t step = int32_t(s << 16);
  v.set<int32_t>(SV_SWEEP1_STEP + 4 * second, speed < 0 ? -step : step);
}

// The key and cents that play the sample at `f` Hz, from the semitone
// ratios of the game's table.
void set_pitch(const Voice& v, const Cmd& c) {
  const uint32_t info = v.f<uint32_t>(SV_SAMPLE_INFO);
  // SV_SAMPLE_INFO packs the base key in the top byte and the rate in the lower 24 bits. Before a
  // sample start it holds the default set by start_macro.
  const uint32_t r = info & 0xFFFFFF, f = (c.w0 >> 8) & 0xFFFF;
  const int32_t base = int32_t(info >> 24);
  if (r == 0 || f == 0) {
    tell_once(FAULT_PITCH, "set pitch to %u Hz on a sample of %u Hz: pitch left as it was", f, r);
    return;
  }
  if (r == f) {
    v.set<uint16_t>(SV_KEY, uint16_t(base));
    v.set<int8_t>(SV_CENTS, 0);
    return;
  }
  // The larger rate goes over the smaller, so the ratio is at least 4096 (1.0) whichever way the
  // pitch moves. The loop below counts the octaves in it, and the shift takes them out again.
  const uint64_t q = uint64_t(std::max(r, f)) * 4096 / std::min(r, f);
  uint32_t i = 0;
  while (i <= 10 && q >= (uint64_t(4096) << (i + 1))) ++i;
  const uint64_t g = q >> i;
  auto kf = [](int n) { return int64_t(get<uint16_t>(MAC_KF_TABLE + 2 * uint32_t(n))); };
  // Looks for the last table entry strictly below the ratio; the cents are then interpolated
  // towards the entry after it. A ratio equal to entry n + 1 gives n with 100 cents, which is the
  // same pitch. The table is read up to index 12.
  int n = 11;
  while (n >= 0 && kf(n) >= int64_t(g)) --n;
  int64_t cents = 0;
  // Nothing below the ratio means it is the unison entry itself: no cents,
  // and nothing is read before the table.
  if (n < 0) {
    n = 0;
  } else if (kf(n + 1) != kf(n)) {
    cents = (int64_t(g) - kf(n)) * 100 / (kf(n + 1) - kf(n));
  }
  // For a 44100 Hz sample with base key 64 played at 22050 Hz, the ratio is 8192, one octave. With
  // the unison entry at 4096 that leaves n at 0, and the key becomes 64 - 12 = 52.
  const int32_t semis = int32_t(12 * i) + n;
  const int32_t key = f > r ? base + semis : base - semis;
  v.set<uint16_t>(SV_KEY, uint16_t(clamp_key(key)));
  v.set<int8_t>(SV_CENTS, int8_t(f > r ? cents : -cents));
}

}  // namespace

// Commands that carry a wait in their second word return its result, so they may stop the frame;
// the others let the macro run on.
Next run_sound(const Voice& v, Cmd& c, bool& handled) {
  handled = true;
  switch (c.op()) {
    case MAC_PAN_FROM_KEY: pan_from_key(v, c); break;
    case MAC_ENVELOPE_TABLE: envelope_table(v, c); break;
    case MAC_SCALE_VOLUME: scale_volume(v, c); break;
    case MAC_PAN_SWEEP: pan_sweep(v, c, SV_PAN, SV_PAN_TARGET, SV_PAN_TIME, SV_PAN_STEP); break;
    case MAC_SURROUND_PAN_SWEEP: pan_sweep(v, c, SV_SPAN, SV_SPAN_TARGET, SV_SPAN_TIME, SV_SPAN_STEP); break;
    case MAC_VOLUME_ENVELOPE: envelope(v, c, false); break;
    case MAC_FADE_IN: envelope(v, c, true); break;
    case MAC_START_SAMPLE: start_sample(v, c); break;
    case MAC_STOP_SAMPLE: hwRelease(v.slot, 1); break;
    case MAC_KEY_OFF_SAMPLE: v.add_flags(SVF_HW_KEYOFF_PENDING); break;
    case MAC_RANDOM_KEY: random_key(v, c); break;
    case MAC_ADD_KEY: {
      const int32_t from = int32_t(c.b3() ? v.f<uint16_t>(SV_START_KEY) : v.key());
      set_key(v, clamp_key(from + c.sb1()), c.sb2());
      return wait_part(v, c);
    }
    case MAC_SET_KEY:
      set_key(v, c.b1() & 0x7F, c.sb2());
      return wait_part(v, c);
    case MAC_LAST_KEY: {
      // Counts from the channel's previous note as start_macro saved it, not from the voice's
      // current key.
      const uint32_t key = clamp_key(int32_t(v.f<uint8_t>(SV_PORTA_START_KEY)) + c.sb1());
      v.set<uint16_t>(SV_KEY, uint16_t(key));
      v.set<int8_t>(SV_CENTS, int8_t(c.sb2()));
      if (v.has_channel()) inpSetMidiLastNote(v.channel(), v.set_id(), key);
      return wait_part(v, c);
    }
    case MAC_PORTAMENTO: portamento(v, c); break;
    case MAC_VIBRATO: vibrato(v, c); break;
    case MAC_PITCH_SWEEP1: pitch_sweep(v, c, 0); return wait_part(v, c);
    case MAC_PITCH_SWEEP2: pitch_sweep(v, c, 1); return wait_part(v, c);
    case MAC_SET_PITCH: set_pitch(v, c); break;
    case MAC_PITCH_BEND_RANGE:
      v.set<uint8_t>(SV_BEND_UP, uint8_t(c.b1()));
      v.set<uint8_t>(SV_BEND_DOWN, uint8_t(c.b2()));
      break;
    case MAC_AUX_SEND:
      v.set<uint8_t>(SV_SEND_SCALE, uint8_t(c.b1()));
      v.set<uint8_t>(SV_SEND_OFFSET, uint8_t(c.b2()));
      break;
    case MAC_LIVE_PITCH_BEND: v.add_flags(SVF_BEND_ALWAYS); break;
    default: handled = false; break;
  }
  return Next::Continue;
}

}  // namespace mac
