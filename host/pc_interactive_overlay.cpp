// The overlay's hooks for the renderer's editor pass. The menus are not in
// this build yet: the overlay draws nothing and the editor window stays
// hidden unless the flag is set.
#include "pc_interactive.h"
#include "pc_interactive_state.h"

extern "C" void pc_interactive_draw_overlay(void) {}
extern "C" int pc_interactive_show_tessel_editor(void) { return g_show_tessel_editor.load() ? 1 : 0; }
