// The text description the command-line builder reads: groups with their id
// lists and tables, macros in assembler lines, curves, envelope tables,
// keymaps, layers, test tones as samples, songs and the stream table.
//
//   group ID fx|song                 then, for that group:
//     macros|samples|tables|keymaps|layers ID|FIRST-LAST ...
//     fx ID OBJECT [limit= priority= volume= pan= key=]
//     program|drum NUMBER OBJECT [priority= limit=]
//     song ID [chN=PROGRAM,VOLUME,PAN,REVERB,C93 ...]
//   macro ID / assembler lines / endmacro
//   curve ID linear | curve ID V0 .. V127
//   envelope ID ATTACK_MS DECAY_MS SUSTAIN RELEASE_MS
//   keymap ID KEY|LOW-HIGH OBJECT [transpose= pan= priority=]
//   layer ID MACRO [low= high= transpose= volume= priority= pan=]
//   sample ID sine HZ RATE COUNT [key= amp= loop=START:LENGTH adpcm]
//   stream OFFSET [16k]
//   songdata NAME [bpm= loop=]  then, for that song:
//     channel TRACK CHANNEL
//     pattern N                      (the events below go to it)
//     note DELTA KEY VELOCITY DURATION | program DELTA VALUE | ctrl DELTA CONTROLLER VALUE
//     play TRACK TIME PATTERN [program= volume= key= velocity=]
//     loop TRACK INDEX [TIME]
//     tempo TICK BPM
//   endsong
// Numbers are decimal or 0x hex; '#' starts a comment.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "soundproj.h"

namespace soundproj {

struct Description {
  Project project;
  Pool pool;
  std::vector<Sample> samples;
  std::vector<std::pair<std::string, Song>> songs;
  std::vector<StreamEntry> streams;
};

// False with "line N: reason" for a line it cannot read.
bool parse_description(const std::string& text, Description* out, std::string* error);

}  // namespace soundproj
