// Every entry point above the runtime that the layers below the front end
// call, declared once: the host front end (called by the runtime, the
// renderer and the game), the renderer bridge's operations that arrive with
// the renderer (called by the front end), and the RSP emulation's entry
// points. Each lives in a library that not every program links
// (the runtime's own tests link none of them), so callers refer to them
// weakly: a missing one reads as null, "not there", and the caller goes on
// without it.
//
// The front end's library defines PC_FRONT_END_LINKED for itself and for
// whatever links it, so that there its own functions are plain declarations:
// its definitions stay strong and its own callers pull them in.
#pragma once
#include <cstdint>

#if defined(PC_FRONT_END_LINKED)
#define PC_FRONT_END_LINK
#else
#define PC_FRONT_END_LINK __attribute__((weak))
#endif

struct PcSavestateHooks;

// The host front end.
extern "C" {
// Lifecycle and event pump: init 1 armed, 0 SDL refused; poll 1 once quit is
// requested; shutdown 0 when not armed.
int pc_interactive_init(void) PC_FRONT_END_LINK;
int pc_interactive_poll(uint64_t vi, uint32_t submits) PC_FRONT_END_LINK;
int pc_interactive_shutdown(void) PC_FRONT_END_LINK;
// Paused by the overlay or by automation (any thread).
bool pc_interactive_paused(void) PC_FRONT_END_LINK;
// Speed multiplier: 1, 2, 4, or 0 = unpaced (any thread).
int32_t pc_interactive_speed(void) PC_FRONT_END_LINK;
// Pad hand-off to the joybus service: buttons in the N64 bit layout, stick in
// -128..127, valid 0 when no pad state is available.
void pc_interactive_pad_state(uint16_t* buttons, int8_t* stick_x, int8_t* stick_y,
                              int32_t* valid) PC_FRONT_END_LINK;
// Audio: one finished AI buffer (guest address, bytes, rate in Hz or 0); the
// clear drops what is queued.
void pc_interactive_audio_feed(uint32_t addr, uint32_t len, uint32_t rate) PC_FRONT_END_LINK;
void pc_interactive_audio_clear(void) PC_FRONT_END_LINK;
// Save states: start-up registers its hooks; requests are queued (slot -1: the
// path given) and served at the next safe point.
void pc_savestate_register_hooks(const PcSavestateHooks* hooks) PC_FRONT_END_LINK;
void pc_state_request_save(const char* path, int32_t slot) PC_FRONT_END_LINK;
void pc_state_request_load(const char* path, int32_t slot) PC_FRONT_END_LINK;
int pc_state_request_pending(void) PC_FRONT_END_LINK;
void pc_state_service_pending(void) PC_FRONT_END_LINK;
// The renderer's overlay pass: the overlay's drawing hook, and whether the
// renderer's editor window is to be shown (1) or not (0).
void pc_interactive_draw_overlay(void) PC_FRONT_END_LINK;
int pc_interactive_show_tessel_editor(void) PC_FRONT_END_LINK;
// World snapshots, asked by the game's top-level flow: non-zero when a
// snapshot load is queued (the snapshot's level is then written into
// *current_level), and non-zero while the booted level is being filled from it.
int pc_worldsnap_prepare_boot_jump(int32_t* current_level) PC_FRONT_END_LINK;
int pc_worldsnap_is_hydrating(void) PC_FRONT_END_LINK;
}

// The game's boot entry, brought by the game's libraries (game programs
// always link it); the runtime calls it only once the game image's function
// table binds it, so an image without the game's code runs nothing.
extern "C" void boot_config_zero_and_aux_pump_spawn(void) __attribute__((weak));

// The game's OS library records and save-state parts that the boot-state
// blob carries (they live in the program's own memory); without the game
// they read as absent and the blob carries zeros for them.
extern "C" {
extern uint8_t CartRomHandle[116] __attribute__((weak));
extern uint8_t LeoDiskHandle[116] __attribute__((weak));
extern uint8_t piEventQueue[24] __attribute__((weak));
extern uint32_t __osViDevMgr[7] __attribute__((weak));
extern uint8_t __osBaseTimer[32] __attribute__((weak));
extern uint32_t __osDiskHandle __attribute__((weak));
extern uint32_t __osPiTable __attribute__((weak));
extern uint32_t __osCurrentHandle[2] __attribute__((weak));
extern uint32_t __osFinalrom __attribute__((weak));
extern uint32_t __osShutdown __attribute__((weak));
extern uint32_t osViClock __attribute__((weak));
extern uint32_t __osBaseCounter __attribute__((weak));
extern uint32_t __osTimerCounter __attribute__((weak));
extern uint32_t __osTimerList __attribute__((weak));
extern uint32_t __osViIntrCount __attribute__((weak));
extern uint64_t osClockRate __attribute__((weak));
extern uint64_t __osCurrentTime __attribute__((weak));
// (direction 1 save, 0 load; a null buffer asks for the length)
int32_t pc_state_pimgr_rw(int32_t save, uint8_t* buffer, uint32_t* size) __attribute__((weak));
int32_t pc_state_vimgr_rw(int32_t save, uint8_t* buffer, uint32_t* size) __attribute__((weak));
void pc_state_heap_rw(int32_t direction, uint32_t* base, uint32_t* size) __attribute__((weak));
}

// The renderer bridge's window operations that the renderer brings; without
// it there is no game window. Called by the front end's bridge.
uint32_t pc_gfx_window_id(void) __attribute__((weak));
int pc_gfx_set_fullscreen(int on) __attribute__((weak));
void pc_gfx_apply_fps_config(int physics_rate, int render_cap) __attribute__((weak));
uint64_t pc_gfx_presented_count(void) __attribute__((weak));

// The RSP emulation (runtime/audio, pc_spdma.h): its DMA counters and its
// charge of pending DMA time; the audio-task decoder and the RSP DMA service,
// which the SP task start and the device service pass call when it is linked;
// the task snapshots that the renderer bridge's microcode identification
// reads; and its save-state blob, one entry of the machine-state container.
uint32_t pc_spdma_rd_count(void) __attribute__((weak));
uint32_t pc_spdma_wr_count(void) __attribute__((weak));
uint32_t pc_spdma_refused_count(void) __attribute__((weak));
void pc_spdma_flush_charge(void) __attribute__((weak));
int pc_spdma_exec_audio_task(uint32_t data_ptr, uint32_t data_size) __attribute__((weak));
void pc_spdma_service_pending(void) __attribute__((weak));
int pc_spdma_task_snapshot(int index, uint32_t* type, uint32_t* ucode, uint32_t* ucode_data) __attribute__((weak));
int pc_spdma_state_rw(int write, void* buf, uint32_t* size) __attribute__((weak));
