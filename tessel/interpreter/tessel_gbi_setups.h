// The set-up of each microcode kind's command table, and of the RDP command
// decoders that every high-level microcode carries beneath its own commands.
#pragma once

#include "tessel_gbi.h"

namespace Tessel {

using GBISetup = void (*)(GBI* gbi);

// The kind's own set-up, or null for kinds with RDP decoders only.
GBISetup gbiSetupFor(GBIUCode ucode);
// Installs the RDP command decoders: at 0xC0..0xFF for display lists, at
// 0x00..0x3F for raw RDP command lists.
void gbiSetupRDP(GBI* gbi, bool rawList);

}  // namespace Tessel
