// The cursors of a four-slot ring between one producer thread and one
// consumer thread, and a waitable counter of finished ids. The workload and
// present queues are both built on them.
//
// A slot is free (from the write cursor up to the barrier), queued (between
// the thread cursor and the write cursor) or taken (between the barrier and
// the thread cursor: in use by the consumer until it releases it). Every wait
// ends as soon as the ring is stopped; the stop flag is changed under the
// ring's mutex, so a stop can never slip in between a waiter's check and its
// sleep.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Tessel {

class FrameRing {
 public:
  static constexpr uint32_t kSlots = 4;

  // `barrier`: the first slot the producer may not advance into.
  explicit FrameRing(uint32_t barrier);

  // Producer side.
  uint32_t writeCursor() const { return writeCursor_; }
  uint32_t previousWriteCursor() const { return (writeCursor_ + kSlots - 1) % kSlots; }
  // Publishes the slot at the write cursor and moves to the next one, waiting
  // while that one is still held by the consumer. False (nothing published)
  // when the ring stopped.
  bool advance();
  // Has the consumer take the last published slot again.
  void repeatLast();

  // Consumer side.
  // Waits for a queued slot and takes it; false when the ring stopped.
  // `newer` tells whether another slot is already queued behind it.
  bool take(uint32_t& slot, bool& newer);
  // Whether a slot is queued that the consumer has not taken.
  bool hasQueued();
  // Frees the oldest taken slot.
  void release();

  // Ends every wait, now and later.
  void stop();
  bool stopped();
  // Back to the construction state; only while no thread uses the ring.
  void reset(uint32_t barrier);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t threadCursor_ = 0;
  uint32_t writeCursor_ = 0;
  uint32_t barrierCursor_ = 0;
  bool stopped_ = false;
};

// The id of the last finished item, with waits for an id to be reached.
class IdCounter {
 public:
  uint64_t get();
  // Stores a new id and wakes the waiters.
  void publish(uint64_t id);
  // Waits until the id reaches `id` or the counter is stopped; true when it
  // was reached.
  bool waitFor(uint64_t id);
  void stop();
  void reset();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t id_ = 0;
  bool stopped_ = false;
};

}  // namespace Tessel
