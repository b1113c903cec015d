// Writer of ostra display lists: chains of 264-byte chunks (a link word to the
// next chunk, the previous chunk's address, then 32 command slots). A chunk
// that fills up links to a freshly allocated one, so a walk that runs past
// its 32nd slot continues there.
#pragma once
#include <cstdint>
#include <vector>

#include "dlist_commands.h"

namespace dlist {

constexpr uint32_t kOstraChunkBytes = 264;
constexpr uint32_t kOstraChunkSlots = 32;

class OstraChain {
 public:
  explicit OstraChain(Rdram& rdram);

  // Address of the first chunk: what a task, call or branch names.
  uint32_t head() const { return chunks_.front(); }
  const std::vector<uint32_t>& chunks() const { return chunks_; }

  // Appends one command; a full chunk links to a new one first.
  OstraChain& add(const Command& command);
  // Appends commands that must stay in one chunk (a triangle and its slots):
  // when they do not fit, the chunk ends with an explicit next-chunk command.
  OstraChain& addGroup(const Commands& commands);
  OstraChain& call(const OstraChain& sub) { return add(ostra::call(sub.head())); }
  OstraChain& branch(const OstraChain& target) { return add(ostra::branch(target.head())); }
  // Ends this chunk with 0xB5; later commands go to its linked successor.
  OstraChain& nextChunk();
  OstraChain& end() { return add(ostra::endDl()); }
  uint32_t slotsLeft() const { return kOstraChunkSlots - slot_; }

 private:
  void linkNewChunk();
  Rdram& rdram_;
  std::vector<uint32_t> chunks_;
  uint32_t slot_ = 0;
};

// Writes bytes as given into the command slots of a new chunk chain,
// 256 bytes per chunk, for a data stream that DMEM loads read from. Returns
// the head chunk; start the stream with ostra::streamStart(head).
uint32_t writeOstraStream(Rdram& rdram, const std::vector<uint8_t>& bytes);

}  // namespace dlist
