// The stream DMA queue: cartridge transfers the stream layer asks for ride on
// the hardware layer's DMA list of the next mixer update, and their done
// message is posted by the update after that, once the list has run.
#include "hw_caches.h"
#include "hw_cells.h"
#include "hw_crit.h"
#include "pc_hle_os_mesg.h"
#include "pc_hle_thread.h"
#include "stream_guest.h"

using namespace streammem;

namespace {

// Queues one transfer; false when four are already waiting.
bool enqueue(uint32_t destination, uint32_t source, uint32_t length) {
  hwDisableIrq();
  stream_dma_queue_lazy_init();
  const uint32_t count = u8(STREAM_DMA_COUNT);
  const bool queued = count < STREAM_DMA_MAX_DESCS;
  if (queued) {
    const uint32_t d = STREAM_DMA_DESCS + count * STREAM_DMA_DESC_BYTES;
    put(d, destination);
    put(d + 4, source);
    put(d + 8, (length + 15) & ~15u);
    put<uint8_t>(STREAM_DMA_COUNT, uint8_t(count + 1));
  }
  hwEnableIrq();
  return queued;
}

}  // namespace

extern "C" {

void stream_dma_queue_lazy_init(void) {
  // Installed while the mixer update's post-update callback is ours (a
  // restart of the mixer update clears it).
  if (u32(HW_POST_UPDATE_CB) == word_of(&stream_dma_descriptors_flush_to_rt)) return;
  osCreateMesgQueue(STREAM_DMA_QUEUE, STREAM_DMA_QUEUE_BUF, 1);
  put<uint8_t>(STREAM_DMA_COUNT, 0);
  put<uint32_t>(STREAM_DMA_QUEUED, 0);
  put(HW_POST_UPDATE_CB, word_of(&stream_dma_descriptors_flush_to_rt));
}

void zyt_strm_dma(uint32_t destination, uint32_t source, uint32_t length) {
  if (!enqueue(destination, source, length)) return;
  osRecvMesg(STREAM_DMA_QUEUE, STREAM_DMA_QUEUE_BUF, PC_OS_MESG_BLOCK);
  os_thread_yield();
}

void stream_dma_enqueue_no_wait(uint32_t destination, uint32_t source, uint32_t length) {
  enqueue(destination, source, length);
}

void stream_dma_descriptors_flush_to_rt(void) {
  // What the previous update queued ran in its DMA list.
  if (u32(STREAM_DMA_QUEUED)) osSendMesg(STREAM_DMA_QUEUE, 0, PC_OS_MESG_NOBLOCK);
  const uint32_t count = u8(STREAM_DMA_COUNT);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t d = STREAM_DMA_DESCS + i * STREAM_DMA_DESC_BYTES;
    hw_queue_dma(u32(d + 8), u32(d + 4), u32(d));
  }
  put<uint8_t>(STREAM_DMA_COUNT, 0);
  put<uint32_t>(STREAM_DMA_QUEUED, count ? 1 : 0);
}

void streamDmaCallback(uint32_t source, uint32_t destination, uint32_t length, uint32_t reply_queue) {
  stream_dma_enqueue_no_wait(destination, source, length);
  osSendMesg(reply_queue, 0, PC_OS_MESG_BLOCK);
}

void zyt_strm_shutdown_dma(void) {
  put<uint32_t>(HW_POST_UPDATE_CB, 0);
}
}
