// Every microcode build the renderer recognises, one named record each.
// Which of them a task runs is decided by the hash tables of
// tessel_gbi_database.h.
#pragma once

#include "tessel_gbi_database.h"

namespace Tessel {

// Gives external linkage to one constant record per microcode build, so that the hash tables and
// the manager refer to the same objects. GBIManager::getGBIForUCode takes the records listed for
// the matching text segment and those listed for the matching data segment, and picks one that
// stands in both lists. It compares pointers, not contents, so a record's address is its identity
// and a copy would not match. The chosen record supplies the microcode kind, which selects the
// command table, and the flags written into that table's entry.
extern const GBIInstance KQ_OSTRA_QV;
extern const GBIInstance SW_2_0D_04_01_96_F3D_WG_3D_HOCKEY;
extern const GBIInstance SW_2_0H_02_12_97_F3D_FIFO_SM64_SH_IQUE;
extern const GBIInstance SW_2_0D_04_01_96_F3D_FIFO_SM64;
extern const GBIInstance SW_2_0G_09_30_96_F3D_FREAKY_BOY_PROTO;
extern const GBIInstance SW_2_0D_04_01_96_F3D_BLAST_CORPS;
extern const GBIInstance SW_2_0D_04_01_96_F3D_NON_FIFO_SDK_2_0E;
extern const GBIInstance SW_2_0G_09_30_96_F3D_NON_SDK_UNKNOWN;
extern const GBIInstance SW_2_0D_04_01_96_F3D_NON_SDK_2_0E;
extern const GBIInstance SW_2_0D_04_01_96_F3D_FIFO_SDK_2_0F;
extern const GBIInstance SW_2_0D_04_01_96_F3D_FIFO_SDK_2_0E;
extern const GBIInstance SW_2_0H_02_12_97_F3D_SDK_UNKNOWN;
extern const GBIInstance SW_2_0G_09_30_96_F3D_SDK_UNKNOWN;
extern const GBIInstance SW_2_0D_04_01_96_F3D_SDK_2_0F;
extern const GBIInstance SW_2_0D_04_01_96_F3D_SDK_2_0E;
extern const GBIInstance SW_VERSION_2_0G_09_30_96_GE007;
extern const GBIInstance SW_VERSION_UNKNOWN_PD;
extern const GBIInstance SW_VERSION_2_0D_04_01_96_WAVE_RACE;
// A _VARIANT record is an object of its own, so it never compares equal to the record it resembles
// in name. If a text hash lists only F3DLX_NON_1_23 and the data hash only F3DLX_NON_1_23_VARIANT,
// the manager finds no shared build and returns null, even if both hold the same values.
extern const GBIInstance F3DLX_NON_1_23_VARIANT;
extern const GBIInstance F3DLX_NON_1_23;
extern const GBIInstance F3DEX_NON_1_23_VARIANT;
extern const GBIInstance F3DEX_NON_1_23;
extern const GBIInstance F3DEX_NON_1_22_VARIANT;
extern const GBIInstance F3DEX_NON_1_22;
extern const GBIInstance F3DLX_NON_1_21;
extern const GBIInstance F3DEX_NON_1_21_VARIANT;
extern const GBIInstance F3DEX_NON_1_21;
extern const GBIInstance F3DLX_NON_1_00;
extern const GBIInstance F3DEX_NON_1_00;
extern const GBIInstance F3DEX_NON_0_96;
extern const GBIInstance F3DLP_1_23_REJ;
extern const GBIInstance F3DLX_1_23_REJ_VARIANT;
extern const GBIInstance F3DLX_1_23_REJ;
extern const GBIInstance F3DLX_1_23_VARIANT;
extern const GBIInstance F3DLX_1_23;
// Records of the same kind share one entry of GBIManager::gbis. Its flags are rewritten at each
// successful identification, so they belong to the build identified last.
extern const GBIInstance F3DEX_1_23_VARIANT;
extern const GBIInstance F3DEX_1_23;
extern const GBIInstance F3DLX_1_22;
extern const GBIInstance F3DLP_1_21_REJ;
extern const GBIInstance F3DLX_1_21_REJ;
extern const GBIInstance F3DLX_1_21;
extern const GBIInstance F3DEX_1_21_VARIANT;
extern const GBIInstance F3DEX_1_21;
extern const GBIInstance F3DEX_1_00;
extern const GBIInstance F3DLP_0_96_REJ;
extern const GBIInstance F3DEX_0_96;
extern const GBIInstance F3DLX_0_95;
extern const GBIInstance F3DEX_0_95;
extern const GBIInstance F3DEX2_NON_XBUS_2_08;
extern const GBIInstance F3DEX2_NON_XBUS_2_06;
extern const GBIInstance F3DEX2_NON_FIFO_2_08H;
extern const GBIInstance F3DEX2_NON_FIFO_2_08;
extern const GBIInstance F3DEX2_NON_FIFO_2_07;
extern const GBIInstance F3DEX2_NON_FIFO_2_06;
extern const GBIInstance F3DEX2_NON_FIFO_2_05;
extern const GBIInstance F3DEX2_NON_FIFO_2_04;
extern const GBIInstance F3DEX2_NON_FIFO_2_03;
extern const GBIInstance F3DLX2_XBUS_2_08_REJ;
extern const GBIInstance F3DEX2_XBUS_2_08;
extern const GBIInstance F3DLX2_XBUS_2_07_REJ;
extern const GBIInstance F3DEX2_XBUS_2_07;
extern const GBIInstance F3DEX2_XBUS_2_05;
extern const GBIInstance F3DEX2_FIFO_2_08_POSLIGHT;
extern const GBIInstance F3DLX2_FIFO_2_08_REJ;
extern const GBIInstance F3DEX2_FIFO_2_08_REJ;
extern const GBIInstance F3DEX2_FIFO_2_08;
extern const GBIInstance F3DEX2_FIFO_2_07;
extern const GBIInstance F3DLX2_FIFO_2_06_REJ;
extern const GBIInstance F3DEX2_FIFO_2_06_REJ;
extern const GBIInstance F3DEX2_FIFO_2_06;
extern const GBIInstance F3DLX2_FIFO_2_05_REJ;
extern const GBIInstance F3DEX2_FIFO_2_05_REJ;
extern const GBIInstance F3DEX2_FIFO_2_05;
extern const GBIInstance F3DEX2_FIFO_2_04H;
extern const GBIInstance F3DEX2_FIFO_2_04;
extern const GBIInstance F3DLX2_FIFO_2_03_REJ;
extern const GBIInstance F3DEX2_FIFO_2_03;
extern const GBIInstance F3DZEX2_NON_FIFO_2_08J;
extern const GBIInstance F3DZEX2_NON_FIFO_2_08I;
extern const GBIInstance F3DZEX2_NON_FIFO_2_06H;
// When a text hash and a data hash share several records, the last one in the text segment's list
// wins: text A, B with data B, A gives B.
extern const GBIInstance S2DEX_1_07;
extern const GBIInstance S2DEX_1_06;
extern const GBIInstance S2DEX_1_05;
extern const GBIInstance S2DEX_1_03;
extern const GBIInstance S2DEX2_XBUS_2_08;
extern const GBIInstance S2DEX2_XBUS_2_06;
extern const GBIInstance S2DEX2_FIFO_2_08;
extern const GBIInstance S2DEX2_FIFO_2_07;
extern const GBIInstance S2DEX2_FIFO_2_06;
extern const GBIInstance S2DEX2_FIFO_2_05_SAFE;
extern const GBIInstance S2DEX2_FIFO_2_05;
extern const GBIInstance S2DEX2_FIFO_2_04;
extern const GBIInstance L3DEX2_FIFO_2_08;
extern const GBIInstance L3DEX2_FIFO_2_05;
extern const GBIInstance ZSORTP_0_33;
extern const GBIInstance L3DEX2_FIFO_2_05_ACCLAIM;
extern const GBIInstance L3DEX_1_23_VARIANT;
extern const GBIInstance L3DEX_1_23;
extern const GBIInstance L3DEX_1_21;
extern const GBIInstance L3DEX_1_00;
extern const GBIInstance SW_2_0D_04_01_96_L3D_BLAST_CORPS;
extern const GBIInstance SW_2_0H_02_12_97_S2D_FIFO_VARIANT;
extern const GBIInstance SW_2_0H_02_12_97_S2D_FIFO;
extern const GBIInstance SW_2_0H_02_12_97_S2D_VARIANT;
extern const GBIInstance SW_2_0H_02_12_97_S2D;
extern const GBIInstance F3DEX2_NON_FIFO_2_05_ACCLAIM;
extern const GBIInstance F3DEX2_FIFO_2_08_CRUIS_N_EXOTICA;
extern const GBIInstance F3DAM2_FIFO_2_05;
extern const GBIInstance F3DFLX2_FIFO_2_03F_REJ;
extern const GBIInstance F3DTEX_A_1_23;
extern const GBIInstance SW_2_0D_04_01_96_F3D_NON_SDK_UNKNOWN;

// All of the records above, in the order listed.
extern const GBIInstance* const allGBIInstances[];
// The array is declared without a bound, so sizeof cannot give its length here and a loop needs
// this constant. The 111 declarations make 110 the last valid index, which in the order listed is
// SW_2_0D_04_01_96_F3D_NON_SDK_UNKNOWN. A new build needs its declaration, its array entry and a
// higher count together; this header alone gives the compiler no way to compare them.
constexpr size_t kGBIInstanceCount = 111;

}  // namespace Tessel
