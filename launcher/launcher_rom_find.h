// Finding a ROM image without the user's help.
#pragma once
#include <string>

// The first regular file with the extension ".z64" (any case) of exactly
// 32 MiB in base, base/pc_port or base/.., else the first existing
// decomp/build/qavo.z64 under base, base/.. or base/../.. (any size), made
// canonical; empty when nothing qualifies. File-system errors only skip a
// candidate.
std::string find_rom(const std::string& base);
