/*
 * Closes the current framebuffer pair of a workload. Pending operations and discards move into the
 * pair, its drawn rectangle selects a colour and, if depth was used, a depth framebuffer from the
 * manager, and the bytes written enter the RAM bookkeeping under one shared timestamp. A changed
 * format marks the pair for synchronisation, which reaches the TMEM regions after the writes are
 * recorded. A pair that drew no colour skips this but still counts as submitted.
 */
#include <algorithm>

#include "tessel_rdp.h"
#include "tessel_state.h"

namespace Tessel {

void State::flushFramebufferOperations(FramebufferPair& pair) {
  pair.startFbOperations.insert(pair.startFbOperations.end(), pendingFramebufferOperations.begin(),
                                pendingFramebufferOperations.end());
  pair.discards.insert(pair.discards.end(), pendingDiscards.begin(), pendingDiscards.end());
  pendingFramebufferOperations.clear();
  pendingDiscards.clear();
}

// The RAM bookkeeping of a framebuffer a pair wrote: rows x width bytes.
static void accountWrite(FramebufferManager& fbm, Framebuffer& fb, uint32_t writtenWidth, uint64_t timestamp,
                         uint8_t fmt) {
  uint32_t bytes = fb.imageRowBytes(writtenWidth) * fb.height;
  // Stops at 0 because the arithmetic is unsigned: 100 changed bytes less 300 written would wrap
  // to a huge value.
  fb.changedBytes = fb.changedBytes > bytes ? fb.changedBytes - bytes : 0;
  fb.RAMBytes = std::max(fb.RAMBytes, bytes);
  fb.lastWriteTimestamp = timestamp;
  fb.lastWriteFmt = fmt;
  fbm.changeRAM(fb, fb.addressStart, fb.addressStart + bytes);
}

void State::submitFramebufferPair(FramebufferPair::FlushReason reason) {
  Workload& w = currentWorkload();
  // With every pair already submitted there is nothing to close, so a repeated call has no effect.
  if (w.fbPairSubmitted >= w.fbPairCount) return;
  uint32_t index = w.currentFramebufferPairIndex();
  FramebufferPair& pair = w.fbPairs[index];
  pair.flushReason = reason;
  flushFramebufferOperations(pair);

  if (!pair.drawColorRect.isEmpty()) {
    int32_t bottom = pair.drawColorRect.bottom(true);
    uint32_t h = bottom > 0 ? uint32_t(bottom) : 0;
    // From two rows on, the write counts as full image rows; a single row ends at the rectangle's
    // right edge, held between 0 and the image width. With width 320 and right edge 100, one row
    // gives 100 pixels and two rows give 320.
    auto writtenWidth = [&](const FixedRect& r) {
      if (h >= 2) return uint32_t(pair.colorImage.width);
      int32_t right = r.right(true);
      return std::min(right > 0 ? uint32_t(right) : 0u, uint32_t(pair.colorImage.width));
    };
    uint32_t colourWidth = writtenWidth(pair.drawColorRect);
    Framebuffer& colour = framebufferManager.get(pair.colorImage.address, pair.colorImage.siz, pair.colorImage.width, h);
    // The change flags must be read before clearChanged() drops them.
    pair.colorImage.formatChanged = colour.widthChanged || colour.sizeChanged || colour.overlapChanged;
    colour.clearChanged();
    colour.addDitherPatterns(pair.ditherPatterns);

    Framebuffer* depth = nullptr;
    uint32_t depthWidth = 0;
    if (pair.depthRead || pair.depthWrite) {
      depthWidth = pair.drawDepthRect.isNull() ? 0 : writtenWidth(pair.drawDepthRect);
      depth = &framebufferManager.get(pair.depthImage.address, 2, pair.colorImage.width, h);
      pair.depthImage.formatChanged = depth->widthChanged || depth->sizeChanged || depth->overlapChanged;
      depth->clearChanged();
      if (index > 0) {
        FramebufferPair& previous = w.fbPairs[index - 1];
        if (previous.fillOnly && previous.colorImage.address == pair.depthImage.address && previous.colorImage.siz == 2)
          previous.flags |= 1;
      }
    }
    if (pair.colorImage.formatChanged || pair.depthImage.formatChanged) pair.syncRequired = true;

    uint64_t timestamp = framebufferManager.nextWriteTimestamp();
    accountWrite(framebufferManager, colour, colourWidth, timestamp, pair.colorImage.fmt);
    if (pair.depthWrite && depth && depthWidth != 0) {
      accountWrite(framebufferManager, *depth, depthWidth, timestamp, 5);
    }
    if (pair.syncRequired) framebufferManager.synchronizeRegionsTMEM();
  }

  pair.displayListAddress = displayListAddress;
  pair.displayListCounter = displayListCounter;
  rdp_->colorImageChanged = true;
  rdp_->depthImageChanged = true;
  w.fbPairSubmitted++;
}

}  // namespace Tessel
