#include <cstdio>
#include <cstdlib>

#include "pc_asset_links.h"
#include "pc_hle_thread_registry.h"

// No emission while the calling thread builds a padded bundle: the bundle's
// records are emitted once its tiles are padded.
extern "C" void __wrap_record_emit_driver(uint32_t node) {
  if (g_tilepad_build_owner && g_tilepad_build_owner == uint32_t(pc_hle_running_thread())) return;
  if (!__real_record_emit_driver) {
    std::fprintf(stderr, "[pc_asset] FATAL record_emit_driver is wrapped but not in this build\n");
    std::abort();
  }
  __real_record_emit_driver(node);
}
