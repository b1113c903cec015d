/*
 * Builds the table of known microcodes on first use and hands out that one instance by reference,
 * so a sort made through one caller holds for all.
 */
#include "tessel_gbi_database.h"

#include <algorithm>

#include "tessel_gbi_instances.h"

namespace Tessel {

// The flag is not cleared here, so rows must be added before the first call.
void GBIDatabase::sort() {
  if (sorted) return;
  auto bySize = [](const GBISegment& a, const GBISegment& b) { return a.size < b.size; };
  std::sort(textSegments.begin(), textSegments.end(), bySize);
  std::sort(dataSegments.begin(), dataSegments.end(), bySize);
  sorted = true;
}

GBIDatabase& gbiDatabase() {
  static GBIDatabase database{
      {
          {0x1000, 0x6326DDEF39B95B19ull, {&KQ_OSTRA_QV}},
          {0x1390, 0xCF55FAE288BFE48Dull, {&F3DEX2_FIFO_2_08}},
          {0x1430, 0x9A7772037D709388ull, {&F3DEX_1_21, &F3DEX_1_23_VARIANT}},
      },
      {
          {0xEC, 0x6B5092487903A81Aull, {&KQ_OSTRA_QV}},
          {0x420, 0x3D4CAB9C82AD3772ull, {&F3DEX2_FIFO_2_08}},
          {0x800, 0x4B5FDED20C137EC1ull, {&F3DEX_1_21, &F3DEX_1_21_VARIANT}},
      },
  };
  return database;
}

}  // namespace Tessel
