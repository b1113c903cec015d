// The RAM caches in front of sample data on the cartridge, and the list of
// DMA transfers they collect during one mixer update: a block cache for
// ADPCM coefficient books and a stream cache for sample frames.
#pragma once
#include <cstdint>

enum : uint32_t {
  HW_BLOCK_BYTES = 256,
  HW_BLOCK_ENTRY_BYTES = 20,
  HW_STREAM_BLOCK_BYTES = 1536,
  HW_STREAM_ENTRY_BYTES = 24,
  HW_DMA_ENTRY_BYTES = 12,
};

// Block cache entry fields.
enum : uint32_t { HWB_NEXT = 0, HWB_PREV = 4, HWB_RAM = 8, HWB_KEY = 12, HWB_AGE = 16 };
// Stream cache entry fields.
enum : uint32_t { HWS_NEXT = 0, HWS_PREV = 4, HWS_SOURCE = 8, HWS_KEY = 12, HWS_FILL = 16, HWS_RAM = 20 };

extern "C" {
// Allocates the DMA list, the reply queue and both caches for `voices` voices.
void hwInitCaches(uint32_t voices, uint32_t rate, uint32_t cache_mode);
void hwInitSampleCache(uint32_t entries);
void hwInitStreamCache(uint32_t entries);
void hwFreeSampleCache(void);
void hwFreeStreamCache(void);
// The RAM address of a cached 256-byte copy of `source`, queueing its
// transfer when it is not cached; 0 when every block is in use this update.
uint32_t hwAllocSampleBlock(uint32_t source);
// Ages the block cache: a block unused for two updates can be taken.
void hwTickSampleCache(void);
// Maps the bytes [source, source + length) of the sample `key` onto stream
// cache blocks and writes the (at most two) pieces into the HwSegment at
// `segment`, queueing the transfers of what is not cached yet.
void hwFetchStreamSegments(uint32_t segment, uint32_t source, uint32_t length, uint32_t key);
// An entry to hold a new stream block: a never-used one, else the least
// recently used; it becomes the most recently used. 0 when there is none.
uint32_t hwAllocStreamBlock(void);
// The DMA list: cleared, started through the DMA hook, waited for.
void hwResetDmaQueue(void);
void hwStartSampleDma(void);
void hwWaitRspDone(void);
void hwFreeVoiceTable(void);
}

// Appends one transfer to the DMA list; false (with a line, once) when full.
bool hw_queue_dma(uint32_t length, uint32_t source, uint32_t destination);
