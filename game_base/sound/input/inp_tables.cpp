// The controller block: the controller values, last notes and portamento
// states of every channel, and the stores and reads of single controllers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "heap.h"
#include "hw_guest.h"
#include "snd_input.h"
#include "synth_voice.h"

using namespace hwmem;

namespace {

// Tells once per kind of refusal: a bad number from the sound data would
// otherwise repeat its line every frame.
void tell_once(bool& told, const char* what, uint32_t a, uint32_t b) {
  // Each calling function owns its flag, so the line names just the first bad number of that kind;
  // a bad set is reported through the channel line.
  if (told) return;
  told = true;
  std::fprintf(stderr, "[yelmo] %s %u (set %u) has no controller table entry: ignored\n", what, a, b);
}

// Index of (channel, set) among the sequencer channels or the effect
// channels; -1 for no channel, or for a channel or set past the tables.
int seq_index(uint32_t channel, uint32_t set) {
  // Tested ahead of the ranges so that a voice without a channel is passed over silently.
  if (channel == INP_NO_CHANNEL) return -1;
  // Set 2, channel 5 gives 37; the index runs from 0 to 47.
  if (set < INP_SEQ_SETS && channel < INP_SEQ_CHANNELS) return int(set * INP_SEQ_CHANNELS + channel);
  // This index overlaps the sequencer ones, so callers must also choose the table by set.
  if (set == INP_FX_SET && channel < INP_FX_CHANNELS) return int(channel);
  static bool told = false;
  tell_once(told, "channel", channel, set);
  return -1;
}

// Guest address of the 134 controller values of (channel, set), or 0.
uint32_t row(uint32_t channel, uint32_t set) {
  const int i = seq_index(channel, set);
  // Returning before inp_tables means a refused channel never causes the allocation. Since
  // inp_tables does not return 0, a 0 from here always means refused.
  if (i < 0) return 0;
  const uint32_t base = inp_tables() + (set == INP_FX_SET ? INP_FX_CTRL : INP_MIDI_CTRL);
  return base + uint32_t(i) * INP_CONTROLLERS;
}

// Guest address of a per-channel byte (last note or portamento state), or 0.
uint32_t channel_byte(uint32_t channel, uint32_t set, uint32_t seq_table, uint32_t fx_table) {
  const int i = seq_index(channel, set);
  if (i < 0) return 0;
  return inp_tables() + (set == INP_FX_SET ? fx_table : seq_table) + uint32_t(i);
}

bool ctrl_ok(uint32_t ctrl, uint32_t set) {
  // Rows are adjacent, so controller 134 would otherwise land on controller 0 of the next channel.
  if (ctrl < INP_CONTROLLERS) return true;
  static bool told = false;
  tell_once(told, "controller", ctrl, set);
  return false;
}

// 130 and 131 lie between the two pairs but are single controllers.
bool is_pair(uint32_t ctrl) { return ctrl == 128 || ctrl == 129 || ctrl == 132 || ctrl == 133; }

}  // namespace

extern "C" {

uint32_t inp_tables(void) {
  // A nonzero cell is the sole sign that the block exists.
  uint32_t block = u32(INP_TABLES);
  if (block) return block;
  block = heap_alloc(INP_BLOCK_BYTES, HEAP_ALLOC_PERSISTENT);
  if (!block) {
    std::fprintf(stderr, "[yelmo] no memory for the %u-byte controller tables\n", unsigned(INP_BLOCK_BYTES));
    std::abort();
  }
  // Controllers start at 0, volume included; the usual defaults arrive only with inpResetMidiCtrl.
  std::memset(guest_ptr<void>(block), 0, INP_BLOCK_BYTES);
  // Channels start with no last note, as after a reset.
  std::memset(guest_ptr<void>(block + INP_MIDI_LAST_NOTE), INP_NO_NOTE, INP_SEQ_SETS * INP_SEQ_CHANNELS);
  // Zero would be read as note 0, so the empty mark has to be written explicitly.
  std::memset(guest_ptr<void>(block + INP_FX_LAST_NOTE), INP_NO_NOTE, INP_FX_CHANNELS);
  put<uint32_t>(INP_TABLES, block);
  return block;
}

void inpSetMidiCtrl(uint32_t ctrl, uint32_t channel, uint32_t set, uint32_t value) {
  const uint32_t r = row(channel, set);
  if (!r || !ctrl_ok(ctrl, set)) return;
  // Touches one byte only: after a 14-bit 0x3FFF, storing 64 in controller 7 leaves the low half
  // at 127, and the pair reads 8319.
  put<uint8_t>(r + ctrl, uint8_t(value & 0x7F));
}

void inpSetMidiCtrl14(uint32_t ctrl, uint32_t channel, uint32_t set, uint32_t value) {
  const uint32_t r = row(channel, set);
  if (!r || !ctrl_ok(ctrl, set)) return;
  if (ctrl < 64) {
    // Either number of a pair works: storing 0x1234 through 40 puts 36 in controller 8 and 52 in
    // controller 40.
    put<uint8_t>(r + (ctrl & 0x1F), uint8_t((value >> 7) & 0x7F));
    put<uint8_t>(r + (ctrl & 0x1F) + 32, uint8_t(value & 0x7F));
  } else if (is_pair(ctrl)) {
    // Clearing or setting the lowest bit finds both halves from either number, so 128 and 129 act
    // alike.
    put<uint8_t>(r + (ctrl & 0xFE), uint8_t((value >> 7) & 0x7F));
    put<uint8_t>(r + (ctrl | 1), uint8_t(value & 0x7F));
  } else {
    // The low seven bits are dropped: 0x20FF is kept as 65 and reads back as 0x2080. A switch
    // therefore turns on from 8192 upwards.
    put<uint8_t>(r + ctrl, uint8_t((value / 128) & 0x7F));
  }
}

uint32_t inpGetMidiCtrl(uint32_t ctrl, uint32_t channel, uint32_t set) {
  const uint32_t r = row(channel, set);
  if (!r || !ctrl_ok(ctrl, set)) return 0;
  if (ctrl < 64) return uint32_t(u8(r + (ctrl & 0x1F))) * 128 + u8(r + (ctrl & 0x1F) + 32);
  if (is_pair(ctrl)) return uint32_t(u8(r + (ctrl & 0xFE))) * 128 + u8(r + (ctrl | 1));
  // Everything below 64 has already returned, so this catches 64 to 69 only.
  if (ctrl <= 69) return u8(r + ctrl) >= 64 ? 0x3FFF : 0;
  if (ctrl >= 96 && ctrl <= 101) return 0;
  // With no low half the top reading is 127 x 128 = 16256, not 16383.
  return uint32_t(u8(r + ctrl)) * 128;
}

void inpResetMidiCtrl(uint32_t channel, uint32_t set) {
  const uint32_t r = row(channel, set);
  if (!r) return;
  // Clearing first also zeroes the low halves, so the 64s below read as exactly 8192, the centre.
  // Modulation and surround pan stay 0, the bottom of their range.
  std::memset(guest_ptr<void>(r), 0, INP_CONTROLLERS);
  put<uint8_t>(r + INP_CTRL_VOLUME, 127);
  put<uint8_t>(r + INP_CTRL_PAN, 64);
  put<uint8_t>(r + INP_CTRL_PITCH_BEND, 64);
  put<uint8_t>(r + INP_CTRL_DOPPLER, 64);
  // The address needs no test, because row has already accepted the same channel and set.
  put<uint8_t>(channel_byte(channel, set, INP_MIDI_LAST_NOTE, INP_FX_LAST_NOTE), INP_NO_NOTE);
  put<uint8_t>(channel_byte(channel, set, INP_MIDI_PORT_STATE, INP_FX_PORT_STATE), 0);
}

void inpSetMidiLastNote(uint32_t channel, uint32_t set, uint32_t note) {
  if (const uint32_t a = channel_byte(channel, set, INP_MIDI_LAST_NOTE, INP_FX_LAST_NOTE)) put<uint8_t>(a, uint8_t(note));
}

void inpFXCopyCtrl(uint32_t ctrl, uint32_t newVoice, uint32_t parentVoice) {
  // Both slots are checked before their voice records are read for the channel.
  if (newVoice >= HW_MAX_VOICES || parentVoice >= HW_MAX_VOICES) return;
  // The set is fixed, not read from the voices, so both must be effect voices for their channels
  // to mean rows of this table.
  const uint32_t to = row(u8(synth_voice_addr(newVoice) + SV_CHANNEL), INP_FX_SET);
  const uint32_t from = row(u8(synth_voice_addr(parentVoice) + SV_CHANNEL), INP_FX_SET);
  if (!to || !from || !ctrl_ok(ctrl, INP_FX_SET)) return;
  // Copies stored bytes rather than values read through inpGetMidiCtrl, which would flatten
  // switches to on or off and lose 96 to 101.
  auto copy = [&](uint32_t c) { put<uint8_t>(to + c, u8(from + c)); };
  if (ctrl < 64) {
    copy(ctrl & 0x1F);
    copy((ctrl & 0x1F) + 32);
  } else if (is_pair(ctrl)) {
    copy(ctrl & 0xFE);
    copy(ctrl | 1);
  } else {
    copy(ctrl);
  }
}

uint32_t inpGetMidiLastNote(uint32_t channel, uint32_t set) {
  const uint32_t a = channel_byte(channel, set, INP_MIDI_LAST_NOTE, INP_FX_LAST_NOTE);
  // A refused channel answers as one with no last note, since 0 is a note number.
  return a ? uint32_t(u8(a)) : uint32_t(INP_NO_NOTE);
}

void inpSetMidiPortState(uint32_t channel, uint32_t set, uint32_t state) {
  // Just the low byte is kept, and a refused channel changes nothing.
  if (const uint32_t a = channel_byte(channel, set, INP_MIDI_PORT_STATE, INP_FX_PORT_STATE)) put<uint8_t>(a, uint8_t(state));
}

uint32_t inpGetMidiPortState(uint32_t channel, uint32_t set) {
  const uint32_t a = channel_byte(channel, set, INP_MIDI_PORT_STATE, INP_FX_PORT_STATE);
  return a ? u8(a) : 0;
}

}  // extern "C"
