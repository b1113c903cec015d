/*
 * Builds chains of linked chunks in an RDRAM image, holding either commands or raw stream bytes. A
 * new chunk starts with a zero link word, which is overwritten once a successor exists. Commands
 * reach memory through add, at slot slot_ of the newest chunk.
 */
#include "dlist_ostra_chain.h"

namespace dlist {

OstraChain::OstraChain(Rdram& rdram) : rdram_(rdram) {
  uint32_t first = rdram_.alloc(kOstraChunkBytes, 8);
  rdram_.write32(first, 0);
  rdram_.write32(first + 4, 0);
  chunks_.push_back(first);
}

void OstraChain::linkNewChunk() {
  uint32_t current = chunks_.back();
  uint32_t next = rdram_.alloc(kOstraChunkBytes, 8);
  rdram_.write32(next, 0);
  rdram_.write32(next + 4, current);
  rdram_.write32(current, next);
  chunks_.push_back(next);
  slot_ = 0;
}

OstraChain& OstraChain::add(const Command& command) {
  // Linking waits for a 33rd command, so a list that exactly fills its chunk gets no empty
  // successor.
  if (slot_ == kOstraChunkSlots) linkNewChunk();
  uint32_t at = chunks_.back() + 8 + slot_ * 8;
  rdram_.write32(at, command.w0);
  rdram_.write32(at + 4, command.w1);
  slot_++;
  return *this;
}

OstraChain& OstraChain::addGroup(const Commands& commands) {
  if (commands.size() > kOstraChunkSlots) return *this;
  // With 31 slots used, a group of 2 would need 33, so the last slot takes the next-chunk command.
  if (slot_ + commands.size() > kOstraChunkSlots) nextChunk();
  for (const Command& c : commands) add(c);
  return *this;
}

OstraChain& OstraChain::nextChunk() {
  // A full chunk has no slot left for the explicit command, so the link alone carries the walk on.
  if (slot_ == kOstraChunkSlots) {
    linkNewChunk();
    return *this;
  }
  add(ostra::nextChunk());
  linkNewChunk();
  return *this;
}

uint32_t writeOstraStream(Rdram& rdram, const std::vector<uint8_t>& bytes) {
  uint32_t head = 0, previous = 0;
  size_t done = 0;
  // Runs at least once, so empty input still yields a head chunk; 300 bytes give chunks of 256 and
  // 44.
  do {
    uint32_t chunk = rdram.alloc(kOstraChunkBytes, 8);
    rdram.write32(chunk, 0);
    rdram.write32(chunk + 4, previous);
    if (previous) rdram.write32(previous, chunk);
    if (!head) head = chunk;
    size_t n = bytes.size() - done < 256 ? bytes.size() - done : 256;
    rdram.writeBytes(chunk + 8, bytes.data() + done, n);
    done += n;
    previous = chunk;
  } while (done < bytes.size());
  return head;
}

}  // namespace dlist
