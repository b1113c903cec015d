/*
 * Lists the microcode builds the interpreter can name. Each constant pairs a display name with the
 * command family its lists are decoded as and five behaviour flags, and the array at the end
 * gathers their addresses in the order of definition. A new build needs both a constant and an
 * array entry, or a walk over the array will not find it. The flags are given by position, so two
 * swapped values still compile. A namespace-level const is private to its file in C++ unless
 * declared extern beforehand, so a constant used elsewhere needs its extern declaration in the
 * header.
 */
#include "tessel_gbi_instances.h"

namespace Tessel {

// Flags in the order lxFamily, noN, rej, specialMVP, pointLighting.
const GBIInstance KQ_OSTRA_QV{"Vostrel Ostra (QV)", GBIUCode::KQOSTRA, {false, false, false, false, false}};
// Plain F3D builds. Those without NoN in the name have the same family and no flags, so only the
// name and the address of the constant tell them apart.
const GBIInstance SW_2_0D_04_01_96_F3D_WG_3D_HOCKEY{"2.0D, 04-01-96 (F3D WG 3D Hockey)", GBIUCode::F3D, {false, false, false, false, false}};
const GBIInstance SW_2_0H_02_12_97_F3D_FIFO_SM64_SH_IQUE{"2.0H, 02-12-97 (F3D.fifo SM64 SH/iQue)", GBIUCode::F3D, {false, false, false, false, false}};
const GBIInstance SW_2_0D_04_01_96_F3D_FIFO_SM64{"2.0D, 04-01-96 (F3D.fifo SM64)", GBIUCode::F3D, {false, false, false, false, false}};
const GBIInstance SW_2_0G_09_30_96_F3D_FREAKY_BOY_PROTO{"2.0G, 09-30-96 (F3D Freaky Boy Proto)", GBIUCode::F3D, {false, false, false, false, false}};
const GBIInstance SW_2_0D_04_01_96_F3D_BLAST_CORPS{"2.0D, 04-01-96 (F3D Blast Corps)", GBIUCode::F3D, {false, false, false, false, false}};
// The three NoN builds of F3D differ from the entries around them in the second flag alone. The
// version text does not settle it: 2.0D and 2.0G both occur with and without the flag.
const GBIInstance SW_2_0D_04_01_96_F3D_NON_FIFO_SDK_2_0E{"2.0D, 04-01-96 (F3D.NoN.fifo SDK 2.0E)", GBIUCode::F3D, {false, true, false, false, false}};
const GBIInstance SW_2_0G_09_30_96_F3D_NON_SDK_UNKNOWN{"2.0G, 09-30-96 (F3D.NoN SDK Unknown)", GBIUCode::F3D, {false, true, false, false, false}};
const GBIInstance SW_2_0D_04_01_96_F3D_NON_SDK_2_0E{"2.0D, 04-01-96 (F3D.NoN SDK 2.0E)", GBIUCode::F3D, {false, true, false, false, false}};
const GBIInstance SW_2_0D_04_01_96_F3D_FIFO_SDK_2_0F{"2.0D, 04-01-96 (F3D.fifo SDK 2.0F)", GBIUCode::F3D, {false, false, false, false, false}};
const GBIInstance SW_2_0D_04_01_96_F3D_FIFO_SDK_2_0E{"2.0D, 04-01-96 (F3D.fifo SDK 2.0E)", GBIUCode::F3D, {false, false, false, false, false}};
const GBIInstance SW_2_0H_02_12_97_F3D_SDK_UNKNOWN{"2.0H, 02-12-97 (F3D SDK Unknown)", GBIUCode::F3D, {false, false, false, false, false}};
const GBIInstance SW_2_0G_09_30_96_F3D_SDK_UNKNOWN{"2.0G, 09-30-96 (F3D SDK Unknown)", GBIUCode::F3D, {false, false, false, false, false}};
const GBIInstance SW_2_0D_04_01_96_F3D_SDK_2_0F{"2.0D, 04-01-96 (F3D SDK 2.0F)", GBIUCode::F3D, {false, false, false, false, false}};
const GBIInstance SW_2_0D_04_01_96_F3D_SDK_2_0E{"2.0D, 04-01-96 (F3D SDK 2.0E)", GBIUCode::F3D, {false, false, false, false, false}};
// Shares its 2.0G marking with F3D entries above but needs a family of its own: that command set
// has triX in slot 0xB1 and moveWord in slot 0xBD, where F3D has popMatrix.
const GBIInstance SW_VERSION_2_0G_09_30_96_GE007{"SW Version: 2.0G, 09-30-96 (GE007)", GBIUCode::F3DGOLDEN, {false, false, false, false, false}};
// Vertices of this family go through setVertexPD, with a separate vertex colour command in slot
// 0x07, so the F3D family would read its lists wrongly.
const GBIInstance SW_VERSION_UNKNOWN_PD{"SW Version: Unknown (PD)", GBIUCode::F3DPD, {false, false, false, false, false}};
// Marked 2.0D like several F3D entries, yet its vertex indices are stored times 5 instead of times
// 10. Decoded as F3D, an index byte of 20 would name vertex 2 instead of vertex 4.
const GBIInstance SW_VERSION_2_0D_04_01_96_WAVE_RACE{"SW Version: 2.0D, 04-01-96 (Wave Race)", GBIUCode::F3DWAVE, {false, false, false, false, false}};
// From here on the F3DEX family. The names with LX or LP set lxFamily and those with EX leave it
// clear, a rule that also holds for the second generation further down. These first entries are
// the NoN builds, so they set noN as well.
const GBIInstance F3DLX_NON_1_23_VARIANT{"F3DLX.NoN 1.23 (Variant)", GBIUCode::F3DEX, {true, true, false, false, false}};
const GBIInstance F3DLX_NON_1_23{"F3DLX.NoN 1.23", GBIUCode::F3DEX, {true, true, false, false, false}};
// A variant has the same family and flags as the entry it is named after, here and in the rest of
// the table. It stands for a separate build under its own name, not for other behaviour.
const GBIInstance F3DEX_NON_1_23_VARIANT{"F3DEX.NoN 1.23 (Variant)", GBIUCode::F3DEX, {false, true, false, false, false}};
const GBIInstance F3DEX_NON_1_23{"F3DEX.NoN 1.23", GBIUCode::F3DEX, {false, true, false, false, false}};
const GBIInstance F3DEX_NON_1_22_VARIANT{"F3DEX.NoN 1.22 (Variant)", GBIUCode::F3DEX, {false, true, false, false, false}};
const GBIInstance F3DEX_NON_1_22{"F3DEX.NoN 1.22", GBIUCode::F3DEX, {false, true, false, false, false}};
const GBIInstance F3DLX_NON_1_21{"F3DLX.NoN 1.21", GBIUCode::F3DEX, {true, true, false, false, false}};
const GBIInstance F3DEX_NON_1_21_VARIANT{"F3DEX.NoN 1.21 (Variant)", GBIUCode::F3DEX, {false, true, false, false, false}};
const GBIInstance F3DEX_NON_1_21{"F3DEX.NoN 1.21", GBIUCode::F3DEX, {false, true, false, false, false}};
const GBIInstance F3DLX_NON_1_00{"F3DLX.NoN 1.00", GBIUCode::F3DEX, {true, true, false, false, false}};
const GBIInstance F3DEX_NON_1_00{"F3DEX.NoN 1.00", GBIUCode::F3DEX, {false, true, false, false, false}};
// The early 0.9x builds use the same family as 1.23, so the version number makes no difference to
// how a list is decoded.
const GBIInstance F3DEX_NON_0_96{"F3DEX.NoN 0.96", GBIUCode::F3DEX, {false, true, false, false, false}};
// Rej builds set the third flag. In this family they are all LX or LP, so lxFamily is set beside
// it. No entry in the table sets both noN and rej.
const GBIInstance F3DLP_1_23_REJ{"F3DLP 1.23.Rej", GBIUCode::F3DEX, {true, false, true, false, false}};
const GBIInstance F3DLX_1_23_REJ_VARIANT{"F3DLX 1.23.Rej (Variant)", GBIUCode::F3DEX, {true, false, true, false, false}};
const GBIInstance F3DLX_1_23_REJ{"F3DLX 1.23.Rej", GBIUCode::F3DEX, {true, false, true, false, false}};
// An LX build without Rej keeps lxFamily alone. Copying the flags of the Rej entry above would
// turn rej on by mistake.
const GBIInstance F3DLX_1_23_VARIANT{"F3DLX 1.23 (Variant)", GBIUCode::F3DEX, {true, false, false, false, false}};
const GBIInstance F3DLX_1_23{"F3DLX 1.23", GBIUCode::F3DEX, {true, false, false, false, false}};
// EX builds with neither NoN nor Rej in the name have no flags at all, from 1.23 down to 0.95.
const GBIInstance F3DEX_1_23_VARIANT{"F3DEX 1.23 (Variant)", GBIUCode::F3DEX, {false, false, false, false, false}};
const GBIInstance F3DEX_1_23{"F3DEX 1.23", GBIUCode::F3DEX, {false, false, false, false, false}};
const GBIInstance F3DLX_1_22{"F3DLX 1.22", GBIUCode::F3DEX, {true, false, false, false, false}};
const GBIInstance F3DLP_1_21_REJ{"F3DLP 1.21.Rej", GBIUCode::F3DEX, {true, false, true, false, false}};
const GBIInstance F3DLX_1_21_REJ{"F3DLX 1.21.Rej", GBIUCode::F3DEX, {true, false, true, false, false}};
const GBIInstance F3DLX_1_21{"F3DLX 1.21", GBIUCode::F3DEX, {true, false, false, false, false}};
const GBIInstance F3DEX_1_21_VARIANT{"F3DEX 1.21 (Variant)", GBIUCode::F3DEX, {false, false, false, false, false}};
const GBIInstance F3DEX_1_21{"F3DEX 1.21", GBIUCode::F3DEX, {false, false, false, false, false}};
const GBIInstance F3DEX_1_00{"F3DEX 1.00", GBIUCode::F3DEX, {false, false, false, false, false}};
const GBIInstance F3DLP_0_96_REJ{"F3DLP 0.96.Rej", GBIUCode::F3DEX, {true, false, true, false, false}};
const GBIInstance F3DEX_0_96{"F3DEX 0.96", GBIUCode::F3DEX, {false, false, false, false, false}};
const GBIInstance F3DLX_0_95{"F3DLX 0.95", GBIUCode::F3DEX, {true, false, false, false, false}};
const GBIInstance F3DEX_0_95{"F3DEX 0.95", GBIUCode::F3DEX, {false, false, false, false, false}};
// The second generation starts here, with opcodes numbered differently from F3DEX, so the family
// must follow the 2 in the name. The xbus and fifo builds of one version are not told apart by
// family or flags.
const GBIInstance F3DEX2_NON_XBUS_2_08{"F3DEX2.NoN.xbus 2.08", GBIUCode::F3DEX2, {false, true, false, false, false}};
const GBIInstance F3DEX2_NON_XBUS_2_06{"F3DEX2.NoN.xbus 2.06", GBIUCode::F3DEX2, {false, true, false, false, false}};
// One of two entries with specialMVP; the other is F3DEX2_FIFO_2_04H. The flag is what lets
// special1 in slot 0xD5 recompute the combined matrix; without it that command is passed over. The
// H in a name is no guide by itself, since F3DZEX2 2.06H leaves the flag clear.
const GBIInstance F3DEX2_NON_FIFO_2_08H{"F3DEX2.NoN.fifo 2.08H", GBIUCode::F3DEX2, {false, true, false, true, false}};
const GBIInstance F3DEX2_NON_FIFO_2_08{"F3DEX2.NoN.fifo 2.08", GBIUCode::F3DEX2, {false, true, false, false, false}};
const GBIInstance F3DEX2_NON_FIFO_2_07{"F3DEX2.NoN.fifo 2.07", GBIUCode::F3DEX2, {false, true, false, false, false}};
const GBIInstance F3DEX2_NON_FIFO_2_06{"F3DEX2.NoN.fifo 2.06", GBIUCode::F3DEX2, {false, true, false, false, false}};
const GBIInstance F3DEX2_NON_FIFO_2_05{"F3DEX2.NoN.fifo 2.05", GBIUCode::F3DEX2, {false, true, false, false, false}};
const GBIInstance F3DEX2_NON_FIFO_2_04{"F3DEX2.NoN.fifo 2.04", GBIUCode::F3DEX2, {false, true, false, false, false}};
const GBIInstance F3DEX2_NON_FIFO_2_03{"F3DEX2.NoN.fifo 2.03", GBIUCode::F3DEX2, {false, true, false, false, false}};
// The LX2 builds in this family are all Rej builds and set both lxFamily and rej, on xbus and fifo
// alike.
const GBIInstance F3DLX2_XBUS_2_08_REJ{"F3DLX2.xbus 2.08.Rej", GBIUCode::F3DEX2, {true, false, true, false, false}};
const GBIInstance F3DEX2_XBUS_2_08{"F3DEX2.xbus 2.08", GBIUCode::F3DEX2, {false, false, false, false, false}};
const GBIInstance F3DLX2_XBUS_2_07_REJ{"F3DLX2.xbus 2.07.Rej", GBIUCode::F3DEX2, {true, false, true, false, false}};
const GBIInstance F3DEX2_XBUS_2_07{"F3DEX2.xbus 2.07", GBIUCode::F3DEX2, {false, false, false, false, false}};
const GBIInstance F3DEX2_XBUS_2_05{"F3DEX2.xbus 2.05", GBIUCode::F3DEX2, {false, false, false, false, false}};
// Has the family of the plain fifo 2.08 entry and differs from it only in pointLighting. If the
// two were mixed up, the lists would decode the same but the flag would be wrong.
const GBIInstance F3DEX2_FIFO_2_08_POSLIGHT{"F3DEX2.fifo 2.08 (POSLIGHT)", GBIUCode::F3DEX2, {false, false, false, false, true}};
const GBIInstance F3DLX2_FIFO_2_08_REJ{"F3DLX2.fifo 2.08.Rej", GBIUCode::F3DEX2, {true, false, true, false, false}};
// A Rej build with an EX name: rej is set and lxFamily is not, so neither flag can be derived from
// the other. Versions 2.08, 2.06 and 2.05 have both an LX2 and an EX2 Rej build on fifo, while
// 2.03 has only the LX2 one.
const GBIInstance F3DEX2_FIFO_2_08_REJ{"F3DEX2.fifo 2.08.Rej", GBIUCode::F3DEX2, {false, false, true, false, false}};
const GBIInstance F3DEX2_FIFO_2_08{"F3DEX2.fifo 2.08", GBIUCode::F3DEX2, {false, false, false, false, false}};
const GBIInstance F3DEX2_FIFO_2_07{"F3DEX2.fifo 2.07", GBIUCode::F3DEX2, {false, false, false, false, false}};
const GBIInstance F3DLX2_FIFO_2_06_REJ{"F3DLX2.fifo 2.06.Rej", GBIUCode::F3DEX2, {true, false, true, false, false}};
const GBIInstance F3DEX2_FIFO_2_06_REJ{"F3DEX2.fifo 2.06.Rej", GBIUCode::F3DEX2, {false, false, true, false, false}};
const GBIInstance F3DEX2_FIFO_2_06{"F3DEX2.fifo 2.06", GBIUCode::F3DEX2, {false, false, false, false, false}};
const GBIInstance F3DLX2_FIFO_2_05_REJ{"F3DLX2.fifo 2.05.Rej", GBIUCode::F3DEX2, {true, false, true, false, false}};
const GBIInstance F3DEX2_FIFO_2_05_REJ{"F3DEX2.fifo 2.05.Rej", GBIUCode::F3DEX2, {false, false, true, false, false}};
const GBIInstance F3DEX2_FIFO_2_05{"F3DEX2.fifo 2.05", GBIUCode::F3DEX2, {false, false, false, false, false}};
// The second entry with specialMVP. Plain 2.04, next in the table, is the same except for that
// flag.
const GBIInstance F3DEX2_FIFO_2_04H{"F3DEX2.fifo 2.04H", GBIUCode::F3DEX2, {false, false, false, true, false}};
const GBIInstance F3DEX2_FIFO_2_04{"F3DEX2.fifo 2.04", GBIUCode::F3DEX2, {false, false, false, false, false}};
const GBIInstance F3DLX2_FIFO_2_03_REJ{"F3DLX2.fifo 2.03.Rej", GBIUCode::F3DEX2, {true, false, true, false, false}};
const GBIInstance F3DEX2_FIFO_2_03{"F3DEX2.fifo 2.03", GBIUCode::F3DEX2, {false, false, false, false, false}};
// This family is F3DEX2 with branchW in slot 0x04 in place of branchZ, so a list decoded as F3DEX2
// would branch on depth instead of W. Its entries are all NoN builds, and 2.08J and 2.08I add
// pointLighting.
const GBIInstance F3DZEX2_NON_FIFO_2_08J{"F3DZEX2.NoN.fifo 2.08J", GBIUCode::F3DZEX2, {false, true, false, false, true}};
const GBIInstance F3DZEX2_NON_FIFO_2_08I{"F3DZEX2.NoN.fifo 2.08I", GBIUCode::F3DZEX2, {false, true, false, false, true}};
// The older build of the family, without pointLighting.
const GBIInstance F3DZEX2_NON_FIFO_2_06H{"F3DZEX2.NoN.fifo 2.06H", GBIUCode::F3DZEX2, {false, true, false, false, false}};
// The 1.x builds of S2DEX and the 2.x builds of S2DEX2 are separate families. No entry of either
// sets a flag.
const GBIInstance S2DEX_1_07{"S2DEX 1.07", GBIUCode::S2DEX, {false, false, false, false, false}};
const GBIInstance S2DEX_1_06{"S2DEX 1.06", GBIUCode::S2DEX, {false, false, false, false, false}};
const GBIInstance S2DEX_1_05{"S2DEX 1.05", GBIUCode::S2DEX, {false, false, false, false, false}};
const GBIInstance S2DEX_1_03{"S2DEX 1.03", GBIUCode::S2DEX, {false, false, false, false, false}};
const GBIInstance S2DEX2_XBUS_2_08{"S2DEX2.xbus 2.08", GBIUCode::S2DEX2, {false, false, false, false, false}};
const GBIInstance S2DEX2_XBUS_2_06{"S2DEX2.xbus 2.06", GBIUCode::S2DEX2, {false, false, false, false, false}};
const GBIInstance S2DEX2_FIFO_2_08{"S2DEX2.fifo 2.08", GBIUCode::S2DEX2, {false, false, false, false, false}};
const GBIInstance S2DEX2_FIFO_2_07{"S2DEX2.fifo 2.07", GBIUCode::S2DEX2, {false, false, false, false, false}};
const GBIInstance S2DEX2_FIFO_2_06{"S2DEX2.fifo 2.06", GBIUCode::S2DEX2, {false, false, false, false, false}};
// Same family and flags as the plain 2.05 entry after it; only the name differs.
const GBIInstance S2DEX2_FIFO_2_05_SAFE{"S2DEX2.fifo 2.05 [Safe]", GBIUCode::S2DEX2, {false, false, false, false, false}};
const GBIInstance S2DEX2_FIFO_2_05{"S2DEX2.fifo 2.05", GBIUCode::S2DEX2, {false, false, false, false, false}};
const GBIInstance S2DEX2_FIFO_2_04{"S2DEX2.fifo 2.04", GBIUCode::S2DEX2, {false, false, false, false, false}};
// The command table of this family is the F3DEX2 one, with line3D in slot 0x08. Only these two
// L3DEX2 builds have the family.
const GBIInstance L3DEX2_FIFO_2_08{"L3DEX2.fifo 2.08", GBIUCode::L3DEX2, {false, false, false, false, false}};
const GBIInstance L3DEX2_FIFO_2_05{"L3DEX2.fifo 2.05", GBIUCode::L3DEX2, {false, false, false, false, false}};
// From here to the end the family is Unknown: such a build can be named but says nothing about how
// to decode its lists. Code that chooses a command set by family has to expect this value. Flags
// are still filled in where the name calls for them.
const GBIInstance ZSORTP_0_33{"ZSortp 0.33", GBIUCode::Unknown, {false, false, false, false, false}};
// Has the version number of L3DEX2_FIFO_2_05, which does have a family, so a lookup by version
// text alone would confuse the two.
const GBIInstance L3DEX2_FIFO_2_05_ACCLAIM{"L3DEX2.fifo 2.05 (Acclaim)", GBIUCode::Unknown, {false, false, false, false, false}};
const GBIInstance L3DEX_1_23_VARIANT{"L3DEX 1.23 (Variant)", GBIUCode::Unknown, {false, false, false, false, false}};
const GBIInstance L3DEX_1_23{"L3DEX 1.23", GBIUCode::Unknown, {false, false, false, false, false}};
const GBIInstance L3DEX_1_21{"L3DEX 1.21", GBIUCode::Unknown, {false, false, false, false, false}};
const GBIInstance L3DEX_1_00{"L3DEX 1.00", GBIUCode::Unknown, {false, false, false, false, false}};
const GBIInstance SW_2_0D_04_01_96_L3D_BLAST_CORPS{"2.0D, 04-01-96 (L3D Blast Corps)", GBIUCode::Unknown, {false, false, false, false, false}};
const GBIInstance SW_2_0H_02_12_97_S2D_FIFO_VARIANT{"2.0H, 02-12-97 (S2D.fifo Variant)", GBIUCode::Unknown, {false, false, false, false, false}};
const GBIInstance SW_2_0H_02_12_97_S2D_FIFO{"2.0H, 02-12-97 (S2D.fifo)", GBIUCode::Unknown, {false, false, false, false, false}};
const GBIInstance SW_2_0H_02_12_97_S2D_VARIANT{"2.0H, 02-12-97 (S2D Variant)", GBIUCode::Unknown, {false, false, false, false, false}};
const GBIInstance SW_2_0H_02_12_97_S2D{"2.0H, 02-12-97 (S2D)", GBIUCode::Unknown, {false, false, false, false, false}};
// Keeps noN like F3DEX2_NON_FIFO_2_05 but not its family.
const GBIInstance F3DEX2_NON_FIFO_2_05_ACCLAIM{"F3DEX2.NoN.fifo 2.05 (Acclaim)", GBIUCode::Unknown, {false, true, false, false, false}};
// Another build whose version matches a known one, the plain fifo 2.08, without sharing its
// family.
const GBIInstance F3DEX2_FIFO_2_08_CRUIS_N_EXOTICA{"F3DEX2.fifo 2.08 (Cruis'n Exotica)", GBIUCode::Unknown, {false, false, false, false, false}};
const GBIInstance F3DAM2_FIFO_2_05{"F3DAM2.fifo 2.05", GBIUCode::Unknown, {false, false, false, false, false}};
// Sets lxFamily and rej, as the other LX builds with Rej do, although its family is Unknown.
const GBIInstance F3DFLX2_FIFO_2_03F_REJ{"F3DFLX2.fifo 2.03F.ReJ", GBIUCode::Unknown, {true, false, true, false, false}};
const GBIInstance F3DTEX_A_1_23{"F3DTEX/A 1.23", GBIUCode::Unknown, {false, false, false, false, false}};
// Its flags equal those of the 2.0D NoN entries at the top; only the family differs, F3D there and
// Unknown here.
const GBIInstance SW_2_0D_04_01_96_F3D_NON_SDK_UNKNOWN{"2.0D, 04-01-96 (F3D.NoN SDK Unknown)", GBIUCode::Unknown, {false, true, false, false, false}};

// The array takes its length from this list and has no null at the end, so a walk needs the
// element count. Both the pointers and the objects they point to are const. Entries mirror the
// definitions above one for one; keeping that order makes a forgotten entry easy to spot when the
// two lists are compared.
const GBIInstance* const allGBIInstances[] = {
    &KQ_OSTRA_QV,
    &SW_2_0D_04_01_96_F3D_WG_3D_HOCKEY,
    &SW_2_0H_02_12_97_F3D_FIFO_SM64_SH_IQUE,
    &SW_2_0D_04_01_96_F3D_FIFO_SM64,
    &SW_2_0G_09_30_96_F3D_FREAKY_BOY_PROTO,
    &SW_2_0D_04_01_96_F3D_BLAST_CORPS,
    &SW_2_0D_04_01_96_F3D_NON_FIFO_SDK_2_0E,
    &SW_2_0G_09_30_96_F3D_NON_SDK_UNKNOWN,
    &SW_2_0D_04_01_96_F3D_NON_SDK_2_0E,
    &SW_2_0D_04_01_96_F3D_FIFO_SDK_2_0F,
    &SW_2_0D_04_01_96_F3D_FIFO_SDK_2_0E,
    &SW_2_0H_02_12_97_F3D_SDK_UNKNOWN,
    &SW_2_0G_09_30_96_F3D_SDK_UNKNOWN,
    &SW_2_0D_04_01_96_F3D_SDK_2_0F,
    &SW_2_0D_04_01_96_F3D_SDK_2_0E,
    &SW_VERSION_2_0G_09_30_96_GE007,
    &SW_VERSION_UNKNOWN_PD,
    &SW_VERSION_2_0D_04_01_96_WAVE_RACE,
    &F3DLX_NON_1_23_VARIANT,
    &F3DLX_NON_1_23,
    &F3DEX_NON_1_23_VARIANT,
    &F3DEX_NON_1_23,
    &F3DEX_NON_1_22_VARIANT,
    &F3DEX_NON_1_22,
    &F3DLX_NON_1_21,
    &F3DEX_NON_1_21_VARIANT,
    &F3DEX_NON_1_21,
    &F3DLX_NON_1_00,
    &F3DEX_NON_1_00,
    &F3DEX_NON_0_96,
    &F3DLP_1_23_REJ,
    &F3DLX_1_23_REJ_VARIANT,
    &F3DLX_1_23_REJ,
    &F3DLX_1_23_VARIANT,
    &F3DLX_1_23,
    &F3DEX_1_23_VARIANT,
    &F3DEX_1_23,
    &F3DLX_1_22,
    &F3DLP_1_21_REJ,
    &F3DLX_1_21_REJ,
    &F3DLX_1_21,
    &F3DEX_1_21_VARIANT,
    &F3DEX_1_21,
    &F3DEX_1_00,
    &F3DLP_0_96_REJ,
    &F3DEX_0_96,
    &F3DLX_0_95,
    &F3DEX_0_95,
    &F3DEX2_NON_XBUS_2_08,
    &F3DEX2_NON_XBUS_2_06,
    &F3DEX2_NON_FIFO_2_08H,
    &F3DEX2_NON_FIFO_2_08,
    &F3DEX2_NON_FIFO_2_07,
    &F3DEX2_NON_FIFO_2_06,
    &F3DEX2_NON_FIFO_2_05,
    &F3DEX2_NON_FIFO_2_04,
    &F3DEX2_NON_FIFO_2_03,
    &F3DLX2_XBUS_2_08_REJ,
    &F3DEX2_XBUS_2_08,
    &F3DLX2_XBUS_2_07_REJ,
    &F3DEX2_XBUS_2_07,
    &F3DEX2_XBUS_2_05,
    &F3DEX2_FIFO_2_08_POSLIGHT,
    &F3DLX2_FIFO_2_08_REJ,
    &F3DEX2_FIFO_2_08_REJ,
    &F3DEX2_FIFO_2_08,
    &F3DEX2_FIFO_2_07,
    &F3DLX2_FIFO_2_06_REJ,
    &F3DEX2_FIFO_2_06_REJ,
    &F3DEX2_FIFO_2_06,
    &F3DLX2_FIFO_2_05_REJ,
    &F3DEX2_FIFO_2_05_REJ,
    &F3DEX2_FIFO_2_05,
    &F3DEX2_FIFO_2_04H,
    &F3DEX2_FIFO_2_04,
    &F3DLX2_FIFO_2_03_REJ,
    &F3DEX2_FIFO_2_03,
    &F3DZEX2_NON_FIFO_2_08J,
    &F3DZEX2_NON_FIFO_2_08I,
    &F3DZEX2_NON_FIFO_2_06H,
    &S2DEX_1_07,
    &S2DEX_1_06,
    &S2DEX_1_05,
    &S2DEX_1_03,
    &S2DEX2_XBUS_2_08,
    &S2DEX2_XBUS_2_06,
    &S2DEX2_FIFO_2_08,
    &S2DEX2_FIFO_2_07,
    &S2DEX2_FIFO_2_06,
    &S2DEX2_FIFO_2_05_SAFE,
    &S2DEX2_FIFO_2_05,
    &S2DEX2_FIFO_2_04,
    &L3DEX2_FIFO_2_08,
    &L3DEX2_FIFO_2_05,
    &ZSORTP_0_33,
    &L3DEX2_FIFO_2_05_ACCLAIM,
    &L3DEX_1_23_VARIANT,
    &L3DEX_1_23,
    &L3DEX_1_21,
    &L3DEX_1_00,
    &SW_2_0D_04_01_96_L3D_BLAST_CORPS,
    &SW_2_0H_02_12_97_S2D_FIFO_VARIANT,
    &SW_2_0H_02_12_97_S2D_FIFO,
    &SW_2_0H_02_12_97_S2D_VARIANT,
    &SW_2_0H_02_12_97_S2D,
    &F3DEX2_NON_FIFO_2_05_ACCLAIM,
    &F3DEX2_FIFO_2_08_CRUIS_N_EXOTICA,
    &F3DAM2_FIFO_2_05,
    &F3DFLX2_FIFO_2_03F_REJ,
    &F3DTEX_A_1_23,
    &SW_2_0D_04_01_96_F3D_NON_SDK_UNKNOWN,
};

}  // namespace Tessel
