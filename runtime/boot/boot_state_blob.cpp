/*
 * Packs the state of the device service and the OS records into one block and puts it back. Two
 * field tables drive both directions, so saving and loading use the same offsets; atomics, queue
 * indices and guest cells are handled one by one. Three nested parts follow the header, each
 * behind a function that measures, saves or loads. part_lengths must run before those functions
 * are used, because it also binds them. Loading checks all lengths first, then applies the nested
 * parts, then the globals.
 */
#include "boot_state_blob.h"

#include <cstdlib>
#include <cstring>

#include "pc_asset_state.h"
#include "pc_door.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_svc_state.h"
#include "pc_run_state.h"
#include "pc_svc_saved_state.h"
#include "pc_upward_links.h"

namespace {

// One field of the header and the global it mirrors.
struct Field {
  // Offsets count from the start of the blob. Both directions copy without a bounds check, so an
  // entry must match the size of its global, stay inside the header and not overlap a neighbour:
  // __osCurrentTime at 0x370 ends at 0x378, exactly where the heap words begin.
  uint32_t offset, bytes;
  void* global;
};

// The OS library's records (absent ones are null: zeros out, skipped in).
const Field kOsFields[] = {
    {0x1F8, 116, CartRomHandle},         {0x26C, 116, LeoDiskHandle},       {0x2E0, 24, piEventQueue},
    {0x2F8, 28, __osViDevMgr},           {0x314, 32, __osBaseTimer},        {0x334, 4, &__osDiskHandle},
    {0x338, 4, &__osPiTable},            {0x33C, 8, __osCurrentHandle},     {0x344, 4, &__osFinalrom},
    {0x34C, 4, &__osShutdown},           {0x350, 4, &osViClock},            {0x354, 4, &__osBaseCounter},
    {0x358, 4, &__osTimerCounter},       {0x35C, 4, &__osTimerList},        {0x360, 4, &__osViIntrCount},
    {0x368, 8, &osClockRate},            {0x370, 8, &__osCurrentTime},
};

// These two counters are atomics, so they go through load and store instead of the raw copies of
// the tables.
uint32_t vi_ticks_value() { return g_vi_ticks.load(); }
uint32_t door_n_value() { return dl_door_n.load(); }

// The device service's plain fields.
const Field kSvcFields[] = {
    {0x004, 4, &g_vi_posts},       {0x008, 4, &g_pi_dma},
    {0x00C, 4, &g_si_unblock},     {0x010, 4, &g_sp_tasks},
    {0x014, 4, &g_ai_kicks},       {0x018, 4, &g_ai_posts},
    {0x01C, 4, &g_svc_forced_fields}, {0x020, 4, &g_svc_stagnation_fields},
    {0x024, 4, &g_svc_passes},     {0x028, 4, &g_ai_last_addr},
    {0x02C, 4, &g_ai_last_len},    {0x030, 4, &g_ai_last_hz},
    {0x034, 4, &g_sp_armed},       {0x038, 4, &g_sp_last_status},
    {0x03C, 4, &g_pif_info_ch0},   {0x040, 4, &vi_poll_count},
    {0x048, 2, &vi_retrace},       {0x04A, 1, &last_sealed},
    {0x04C, 4, &si_repost_left},   {0x050, 4, &ai_due_in},
    {0x054, 4, &sp_due_in},        {0x068, 8, g_pi_inflight_dir},
    {0x070, 64, g_pend_mq},        {0x0B0, 64, g_pend_msg},
    {0x0F0, 8, &g_next_report_vi}, {0x0F8, 8, &g_next_field_tick},
    {0x100, 8, &g_next_pass_tick}, {0x108, 8, &g_ai_due_tick},
    {0x110, 8, &g_sp_due_tick},    {0x118, 8, &g_si_repost_until},
    {0x120, 8, &g_si_repost_next}, {0x128, 8, &g_gate_due_tick},
    {0x130, 8, &g_last_pass_tick}, {0x138, 192, g_pi_q},
};
// g_pi_q takes 192 bytes, room for 8 such entries, and ends at 0x1F8 where CartRomHandle starts. A
// larger entry would no longer fit the layout.
static_assert(sizeof(PcPiRequest) == 24, "the PI queue entry of the blob is 24 bytes");

// memcpy lets the words sit at any alignment, which matters for a caller's buffer. They are stored
// in host byte order.
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The three nested parts, in blob order.
struct Part {
  // With a null buffer rw reports its length in *size; otherwise dir 1 writes the part into the
  // buffer and dir 0 reads it back. Zero means success.
  bool present;
  int32_t (*rw)(int32_t dir, uint8_t* buffer, uint32_t* size);
};
// Adapts a function that returns its length and takes the size by value to the form the other
// parts use.
int32_t asset_rw(int32_t dir, uint8_t* buffer, uint32_t* size) {
  if (!buffer) {
    *size = uint32_t(pc_asset_endian_state_rw(1, nullptr, 0));
    return 0;
  }
  return pc_asset_endian_state_rw(dir, buffer, *size);
}
// The first two entries have no function until bind_parts fills them in.
Part parts[3] = {{true, nullptr}, {true, nullptr}, {true, asset_rw}};
void bind_parts() {
  parts[0] = {pc_state_pimgr_rw != nullptr, pc_state_pimgr_rw};
  parts[1] = {pc_state_vimgr_rw != nullptr, pc_state_vimgr_rw};
}

// The length each part asks for (0 for an absent part); false on refusal.
bool part_lengths(uint32_t out[3]) {
  bind_parts();
  for (int i = 0; i < 3; ++i) {
    // An absent part keeps length 0, so it takes no room in the blob and a load expects none.
    out[i] = 0;
    if (parts[i].present && parts[i].rw(1, nullptr, &out[i]) != 0) return false;
  }
  return true;
}

}  // namespace

int boot_state_save(void** out, size_t* out_size) {
  uint32_t len[3];
  if (!out || !out_size || !part_lengths(len)) return -1;
  // Summed in 64 bits, so three large 32-bit lengths cannot wrap to a small allocation.
  const uint64_t total = uint64_t(BOOT_BLOB_HEADER) + len[0] + len[1] + len[2];
  // Zeroed memory gives absent records and the gaps between fields, such as byte 0x04B, a defined
  // value.
  uint8_t* blob = static_cast<uint8_t*>(std::calloc(1, size_t(total)));
  if (!blob) return -1;
  put32(blob, vi_ticks_value());
  put32(blob + 0x44, door_n_value());
  for (const Field& f : kSvcFields) std::memcpy(blob + f.offset, f.global, f.bytes);
  put32(blob + BOOT_BLOB_PEND_N, uint32_t(g_pend_n));
  put32(blob + BOOT_BLOB_PI_Q_HEAD, uint32_t(g_pi_q_head));
  put32(blob + BOOT_BLOB_PI_Q_TAIL, uint32_t(g_pi_q_tail));
  put32(blob + BOOT_BLOB_PI_Q_COUNT, uint32_t(g_pi_q_count));
  for (const Field& f : kOsFields)
    if (f.global) std::memcpy(blob + f.offset, f.global, f.bytes);
  put32(blob + 0x348, pc_hle_guest_load32(BOOT_GLOBAL_INT_MASK));
  if (pc_state_heap_rw) pc_state_heap_rw(1, reinterpret_cast<uint32_t*>(blob + 0x378), reinterpret_cast<uint32_t*>(blob + 0x37C));
  for (int i = 0; i < 3; ++i) put32(blob + BOOT_BLOB_LENGTHS + 4 * i, len[i]);
  uint64_t at = BOOT_BLOB_HEADER;
  for (int i = 0; i < 3; ++i) {
    // rw gets a copy of the length, so whatever it stores there cannot shift the next part; the
    // position advances by the length recorded in the header.
    uint32_t n = len[i];
    if (parts[i].present && parts[i].rw(1, blob + at, &n) != 0) {
      std::free(blob);
      return -1;
    }
    at += len[i];
  }
  *out = blob;
  *out_size = size_t(total);
  return 0;
}

int boot_state_load(const void* buffer, size_t size) {
  const uint8_t* blob = static_cast<const uint8_t*>(buffer);
  // The header must be complete before the lengths at 0x380 can be read.
  if (!blob || size < BOOT_BLOB_HEADER) return -1;
  uint32_t len[3], want[3];
  for (int i = 0; i < 3; ++i) len[i] = get32(blob + BOOT_BLOB_LENGTHS + 4 * i);
  // The size must match exactly: parts of 100, 40 and 0 bytes need 912 + 140 = 1052.
  if (uint64_t(size) != uint64_t(BOOT_BLOB_HEADER) + len[0] + len[1] + len[2]) return -1;
  // Every part's length is checked before any part is applied.
  if (!part_lengths(want)) return -1;
  // This also refuses a blob holding a part that is absent here, since an absent part wants 0.
  for (int i = 0; i < 3; ++i)
    if (len[i] != want[i]) return -1;
  uint64_t at = BOOT_BLOB_HEADER;
  for (int i = 0; i < 3; ++i) {
    uint32_t n = len[i];
    if (parts[i].present && parts[i].rw(0, const_cast<uint8_t*>(blob + at), &n) != 0) return -1;
    at += len[i];
  }
  g_vi_ticks.store(get32(blob));
  dl_door_n.store(get32(blob + 0x44));
  for (const Field& f : kSvcFields) std::memcpy(f.global, blob + f.offset, f.bytes);
  // Counts above their capacity become 0, an empty queue, so later code does not index past the
  // arrays. Head and tail are masked to 0..7; a stored 9 becomes 1.
  const uint32_t pend = get32(blob + BOOT_BLOB_PEND_N), count = get32(blob + BOOT_BLOB_PI_Q_COUNT);
  g_pend_n = pend > PC_SVC_PENDING_CAP ? 0 : int(pend);
  g_pi_q_head = int(get32(blob + BOOT_BLOB_PI_Q_HEAD) & 7);
  g_pi_q_tail = int(get32(blob + BOOT_BLOB_PI_Q_TAIL) & 7);
  g_pi_q_count = count > PC_PI_QUEUE_CAP ? 0 : int(count);
  for (const Field& f : kOsFields)
    if (f.global) std::memcpy(f.global, blob + f.offset, f.bytes);
  pc_hle_guest_store32(BOOT_GLOBAL_INT_MASK, get32(blob + 0x348));
  if (pc_state_heap_rw) {
    // Copied to locals because the heap function takes writable pointers and the blob is const.
    uint32_t base = get32(blob + 0x378), length = get32(blob + 0x37C);
    pc_state_heap_rw(0, &base, &length);
  }
  return 0;
}
