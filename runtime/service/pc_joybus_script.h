// Controller input for the joybus service: the scripted input plan and the
// host front end's live pad.
#pragma once
#include <cstdint>

// Scripted input plan: buttons and stick held over an inclusive field range.
struct PcPadScriptEntry {
  uint64_t first;
  uint64_t last;
  uint16_t buttons;
  int8_t x;
  int8_t y;
};
enum : int { PC_PAD_SCRIPT_CAP = 1024, PC_PAD_SCRIPT_MAX_CHARS = 65535 };

// Parses "START-END=BUTTONS[,X,Y];..." into `out` (PC_PAD_SCRIPT_CAP entries).
// Returns the entry count, or -1 when any entry is malformed or overlaps an
// earlier one (the whole script is refused).
int pc_joybus_parse_pad_script(const char* text, PcPadScriptEntry* out);

struct PcPadState {
  uint16_t buttons;  // N64 layout, sent high byte first
  int8_t x;
  int8_t y;
};
// The controller state at a field: the script, else the host's pad in
// interactive mode, else nothing pressed. Loads QAVO_PAD_SCRIPT on first use.
PcPadState pc_joybus_pad_state(uint64_t field);
// The field the pad script counts in: the virtual tick in whole fields in
// virtual mode, the delivered field count otherwise.
uint64_t pc_joybus_current_field();
