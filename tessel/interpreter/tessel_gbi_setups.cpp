#include "tessel_gbi_setups.h"

#include "tessel_gbi_kqostra.h"
#include "tessel_gbi_rdp.h"

namespace Tessel {

GBISetup gbiSetupFor(GBIUCode ucode) {
  switch (ucode) {
    case GBIUCode::KQOSTRA:
      return GBI_KQOSTRA::setup;
    default:
      return nullptr;
  }
}

void gbiSetupRDP(GBI* gbi, bool rawList) { GBI_RDP::setup(gbi, !rawList); }

}  // namespace Tessel
