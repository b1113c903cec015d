// Reading and writing the text form of the settings record, apart from the
// process-wide record so that any record can be filled or written.
#pragma once
#include <cstdio>
#include <string>

#include "pc_config.h"

// Zero-fills the record and gives every field its built-in default.
void pc_config_set_defaults(PcConfig* cfg);
// Puts both binding arrays of `cfg` back to their defaults.
void pc_config_default_bindings(PcConfig* cfg);
// Reads "key=value" lines from `path` into `cfg`; a file that cannot be read
// (not a regular file, larger than a settings file can be, or failing) changes
// nothing and is named with the reason, a missing one silently. Returns 1
// when the file was read.
// A path value longer than its field is refused with a line, never cut.
int pc_config_load_file(PcConfig* cfg, const char* path);
// The file's full text for `cfg`, exactly as a save writes it.
std::string pc_config_format(const PcConfig* cfg);
// Writes `cfg` to cfg->path through a temporary file of its own beside the
// file the path finally names (a link stays a link) and a replace. 0 or -1.
int pc_config_write_file(const PcConfig* cfg);
