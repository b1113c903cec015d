// The group stack: registering a group's objects into the synthesiser's data
// tables and removing them again.
#include "snd_registry.h"

#include <vector>

#include "hw_crit.h"
#include "hw_init.h"
#include "snd_api.h"
#include "snd_data.h"
#include "snd_guest.h"

using namespace hwmem;

namespace {

struct IdRange {
  uint32_t first, last;  // inclusive; empty when last < first
};

// The ids of the list at `list` as ranges in list order. False (with a line
// once) for a list that leaves guest memory, has no terminator within
// SND_ID_LIST_MAX values, or opens a range at its terminator: such a list is
// skipped whole, on push and pop alike.
bool parse_id_list(uint32_t list, std::vector<IdRange>* out) {
  static bool told = false;
  const SndFile file = snd_file_of(list);
  // A range takes two list values and advances i twice, so the limit counts values, not ranges.
  // The values 0x8005, 0x0008, 0x0012, 0xFFFF give the ranges {5, 8} and {0x12, 0x12}.
  for (uint32_t i = 0; i < SND_ID_LIST_MAX; ++i) {
    const uint32_t at = list + 2 * i;
    if (!snd_file_has(file, at, 2)) break;
    const uint16_t v = u16(at);
    // The terminator 0xFFFF has the range bit set too, so it must be tested before that bit.
    if (v == SND_ID_END) return true;
    if (!(v & SND_ID_RANGE)) {
      out->push_back({v, v});
      continue;
    }
    if (!snd_file_has(file, at + 2, 2) || u16(at + 2) == SND_ID_END) break;
    out->push_back({uint32_t(v & 0x3FFFu), u16(at + 2)});
    ++i;
  }
  snd_report_once(&told, "sound id list at 0x%08x has no end: skipped", list);
  // Ranges gathered before the break are dropped, so a caller cannot act on half a list.
  out->clear();
  return false;
}

// The pool opens with four offsets relative to its own start, and slot[] maps a kind to one of
// them: tables, kind 4, use the second word, at pool + 4. The kind is not checked here and must be
// 0 to 4. The entry for samples is a filler, since InsertData handles them before it gets this
// far.
uint32_t chain_of(uint32_t pool, uint32_t kind) {
  // The pool's four chains: macros, tables, keymaps, layers.
  static const uint32_t slot[] = {0, 0, 2, 3, 1};
  if (!snd_guest_span_ok(pool, 16)) return 0;
  return pool + u32(pool + 4 * slot[kind]);
}

uint32_t id_list(uint32_t project, uint32_t group, uint32_t field) { return project + u32(group + field); }

bool active() { return u8(SND_ACTIVE) != 0; }

}  // namespace

// Walks the chain by offsets relative to the project. A regular end gives 0 silently, while a
// chain that leaves the project, runs backwards or is too long gives 0 with one report.
uint32_t snd_find_group(uint32_t project, uint32_t group_id) {
  static bool told = false;
  const SndFile file = snd_file_of(project);
  uint32_t offset = 0;
  for (uint32_t n = 0; n < SND_CHAIN_MAX; ++n) {
    const uint32_t group = project + offset;
    // These 32 bytes reach through SND_GROUP_FX_TABLE, so a caller may read the id list offsets
    // and that table offset from a returned group without a further check.
    if (!snd_file_has(file, group, SND_GROUP_FX_BYTES)) break;
    if (u16(group + SND_GROUP_ID) == group_id) return group;
    const uint32_t next = u32(group + SND_GROUP_NEXT);
    if (next == SND_CHAIN_END) return 0;
    // Groups follow one another: a next offset not past this group would
    // walk the chain for ever.
    if (next <= offset) break;
    offset = next;
  }
  snd_report_once(&told, "sound project at 0x%08x: group chain breaks at offset 0x%x", project, offset);
  return 0;
}

extern "C" {

// Only the depth is cleared: entries at or above it are never read, and a push overwrites them.
void dataInitStack(void) { put<int16_t>(SND_GROUP_DEPTH, 0); }

// Entries lie back to back and each one's size word leads to the next. The size is checked before
// the id, so a returned entry lies wholly inside its file, which the layer case of InsertData
// relies on.
uint32_t _GetPoolAddr_n64(uint32_t id, uint32_t chain) {
  static bool told = false;
  const SndFile file = snd_file_of(chain);
  uint32_t entry = chain;
  for (uint32_t n = 0; n < SND_CHAIN_MAX; ++n) {
    if (!snd_file_has(file, entry, SND_POOL_ENTRY_HEADER)) break;
    const uint32_t size = u32(entry);
    if (size == SND_CHAIN_END) return 0;
    // A size below the header, 0 above all, would keep the walk on the same entry or land it
    // inside this one.
    if (size < SND_POOL_ENTRY_HEADER || !snd_file_has(file, entry, size)) break;
    if (u16(entry + 4) == id) return entry;
    entry += size;
  }
  snd_report_once(&told, "sound pool chain at 0x%08x breaks at entry 0x%08x", chain, entry);
  return 0;
}

// Removal looks the object up in the pool just as insertion does, so the pool must stay readable
// until its group is popped. An id without a pool entry is passed over silently.
void InsertData(uint32_t id, uint32_t pool, uint32_t kind, uint32_t remove) {
  if (kind == SND_KIND_SAMPLE) {
    if (remove)
      dataRemoveSampleReference(id);
    else
      dataAddSampleReference(id, pool);
    return;
  }
  // Keymaps and layers carry a tag in their key, both in the pool and in the data tables: id 5
  // becomes 0x4005 as a keymap and 0x8005 as a layer.
  const uint32_t key = kind == SND_KIND_KEYMAP ? (id | 0x4000u) : kind == SND_KIND_LAYER ? (id | 0x8000u) : id;
  const uint32_t entry = _GetPoolAddr_n64(key, chain_of(pool, kind));
  if (!entry) return;
  const uint32_t data = entry + SND_POOL_ENTRY_HEADER;
  switch (kind) {
    case SND_KIND_MACRO:
      remove ? (void)dataRemoveMacro(key) : (void)dataInsertMacro(key, data);
      break;
    case SND_KIND_TABLE:
      remove ? (void)dataRemoveCurve(key) : (void)dataInsertCurve(key, data);
      break;
    case SND_KIND_KEYMAP:
      remove ? (void)dataRemoveKeymap(key) : (void)dataInsertKeymap(key, data);
      break;
    case SND_KIND_LAYER: {
      if (remove) {
        dataRemoveLayer(key);
        break;
      }
      // A layer entry: a count word, then its 12-byte records, all inside
      // the entry.
      const uint32_t size = u32(entry), count = u32(data) & 0xFFFFu;
      // The first test keeps the unsigned subtraction from wrapping. With 12-byte records, an
      // entry of 48 bytes has room for (48 - 8 - 4) / 12 = 3 of them.
      if (size < SND_POOL_ENTRY_HEADER + 4 || uint64_t(count) * LRE_BYTES > size - SND_POOL_ENTRY_HEADER - 4) {
        static bool told = false;
        snd_report_once(&told, "layer %u at 0x%08x names more records than its entry holds: skipped", id, entry);
        return;
      }
      dataInsertLayer(key, data + 4, count);
      break;
    }
  }
}

void _ScanIDList_n64(uint32_t list, uint32_t pool, uint32_t kind, uint32_t remove) {
  std::vector<IdRange> ids;
  if (!parse_id_list(list, &ids)) return;
  for (const IdRange& r : ids)
    for (uint32_t id = r.first; id <= r.last; ++id) InsertData(id, pool, kind, remove);
}

void _ScanIDListReverse_n64(uint32_t list, uint32_t pool, uint32_t kind, uint32_t remove) {
  std::vector<IdRange> ids;
  if (!parse_id_list(list, &ids)) return;
  // The bound is tested before the decrement, so a range starting at id 0 ends properly: {5, 8}
  // yields 8, 7, 6, 5, and an empty range yields nothing.
  for (auto r = ids.rbegin(); r != ids.rend(); ++r)
    for (uint32_t id = r->last + 1; id-- > r->first;) InsertData(id, pool, kind, remove);
}

// sndPushGroup stores the result, and sndPopGroup drops the sample references only when it is 1.
uint32_t _InsertSamples_n64(uint32_t list, uint32_t sample_bank, uint32_t sample_directory) {
  // Taken before the insertion, so the test below can tell whether this call added a directory.
  const uint32_t registered = u32(DATA_SDIR_NUM);
  if (!dataInsertSDir(sample_directory, hwTransAddr(sample_bank, 0, 0))) return 0;
  _ScanIDList_n64(list, sample_directory, SND_KIND_SAMPLE, 0);
  // A directory registered for this group that got no reference would
  // never be removed (only a dropped reference removes one): it would hold
  // a directory slot, and its address, for good.
  if (u32(DATA_SDIR_NUM) > registered && dataRemoveSDirIfUnused(sample_directory)) return 0;
  return 1;
}

// Both refusals, a full stack and an unknown group, come before anything is written. Once past
// them the push returns 1, even if a list, a layer or the effect table was skipped or the samples
// were not registered.
uint32_t sndPushGroup(uint32_t project, uint32_t group_id, uint32_t sample_bank, uint32_t sample_directory,
                      uint32_t pool) {
  if (!active()) return 0;
  const int16_t depth = get<int16_t>(SND_GROUP_DEPTH);
  if (depth < 0 || uint32_t(depth) >= SND_GROUP_STACK_SIZE) return 0;
  const uint32_t group = snd_find_group(project, group_id);
  if (!group) return 0;
  hwDisableIrq();
  const uint32_t slot = SND_GROUP_STACK + SND_GROUP_ENTRY_BYTES * depth;
  put<uint32_t>(slot, group);
  put<uint32_t>(slot + 4, project);
  put<uint32_t>(SND_GROUP_POOLS + 4 * depth, pool);

  _ScanIDList_n64(id_list(project, group, SND_GROUP_MACRO_IDS), pool, SND_KIND_MACRO, 0);
  put<uint8_t>(SND_GROUP_SAMPLES_IN + depth,
               uint8_t(_InsertSamples_n64(id_list(project, group, SND_GROUP_SAMPLE_IDS), sample_bank,
                                          sample_directory)));
  _ScanIDList_n64(id_list(project, group, SND_GROUP_TABLE_IDS), pool, SND_KIND_TABLE, 0);
  _ScanIDList_n64(id_list(project, group, SND_GROUP_KEYMAP_IDS), pool, SND_KIND_KEYMAP, 0);
  _ScanIDList_n64(id_list(project, group, SND_GROUP_LAYER_IDS), pool, SND_KIND_LAYER, 0);
  if (u16(group + SND_GROUP_TYPE) == SND_GROUP_TYPE_FX) {
    static bool told = false;
    const SndFile file = snd_file_of(project);
    const uint32_t table = project + u32(group + SND_GROUP_FX_TABLE);
    // If even the count word lies outside the project, count is 0 and the next test fails as well,
    // so the table is reported. Three effects need 4 + 3 * 10 = 34 bytes.
    const uint32_t count = snd_file_has(file, table, 4) ? u16(table) : 0;
    if (snd_file_has(file, table, 4 + uint64_t(count) * SND_FX_ENTRY_BYTES))
      dataInsertFX(group_id, table + 4, count);
    else
      snd_report_once(&told, "effect table at 0x%08x of group %u leaves its project: skipped", table, group_id);
  }
  // Raised last, when the slot and the sample flag it makes visible are filled in.
  put<int16_t>(SND_GROUP_DEPTH, int16_t(depth + 1));
  hwEnableIrq();
  return 1;
}

// Removes the newest group only. The id lists are read again from the project, so project and pool
// must stay in memory unchanged from push to pop; altered lists would remove other ids than were
// entered.
uint32_t sndPopGroup(void) {
  if (!active()) return 0;
  const int16_t depth = get<int16_t>(SND_GROUP_DEPTH);
  if (depth <= 0) return 0;
  hwDisableIrq();
  const int16_t top = int16_t(depth - 1);
  put<int16_t>(SND_GROUP_DEPTH, top);
  const uint32_t slot = SND_GROUP_STACK + SND_GROUP_ENTRY_BYTES * top;
  const uint32_t group = u32(slot), project = u32(slot + 4);
  const uint32_t pool = u32(SND_GROUP_POOLS + 4 * top);

  _ScanIDList_n64(id_list(project, group, SND_GROUP_MACRO_IDS), pool, SND_KIND_MACRO, 1);
  // The directory argument is 0 because InsertData ignores it when removing a sample.
  if (u8(SND_GROUP_SAMPLES_IN + top))
    _ScanIDListReverse_n64(id_list(project, group, SND_GROUP_SAMPLE_IDS), 0, SND_KIND_SAMPLE, 1);
  _ScanIDList_n64(id_list(project, group, SND_GROUP_TABLE_IDS), pool, SND_KIND_TABLE, 1);
  _ScanIDList_n64(id_list(project, group, SND_GROUP_KEYMAP_IDS), pool, SND_KIND_KEYMAP, 1);
  _ScanIDList_n64(id_list(project, group, SND_GROUP_LAYER_IDS), pool, SND_KIND_LAYER, 1);
  if (u16(group + SND_GROUP_TYPE) == SND_GROUP_TYPE_FX) dataRemoveFX(u16(group + SND_GROUP_ID));
  hwEnableIrq();
  return 1;
}
}
