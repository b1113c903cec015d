// The command tables of every microcode kind, filled the first time a kind
// is selected, and the identification of a task's microcode by the hashes of
// its text and data in RDRAM.
#pragma once

#include <cstdint>

#include "tessel_gbi.h"
#include "tessel_gbi_database.h"
#include "tessel_rdram_view.h"

namespace Tessel {

class GBIManager {
 public:
  // Clears the records, fills the extended command table and sorts the
  // database's tables the first time they are used.
  explicit GBIManager(GBIDatabase& database = gbiDatabase());
  GBIManager(const GBIManager&) = delete;
  GBIManager& operator=(const GBIManager&) = delete;

  // The record of the microcode whose text and data lie at the two RDRAM
  // offsets, set up on first use and given that build's flags; null (with
  // the reason on standard error) when the database knows no such build.
  GBI* getGBIForUCode(const RDRAMView& rdram, uint32_t textAddress, uint32_t dataAddress);
  // The record of a kind, its RDP decoders and the kind's set-up installed on
  // first use (every time for kind Unknown, which keeps ucode 0). The bridge
  // and tests select a record this way without identification.
  GBI* setupGBI(GBIUCode ucode);
  // The record of raw RDP command lists, set up once.
  GBI* getGBIForRDP();
  // The entry of the extended command set.
  GBIFunction getExtendedFunction() const;
  // Prints what the data segment tells of an unknown microcode: its name and,
  // for the F3DEX2 and S2DEX2 layouts, the text and data sizes.
  void deduceGBIInformation(const RDRAMView& rdram, uint32_t textAddress, uint32_t dataAddress) const;

  GBI gbis[kGBIUCodeCount];

 private:
  GBIDatabase& database_;
};

}  // namespace Tessel
