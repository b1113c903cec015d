// Display-list flattener for tests: walks a list of the game's chunks in
// guest memory from its first chunk, following next-chunk (0xB5), call (0x06),
// jump (0x07) and end (0xB8) as the interpreter does, and gives the commands
// in execution order, one text line each: the mnemonic, the command's words
// in hexadecimal and, after " | ", its decoded fields. Tests compare these
// lines with expected tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dovtools {

struct FlatCommand {
  uint32_t address;             // guest address of w0
  std::vector<uint32_t> words;  // w0, w1 and any further words
  std::string text;             // "name W0 W1 ... | field=value ..."
};

// The commands of the list entered at chunk `base`. Control commands
// (0xB5, 0x06, 0x07, the final 0xB8) are followed, not listed, unless
// `keep_control`. A walk that runs past 100000 commands or 16 nested calls
// ends with a line beginning "!".
std::vector<FlatCommand> dl_flatten(uint32_t base, bool keep_control = false);
// Just the text lines.
std::vector<std::string> dl_flatten_text(uint32_t base, bool keep_control = false);
// The byte length of the command whose first word is `w0` (w1 for geometry).
uint32_t dl_command_bytes(uint32_t w0, uint32_t w1);

}  // namespace dovtools
