/*
 * Runs one step of sound output per wake: it fills one record table for the AI buffers now due and
 * starts the task on the table filled a wake earlier. hwMixerUpdate keeps its place in the buffer
 * ring in HW_MIX_SENTINEL and swaps the tables through HW_SAL_FRAME. hwFrameDone waits on the slot
 * count that the update lowers.
 */
#include "hw_mixer_update.h"

#include "hw_caches.h"
#include "hw_crit.h"
#include "hw_guest.h"
#include "hw_hooks.h"
#include "hw_mixer_records.h"
#include "hw_task.h"
#include "hw_upward.h"
#include "pc_cop0.h"
#include "pc_hle_thread.h"
#include "pc_loader_fncheck.h"

using namespace hwmem;

namespace {

uint32_t update_word() { return uint32_t(uintptr_t(&hwMixerUpdate)); }

void call_callback(uint32_t cell, const char* what) {
  if (!u32(cell)) return;
  if (auto* fn = pc_guest_function<void()>(u32(cell), what)) fn();
}

void select(uint32_t table, bool clear) {
  table &= 1;
  const uint32_t count_cell = HW_RECORD_COUNTS + 2 * table;
  if (clear) put<uint16_t>(count_cell, 0);
  put(HW_ACTIVE_COUNT_PTR, count_cell);
  const uint32_t records = u32(HW_RECORD_TABLES + 4 * table);
  put(HW_RECORD_TABLE_PTR, records);
  // Clearing also puts the write cursors behind the first header; without it the built records
  // stay as they are for the task.
  if (clear) {
    put(HW_WRITE_CURSOR, records + HW_HEADER_BYTES);
    put(HW_LINE_CURSOR, (records + HW_HEADER_BYTES) & ~15u);
    if (records) put<uint16_t>(records, 0);  // the first record's voice count
  }
}

}  // namespace

extern "C" {

void hwSelectVoiceBuf(uint32_t table) { select(table, true); }
void hwSelectVoiceRecBuf(uint32_t table) { select(table, false); }

void hwMixerUpdate(void) {
  call_callback(HW_PRE_UPDATE_CB, "sound pre-update callback");
  hwIRQEnterCritical();
  const uint32_t buffers = u16(HW_AI_BUFFER_COUNT);
  const uint32_t mask = __osDisableInt();
  const uint32_t playing = u16(HW_AI_BUFFER_INDEX);
  __osRestoreInt(mask);
  // Filling stops short of the buffer before the playing one: with 8 buffers and 3 playing, due is
  // 2, and a start at 7 fills 7, 0 and 1.
  const uint32_t due = buffers ? (playing == 0 ? buffers - 1 : playing - 1) : 0;
  if (u16(HW_MIX_SENTINEL) == 0xFFFF || buffers == 0) {
    // The first wake only learns where the AI is.
    put<uint16_t>(HW_MIX_SENTINEL, uint16_t(due));
    hwIRQLeaveCritical();
    return;
  }
  // The running task reads the table that this wake is about to overwrite, so it must finish
  // first.
  hwWaitRspDone();
  hwResetDmaQueue();
  call_callback(HW_POST_UPDATE_CB, "sound post-update callback");
  hwTickSampleCache();
  const uint32_t frame = u8(HW_SAL_FRAME) & 1;
  hwSelectVoiceBuf(frame);
  uint32_t next = u16(HW_MIX_SENTINEL);
  if (next != due) {
    hwSyncVoicePos();
    uint32_t built = 0;
    const uint32_t budget = u16(HW_TICK_BUDGET);
    // Buffers beyond the budget wait for the next wake, since the sentinel keeps the place
    // reached.
    while (next != due && built < budget) {
      if (next >= buffers) next = 0;
      if (u8(SND_ACTIVE)) {
        const uint32_t left = u32(HW_FRAMES_COUNTDOWN) - 1;
        put(HW_FRAMES_COUNTDOWN, left);
        if (left == 0) {
          put(HW_FRAMES_COUNTDOWN, u32(HW_FRAMES_PER_TICK));
          // Sequencer and synth run before the frame is built, so their changes are heard in it.
          if (seqHandle) seqHandle();
          if (synthHandle) synthHandle();
        }
      }
      hwBuildMixerRecords(u32(HW_AI_BUFFERS + 4 * next));
      next = (next + 1) % buffers;
      ++built;
    }
    hwStartSampleDma();
    put<uint16_t>(HW_MIX_SENTINEL, uint16_t(next));
    put<int16_t>(HW_VOICE_SLOTS_LEFT, int16_t(get<int16_t>(HW_VOICE_SLOTS_LEFT) - int16_t(built)));
  }
  if (hwStreamFlushVoices) hwStreamFlushVoices();
  hwSelectVoiceRecBuf(frame ^ 1);
  hwYieldWait();
  hwStartRSPTask();
  // Changed only after building, because hwBuildStudioMixCmd picks its tables by this value.
  put<uint8_t>(HW_SAL_FRAME, uint8_t(frame ^ 1));
  if (u8(SND_ACTIVE) && hwStreamUpdate) hwStreamUpdate();
  hwIRQLeaveCritical();
}

void hwFrameDone(void) {
  // A whole ring must be built. The count is signed as it can pass zero: 8 buffers at 3 a wake go
  // 5, 2, -1.
  put<int16_t>(HW_VOICE_SLOTS_LEFT, int16_t(u16(HW_AI_BUFFER_COUNT)));
  // The mixer update counts the slots down; the runtime's wrap yields here.
  while (get<int16_t>(HW_VOICE_SLOTS_LEFT) > 0) os_thread_yield();
  hw_hook_frame_runner(update_word(), HW_VOICE_SLOTS_LEFT);
}

void hwRegisterMixerUpdate(void) {
  // Makes the next wake only record the AI's place. The callbacks are cleared too, so they must be
  // set after this call.
  put<uint16_t>(HW_MIX_SENTINEL, 0xFFFF);
  put<uint32_t>(HW_PRE_UPDATE_CB, 0);
  put<uint32_t>(HW_POST_UPDATE_CB, 0);
  hw_hook_register_update(update_word());
}
}
