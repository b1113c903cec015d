#include "pc_loader_fncheck.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "pc_loader_fnptr.h"

namespace {

// The host addresses of the table, sorted; rebuilt whenever the table changed
// (every load resets it and every join counts).
struct KnownSet {
  const PcFnRow* rows = nullptr;
  uint32_t count = ~0u;
  uint32_t total = ~0u;
  std::vector<uint32_t> hosts;
};
KnownSet g_known;
uint32_t g_refusals = 0;

const std::vector<uint32_t>& known_hosts() {
  if (g_known.rows != g_fnrows || g_known.count != g_fncount || g_known.total != g_fntotal) {
    g_known.hosts.clear();
    for (uint32_t i = 0; i < g_fncount; ++i) {
      // Host functions lie below 4 GiB: a guest word holds the whole address.
      if (g_fnrows[i].host_addr <= 0xFFFFFFFFu) g_known.hosts.push_back(uint32_t(g_fnrows[i].host_addr));
    }
    std::sort(g_known.hosts.begin(), g_known.hosts.end());
    g_known.rows = g_fnrows;
    g_known.count = g_fncount;
    g_known.total = g_fntotal;
  }
  return g_known.hosts;
}

}  // namespace

int pc_fnptr_is_known(uint32_t word) {
  if (!word) return 0;
  const std::vector<uint32_t>& hosts = known_hosts();
  return std::binary_search(hosts.begin(), hosts.end(), word) ? 1 : 0;
}

uint64_t pc_fnptr_checked(uint32_t word, const char* what) {
  if (pc_fnptr_is_known(word)) return word;
  const uint32_t n = ++g_refusals;
  if (n <= 20 || n % 1000 == 0)
    std::fprintf(stderr, "[pc_loader] REFUSED call through guest word 0x%08x (%s): not a known function (#%u)\n", word,
                 what ? what : "?", n);
  return 0;
}
