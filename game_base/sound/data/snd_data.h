// The synthesiser's data tables: every object it plays (macros, samples,
// curves and envelope tables, keymaps, layers, effect tables) found by id.
// The objects stay in the pool and sample-directory resources; the tables
// hold their guest addresses and count registrations, so a group registered
// twice, or two groups naming one object, do not remove it early.
#pragma once
#include <cstdint>

// Table cells and capacities. Every lookup table is sorted by id; counts are
// 32-bit.
inline constexpr uint32_t DATA_SDIR_CAPACITY = 8;
inline constexpr uint32_t DATA_CURVE_CAPACITY = 64;
inline constexpr uint32_t DATA_KEYMAP_CAPACITY = 8;
inline constexpr uint32_t DATA_LAYER_CAPACITY = 64;
inline constexpr uint32_t DATA_MAC_BUCKETS = 512; // one bucket per 64 macro ids
inline constexpr uint32_t DATA_MAC_CAPACITY = 1024;
inline constexpr uint32_t DATA_FX_CAPACITY = 4;
inline constexpr uint32_t DATA_SDIRS = 0x4005BB40u; // `dataSmpSDirs`: 8 x 12 bytes
inline constexpr uint32_t DATA_SDIR_NUM = 0x4005BBA0u; // `dataSmpSDirNum`
inline constexpr uint32_t DATA_CURVE_NUM = 0x4005BBA4u; // `dataCurveNum`
inline constexpr uint32_t DATA_KEYMAP_NUM = 0x4005BBA8u; // `zyt_dataKeymapNum`
inline constexpr uint32_t DATA_LAYER_NUM = 0x4005BBACu; // `dataLayerNum`
inline constexpr uint32_t DATA_MAC_TOTAL = 0x4005BBB0u; // `dataMacTotal`
inline constexpr uint32_t DATA_FX_GROUP_NUM = 0x4005BBB4u; // `dataFXGroupNum`
// Search keys (a record-shaped 12-byte key) and last results of the
// lookups, 16 bytes per lookup: macro, sample, curve, keymap, layer, effect.
inline constexpr uint32_t DATA_SEARCH_KEYS = 0x4005BBC0u;
inline constexpr uint32_t DATA_SEARCH_BYTES = 16;
inline constexpr uint32_t DATA_SEARCH_RESULT = 12; // u32 inside each 16-byte block
inline constexpr uint32_t DATA_NEW_SAMPLE = 0x4005BC20u; // `zyt_newsmp`: the sample record dataGetSample fills
inline constexpr uint32_t DATA_CURVE_TAB = 0x4005BC40u; // `dataCurveTab`: 64 x 8 bytes
inline constexpr uint32_t DATA_KEYMAP_TAB = 0x4005BE40u; // `dataKeymapTab`: 8 x 8 bytes
inline constexpr uint32_t DATA_LAYER_TAB = 0x4005BE80u; // `dataLayerTab`: 64 x 12 bytes
inline constexpr uint32_t DATA_FX_GROUPS = 0x4005C180u; // `dataFXGroups`: 4 x 8 bytes
inline constexpr uint32_t DATA_MAC_MAIN_TAB = 0x4005C1A0u; // `dataMacMainTab`: 512 x 4 bytes
inline constexpr uint32_t DATA_MAC_SUB_TAB = 0x4005C9A0u; // `dataMacSubTabmem`: 1024 x 8 bytes
inline constexpr uint32_t DATA_CELLS_END = 0x4005E9A0u;

// Search blocks inside DATA_SEARCH_KEYS.
inline constexpr uint32_t DATA_SEARCH_MACRO = 0;
inline constexpr uint32_t DATA_SEARCH_SAMPLE = 1;
inline constexpr uint32_t DATA_SEARCH_CURVE = 2;
inline constexpr uint32_t DATA_SEARCH_KEYMAP = 3;
inline constexpr uint32_t DATA_SEARCH_LAYER = 4;
inline constexpr uint32_t DATA_SEARCH_FX = 5;

// Registered sample directory (12 bytes).
inline constexpr uint32_t DSD_BYTES = 12;
inline constexpr uint32_t DSD_ADDRESS = 0;
inline constexpr uint32_t DSD_BASE = 4;
inline constexpr uint32_t DSD_COUNT = 8;
// Curve and keymap table entry (8 bytes); macro entry has the same shape.
inline constexpr uint32_t DTE_BYTES = 8;
inline constexpr uint32_t DTE_ADDRESS = 0;
inline constexpr uint32_t DTE_ID = 4;
inline constexpr uint32_t DTE_REFS = 6;
// Layer table entry (12 bytes).
inline constexpr uint32_t DLE_BYTES = 12;
inline constexpr uint32_t DLE_ADDRESS = 0;
inline constexpr uint32_t DLE_ID = 4;
inline constexpr uint32_t DLE_COUNT = 6;
inline constexpr uint32_t DLE_REFS = 8;
// Macro bucket (4 bytes).
inline constexpr uint32_t DMB_BYTES = 4;
inline constexpr uint32_t DMB_COUNT = 0;
inline constexpr uint32_t DMB_FIRST = 2;
// Effect group (8 bytes).
inline constexpr uint32_t DFG_BYTES = 8;
inline constexpr uint32_t DFG_ID = 0;
inline constexpr uint32_t DFG_COUNT = 2;
inline constexpr uint32_t DFG_ENTRIES = 4;

// Sample directory entry (28 bytes), ended by id 0xFFFF.
inline constexpr uint32_t SDE_BYTES = 28;
inline constexpr uint32_t SDE_ID = 0; // u16
inline constexpr uint32_t SDE_REFS = 2; // u16, kept by the tables
inline constexpr uint32_t SDE_OFFSET = 4; // offset of the data in the sample bank
inline constexpr uint32_t SDE_ADDRESS = 8; // bank base + offset, set at the first reference
inline constexpr uint32_t SDE_INFO = 12; // base key bits 24-31, rate in Hz bits 0-23
inline constexpr uint32_t SDE_FORMAT_LENGTH = 16; // format bits 24-31, length in samples bits 0-23
inline constexpr uint32_t SDE_LOOP_START = 20;
inline constexpr uint32_t SDE_LOOP_LENGTH = 24;
inline constexpr uint32_t SDE_END_ID = 0xFFFF;

// Sample record handed to the hardware layer (the hardware layer's sample
// info record: rate word, address, start, length, loop start, loop length,
// format).
inline constexpr uint32_t DNS_INFO = 0;
inline constexpr uint32_t DNS_ADDRESS = 4;
inline constexpr uint32_t DNS_START = 8;
inline constexpr uint32_t DNS_LENGTH = 12;
inline constexpr uint32_t DNS_LOOP_START = 16;
inline constexpr uint32_t DNS_LOOP_LENGTH = 20;
inline constexpr uint32_t DNS_FORMAT = 24;
inline constexpr uint32_t DNS_BYTES = 28;

// Keymap: 128 entries of 8 bytes indexed by key.
inline constexpr uint32_t KME_BYTES = 8;
inline constexpr uint32_t KME_ID = 0;
inline constexpr uint32_t KME_TRANSPOSE = 2;
inline constexpr uint32_t KME_PAN = 3;
inline constexpr uint32_t KME_PRIORITY = 4;
inline constexpr uint32_t KMAP_KEYS = 128;
// Layer record (12 bytes).
inline constexpr uint32_t LRE_BYTES = 12;
inline constexpr uint32_t LRE_ID = 0;
inline constexpr uint32_t LRE_KEY_LOW = 2;
inline constexpr uint32_t LRE_KEY_HIGH = 3;
inline constexpr uint32_t LRE_TRANSPOSE = 4;
inline constexpr uint32_t LRE_VOLUME = 5;
inline constexpr uint32_t LRE_PRIORITY = 6;
inline constexpr uint32_t LRE_PAN = 8;
// Effect entry (10 bytes, sorted by effect id).
inline constexpr uint32_t FXE_BYTES = 10;
inline constexpr uint32_t FXE_ID = 0;
inline constexpr uint32_t FXE_OBJECT = 2;
inline constexpr uint32_t FXE_LIMIT = 4;
inline constexpr uint32_t FXE_PRIORITY = 5;
inline constexpr uint32_t FXE_VOLUME = 6;
inline constexpr uint32_t FXE_PAN = 7;
inline constexpr uint32_t FXE_KEY = 8;
inline constexpr uint32_t FXE_VOLUME_GROUP = 9;
inline constexpr uint32_t FX_DEFAULT_VOLUME_GROUP = 31;
// Pan byte of keymap and layer entries: this bit fixes the pan at 128.
inline constexpr uint32_t DATA_PAN_FIXED = 0x80;
inline constexpr uint32_t DATA_NO_OBJECT = 0xFFFF;

extern "C" {
/** Empties every table: counts 0, every macro bucket empty. */
void dataInit(void);

/** Registers keymap `id` at `address`: 1 for a new entry, 0 when the id was
 * present (its reference count is raised) or the table is full. */
uint32_t dataInsertKeymap(uint32_t id, uint32_t address);
/** As dataInsertKeymap, for curves and envelope tables. */
uint32_t dataInsertCurve(uint32_t id, uint32_t address);
/** As dataInsertKeymap, for a layer object of `layerCount` records. */
uint32_t dataInsertLayer(uint32_t id, uint32_t address, uint32_t layerCount);
/** Drops one reference: 1 when the entry reached 0 and was removed, 0 when
 * the id is absent or references remain. */
uint32_t dataRemoveKeymap(uint32_t id);
uint32_t dataRemoveCurve(uint32_t id);
uint32_t dataRemoveLayer(uint32_t id);

/** Registers macro `id` in its bucket (id / 64): 1 new, 0 present (reference
 * raised) or 1024 macros registered. */
uint32_t dataInsertMacro(uint32_t id, uint32_t address);
/** Drops one reference of macro `id`, removing it at 0. Always 0. */
uint32_t dataRemoveMacro(uint32_t id);
/** The macro's address, or 0. */
uint32_t dataGetMacro(uint32_t id);
/** The curve's (or envelope table's) address, or 0. */
uint32_t dataGetCurve(uint32_t id);
/** The keymap's address, or 0. */
uint32_t dataGetKeymap(uint32_t id);
/** The address of the layer's first record, its count in `*count`, or 0. */
uint32_t dataGetLayer(uint32_t id, uint16_t* count);

/** Registers a sample directory with its bank base: 1 when registered or
 * already registered (same address), 0 when eight are registered. */
uint32_t dataInsertSDir(uint32_t directory, uint32_t bankBase);
/** 1 when the directory was registered and is removed, else 0. */
uint32_t dataRemoveSDir(uint32_t directory);
/** Removes a registered directory none of whose entries is referenced (a
 * group that named none of its samples): 1 when it was removed. */
uint32_t dataRemoveSDirIfUnused(uint32_t directory);
/** Adds a reference to sample `id` of `directory`; the first one sets the
 * entry's data address. Always 1. */
uint32_t dataAddSampleReference(uint32_t id, uint32_t directory);
/** Drops a reference of sample `id` in every registered directory holding
 * it; a directory left without references is removed. 1 when one held it. */
uint32_t dataRemoveSampleReference(uint32_t id);
/** Fills the sample record at `record` (DATA_NEW_SAMPLE by convention) from
 * the first directory holding `id`: 0, or -1 when none does. */
int32_t dataGetSample(uint32_t id, uint32_t record);

/** Registers an effect table: 1, every entry's volume group set to 31; 0
 * when four are registered or the group id is registered already. */
uint32_t dataInsertFX(uint32_t groupId, uint32_t entries, uint32_t count);
/** 1 when the effect table was registered and is removed, else 0. */
uint32_t dataRemoveFX(uint32_t groupId);
/** The guest address of effect `fxId`'s entry in the first table holding
 * it, or 0. */
uint32_t dataGetFX(uint32_t fxId);

/** Comparators over guest records for the binary search: the 16-bit id at
 * byte 4 (macro, curve, keymap, layer entries) or at byte 0 (sample
 * directory and effect entries). Negative, 0 or positive. */
int32_t maccmp(uint32_t a, uint32_t b);
int32_t curvecmp(uint32_t a, uint32_t b);
int32_t layercmp(uint32_t a, uint32_t b);
int32_t smpcmp(uint32_t a, uint32_t b);
int32_t fxcmp(uint32_t a, uint32_t b);
}
