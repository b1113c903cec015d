/*
 * Implements the blocking hand-over of ring slots and finished ids between threads. The producer
 * publishes with advance, the consumer picks a slot up with take and later gives it back with
 * release, which lets a waiting producer continue. Each wait rechecks its condition under the
 * mutex.
 */
#include "tessel_frame_ring.h"

namespace Tessel {

FrameRing::FrameRing(uint32_t barrier) : barrierCursor_(barrier % kSlots) {}

bool FrameRing::advance() {
  // Only the producer writes the write cursor, so it is read before locking.
  const uint32_t next = (writeCursor_ + 1) % kSlots;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // With the barrier at 3 and the write cursor at 0, two advances succeed; the third would enter
    // slot 3 and waits for a release.
    changed_.wait(lock, [&] { return next != barrierCursor_ || stopped_; });
    if (stopped_) return false;
    writeCursor_ = next;
  }
  changed_.notify_all();
  return true;
}

void FrameRing::repeatLast() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stepping the cursor back makes the slot look queued again; any slots still queued before it
    // are skipped.
    threadCursor_ = previousWriteCursor();
  }
  changed_.notify_all();
}

bool FrameRing::take(uint32_t& slot, bool& newer) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return threadCursor_ != writeCursor_ || stopped_; });
  // Stopping takes precedence, so slots still queued are not handed out.
  if (stopped_) return false;
  slot = threadCursor_;
  threadCursor_ = (threadCursor_ + 1) % kSlots;
  newer = threadCursor_ != writeCursor_;
  return true;
}

bool FrameRing::hasQueued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return threadCursor_ != writeCursor_;
}

void FrameRing::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    barrierCursor_ = (barrierCursor_ + 1) % kSlots;
  }
  changed_.notify_all();
}

void FrameRing::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool FrameRing::stopped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

void FrameRing::reset(uint32_t barrier) {
  std::lock_guard<std::mutex> lock(mutex_);
  threadCursor_ = writeCursor_ = 0;
  barrierCursor_ = barrier % kSlots;
  stopped_ = false;
}

uint64_t IdCounter::get() {
  std::lock_guard<std::mutex> lock(mutex_);
  return id_;
}

void IdCounter::publish(uint64_t id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id_ = id;
  }
  changed_.notify_all();
}

bool IdCounter::waitFor(uint64_t id) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return id_ >= id || stopped_; });
  // Tests the id, not the stop flag, so an id already reached still counts after a stop.
  return id_ >= id;
}

void IdCounter::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void IdCounter::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  id_ = 0;
}

}  // namespace Tessel
