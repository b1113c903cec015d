// Program selection: a channel's program is the sound start id of its entry
// in the song group's program table (channel 9 has a table of its own),
// found through a 128-entry translation built when the song starts.
#include "seq_guest.h"

using namespace seqmem;

extern "C" {

void BuildTransTab_n64(uint32_t table, uint32_t programTable) {
  for (uint32_t p = 0; p < SEQ_PROGRAMS; ++p) put<uint8_t>(table + p, PRG_END);
  if (!programTable) return;
  // An entry index must fit the byte table (255 is "none"), which also
  // bounds a table that lacks its end entry.
  for (uint32_t i = 0; i < PRG_END; ++i) {
    const uint32_t e = programTable + i * PRG_BYTES;
    if (!guest_span(e, PRG_BYTES)) break;
    const uint32_t program = u8(e + PRG_NUMBER);
    if (program == PRG_END) break;
    if (program < SEQ_PROGRAMS) put<uint8_t>(table + program, uint8_t(i));
  }
}

void DoPrgChange_n64(uint32_t instance, uint32_t program, uint32_t channel) {
  if (program >= SEQ_PROGRAMS || channel >= SEQ_CHANNELS) return;
  const bool drums = channel == SEQ_DRUM_CHANNEL;
  const uint32_t index = u8(instance + (drums ? SI_DRUM_TRANS : SI_TRANS) + program);
  if (index == PRG_END) return;
  const uint32_t e = f32(instance, drums ? SI_DRUM_TABLE : SI_PROGRAM_TABLE) + index * PRG_BYTES;
  if (!guest_span(e, PRG_BYTES)) return;
  const uint32_t id = (uint32_t(u16(e + PRG_OBJECT)) << 16) | (uint32_t(u8(e + PRG_PRIORITY)) << 8) | u8(e + PRG_LIMIT);
  set32(instance, SI_CHANNEL_PROGRAM + 4 * channel, id);
}

void DoTrackPrgChange_n64(uint32_t instance, uint32_t program, uint32_t channel) {
  DoPrgChange_n64(instance, program, channel);
}

}  // extern "C"
