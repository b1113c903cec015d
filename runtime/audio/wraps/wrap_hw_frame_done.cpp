// The frame-done wait of the sound system's hardware layer. The routine spins
// until the audio daemon has produced the current run of frames; under the
// tick token that daemon never runs while the spinner holds it, so the wrap
// yields instead and then does the routine's remaining step itself.
#include "pc_guestmem.h"
#include "pc_hle_token.h"
#include "pc_loader_fncheck.h"
#include "pc_run_state.h"
#include "pc_sound_links.h"

extern "C" void __wrap_hwFrameDone(void) {
  if (!g_virtual_mode) {
    if (!__real_hwFrameDone) pc_sound_wrap_missing("hwFrameDone");
    __real_hwFrameDone();
    return;
  }
  volatile int16_t* left = guest_ptr<int16_t>(PC_SND_VOICE_SLOTS_LEFT);
  *left = int16_t(*guest_ptr<uint16_t>(PC_SND_AI_BUFFER_COUNT));
  while (*left > 0) pc_hle_token_yield_for_event();  // the mixer update counts it down
  const uint32_t hook = guest_ptr<uint32_t>(PC_SND_HW_HOOKS)[PC_SND_HOOK_FRAME_RUNNER];
  if (!hook) return;
  using FrameRunner = void(uint32_t mixer_update, uint32_t frames_left);
  if (FrameRunner* run = pc_guest_function<FrameRunner>(hook, "sound frame runner hook"))
    run(uint32_t(uintptr_t(hwMixerUpdate)), PC_SND_VOICE_SLOTS_LEFT);
}
