// The registry's inner steps, exposed for the song search and for tests.
#pragma once
#include <cstdint>

// Group record fields (offsets inside a group of the sound project).
enum : uint32_t {
  SND_GROUP_NEXT = 0,
  SND_GROUP_ID = 4,
  SND_GROUP_TYPE = 6,
  SND_GROUP_MACRO_IDS = 8,
  SND_GROUP_SAMPLE_IDS = 12,
  SND_GROUP_TABLE_IDS = 16,
  SND_GROUP_KEYMAP_IDS = 20,
  SND_GROUP_LAYER_IDS = 24,
  SND_GROUP_FX_TABLE = 28,     // effect group; song group: program table
  SND_GROUP_DRUM_TABLE = 32,   // song group only
  SND_GROUP_SONG_TABLE = 36,   // song group only
  SND_GROUP_SONG_BYTES = 40,
  SND_GROUP_FX_BYTES = 32,

  SND_GROUP_TYPE_SONG = 0,
  SND_GROUP_TYPE_FX = 1,

  SND_CHAIN_END = 0xFFFFFFFFu,
  SND_ID_END = 0xFFFF,
  SND_ID_RANGE = 0x8000,
  SND_POOL_ENTRY_HEADER = 8,
  SND_SONG_ENTRY_BYTES = 84,
  SND_FX_ENTRY_BYTES = 10,

  // The longest id list walked (values, terminator included) and the most
  // entries walked in one chain: far above what the synthesiser's tables
  // hold, so only a list or chain without an end reaches them.
  SND_ID_LIST_MAX = 8192,
  SND_CHAIN_MAX = 65536,
  SND_SONG_TABLE_MAX = 4096,
};

// Kinds of InsertData.
enum : uint32_t {
  SND_KIND_MACRO = 0,
  SND_KIND_SAMPLE = 1,
  SND_KIND_KEYMAP = 2,
  SND_KIND_LAYER = 3,
  SND_KIND_TABLE = 4,
};

extern "C" {
// The pool entry with that id in the chain starting at `chain`, or 0.
uint32_t _GetPoolAddr_n64(uint32_t id, uint32_t chain);
// Enters (remove 0) or removes one object; for kind 1 `pool` is the sample
// directory.
void InsertData(uint32_t id, uint32_t pool, uint32_t kind, uint32_t remove);
// Every id of the list at `list`, first to last / last to first.
void _ScanIDList_n64(uint32_t list, uint32_t pool, uint32_t kind, uint32_t remove);
void _ScanIDListReverse_n64(uint32_t list, uint32_t pool, uint32_t kind, uint32_t remove);
// Registers the sample directory over the bank and, when that succeeds, a
// reference to every listed sample: 1 when the directory was registered.
uint32_t _InsertSamples_n64(uint32_t list, uint32_t sample_bank, uint32_t sample_directory);
}

// The group record with that id in the project's chain, or 0.
uint32_t snd_find_group(uint32_t project, uint32_t group_id);
