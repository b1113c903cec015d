/*
 * Keeps the game's eight callback words in guest cells and calls through them. hwSetHooks fills
 * the cells, and each wrapper reads its own cell again at every call, so a new table takes effect
 * from the next call. The wrappers differ only in the signature they give the word, which has to
 * match the function behind it.
 */
#include "hw_hooks.h"

#include "hw_guest.h"
#include "pc_loader_fncheck.h"

using namespace hwmem;

namespace {

uint32_t slot(uint32_t i) { return u32(HW_HOOKS + 4 * i); }

// The names follow the order of the HW_HOOK_ indices, as one index picks both the cell and the
// name.
template <class Fn>
Fn* hook(uint32_t i) {
  static const char* const names[8] = {"sound hook: start task", "sound hook: wait task",
                                       "sound hook: register update", "sound hook: frame runner",
                                       "sound hook: start DMA", "sound hook: translate",
                                       "sound hook: allocate", "sound hook: free"};
  return pc_guest_function<Fn>(slot(i), names[i]);
}

}  // namespace

extern "C" void hwSetHooks(uint32_t table) {
  for (uint32_t i = 0; i < 8; ++i) put(HW_HOOKS + 4 * i, u32(table + 4 * i));
}

uint32_t hw_hook_alloc(uint32_t size, uint32_t align_or_flags) {
  auto* fn = hook<uint32_t(uint32_t, uint32_t)>(HW_HOOK_ALLOC);
  // A missing hook looks the same as failed allocation, so callers test for 0.
  return fn ? fn(size, align_or_flags) : 0;
}

void hw_hook_free(uint32_t address) {
  // Address 0 is dropped here, which lets teardown pass cells that never held memory.
  if (!address) return;
  if (auto* fn = hook<void(uint32_t)>(HW_HOOK_FREE)) fn(address);
}

void hw_hook_start_task(uint32_t task) {
  if (auto* fn = hook<void(uint32_t)>(HW_HOOK_START_TASK)) fn(task);
}

void hw_hook_wait_task(void) {
  if (auto* fn = hook<void()>(HW_HOOK_WAIT_TASK)) fn();
}

void hw_hook_register_update(uint32_t update) {
  if (auto* fn = hook<void(uint32_t)>(HW_HOOK_REGISTER_UPDATE)) fn(update);
}

void hw_hook_frame_runner(uint32_t update, uint32_t counter) {
  if (auto* fn = hook<void(uint32_t, uint32_t)>(HW_HOOK_FRAME_RUNNER)) fn(update, counter);
}

void hw_hook_start_dma(uint32_t list, uint32_t count, uint32_t reply_queue) {
  if (auto* fn = hook<void(uint32_t, uint32_t, uint32_t)>(HW_HOOK_START_DMA)) fn(list, count, reply_queue);
}

uint32_t hw_hook_translate(uint32_t address, uint32_t address2, uint32_t context) {
  auto* fn = hook<uint32_t(uint32_t, uint32_t, uint32_t)>(HW_HOOK_TRANSLATE);
  return fn ? fn(address, address2, context) : 0;
}
