/*
 * Turns a microcode kind into the function that fills its command table, giving null for a kind
 * without a case so that callers must test the result before calling it, and forwards the
 * installation of the RDP decoders.
 */
#include "tessel_gbi_setups.h"

#include "tessel_gbi_f3d.h"
#include "tessel_gbi_kqostra.h"
#include "tessel_gbi_rdp.h"
#include "tessel_gbi_s2dex.h"

namespace Tessel {

GBISetup gbiSetupFor(GBIUCode ucode) {
  switch (ucode) {
    case GBIUCode::F3D: return GBI_F3D::setup;
    case GBIUCode::F3DGOLDEN: return GBI_F3DGOLDEN::setup;
    case GBIUCode::F3DPD: return GBI_F3DPD::setup;
    case GBIUCode::F3DWAVE: return GBI_F3DWAVE::setup;
    case GBIUCode::F3DEX: return GBI_F3DEX::setup;
    case GBIUCode::F3DEX2: return GBI_F3DEX2::setup;
    case GBIUCode::F3DZEX2: return GBI_F3DZEX2::setup;
    case GBIUCode::L3DEX2: return GBI_L3DEX2::setup;
    case GBIUCode::S2DEX: return GBI_S2DEX::setup;
    case GBIUCode::S2DEX2: return GBI_S2DEX2::setup;
    case GBIUCode::KQOSTRA: return GBI_KQOSTRA::setup;
    default:
      return nullptr;
  }
}

// The flag is inverted on the way: a raw list passes false on.
void gbiSetupRDP(GBI* gbi, bool rawList) { GBI_RDP::setup(gbi, !rawList); }

}  // namespace Tessel
