#include "tessel_gbi_setups.h"

#include "tessel_gbi_kqostra.h"

namespace Tessel {

GBISetup gbiSetupFor(GBIUCode ucode) {
  switch (ucode) {
    case GBIUCode::KQOSTRA:
      return GBI_KQOSTRA::setup;
    default:
      return nullptr;
  }
}

void gbiSetupRDP(GBI*, bool) {}

}  // namespace Tessel
