// Which heap block holds an address: callers that read files loaded into
// the heap bound the tables those files name by the block they lie in.
#include <initializer_list>

#include "heap.h"
#include "heap_chain.h"

using namespace heapchain;

extern "C" int32_t heap_block_of(uint32_t address, uint32_t* payload, uint32_t* bytes) {
  for (uint32_t word : {HEAP_HEAD_PRIMARY, HEAP_HEAD_SECONDARY, HEAP_HEAD_TERTIARY}) {
    const uint32_t h = head(word);
    if (!h) continue;
    for (uint32_t c = h; c; c = next(h, c)) {
      const uint32_t start = c + HEAP_CELL_HEADER;
      if (address < start || address - start >= length(c)) continue;
      if (!(state(c) & HEAP_STATE_USED)) return 0;
      *payload = start;
      *bytes = length(c);
      return 1;
    }
  }
  return 0;
}
