// Sound streams: long recordings (the game's speech) that are not held in
// RAM. Each of the two stream slots decodes its recording on the fly into a
// ring buffer of 16-bit samples, and an ordinary hardware voice, reserved
// from the voice allocation, plays that ring as a looping PCM sample and
// reports how far it has played. Compressed data comes from the cartridge
// through a small DMA queue that rides on the hardware layer's DMA list.
#pragma once
#include <cstdint>

// Guest cells of the stream layer.
enum : uint32_t {
  STREAM_ACTIVE = 0x400475E0u,            // u8 `zyt_strm_active`: the layer is running
  STREAM_TABLE_ALLOCATED = 0x400475E1u,   // u8 `zyt_strm_seek_alloc`: the entry array is ours to free
  STREAM_NEXT_ID = 0x400683F0u,           // u32 `zyt_strm_next_id`
  STREAM_TABLE_SOURCE = 0x400683F4u,      // u32 `zyt_strm_dir_rom`: where the table came from
  STREAM_DATA_BASE = 0x400683F8u,         // u32 `seek_payload_base_w`
  STREAM_TABLE_ENTRIES = 0x400683FCu,     // u32 `seek_entry_tbl_pp`: u32 entries
  STREAM_TABLE_COUNT = 0x40068400u,       // u32 `seek_entry_count_w`
  STREAM_FIXED_BUFFERS = 0x40068408u,     // u32 x2 `zyt_strm_prealloc`
  STREAM_FLAGS = 0x40068410u,             // u32 `pb_disp_flag_w`: the flags of streamInit
  STREAM_LOCK = 0x40068414u,              // u32 `task_dispatch_mutex_handle`: a one-slot queue

  STREAM_VOICES = 0x40065CA0u,            // `zyt_strm_voices`: one 24-byte entry per hardware voice
  STREAM_SLOTS = 0x40065FA0u,             // `zyt_strm_slots`: SpeechStreamSlot x2
  STREAM_SLOT_BYTES = 4648u,
  STREAM_SLOT_COUNT = 2u,

  // Stream DMA queue.
  STREAM_DMA_DESCS = 0x40068430u,         // `stream_dma_desc_entries`: 12-byte descriptors
  STREAM_DMA_COUNT = 0x40068420u,         // u8 `stream_dma_pending_desc_index`
  STREAM_DMA_QUEUED = 0x40068460u,        // u32 `stream_dma_descriptors_flush_flag`: the last flush queued transfers
  STREAM_DMA_QUEUE = 0x40068470u,         // `zyt_strm_dma_msgq`: one message
  STREAM_DMA_MAX_DESCS = 4u,
  STREAM_DMA_DESC_BYTES = 12u,

  // Cells placed by this layer in its own block of the sound system's data.
  STREAM_DMA_QUEUE_BUF = 0x400646A4u,     // u32 `zyt_strm_dma_msgq_buf`
  STREAM_SAMPLE_INFO = 0x400646B0u,       // 28 bytes: the sample info a stream voice starts from
  STREAM_VOICE_BYTES = 24u,
  STREAM_VOICE_COUNT = 32u,               // one entry per hardware voice
};

// The stream layer's part of a SpeechStreamSlot (offsets 0-4575 are the
// speech decoder's).
constexpr uint32_t SS_QUEUE = 4576;         // OSMesgQueue (24 bytes) + 2 messages
constexpr uint32_t SS_QUEUE_BUF = 4600;
constexpr uint32_t SS_VOLUME = 4608;        // u8
constexpr uint32_t SS_PAN = 4609;           // u8
constexpr uint32_t SS_SURROUND = 4610;      // u8
constexpr uint32_t SS_PRIORITY = 4611;      // u8 voice priority
constexpr uint32_t SS_RATE = 4612;          // f32 Hz
constexpr uint32_t SS_VOICE = 4616;         // i32 hardware voice, -1 when none
constexpr uint32_t SS_BUFFER = 4620;        // u32 ring buffer
constexpr uint32_t SS_LENGTH = 4624;        // i32 ring length in samples
constexpr uint32_t SS_STATE = 4628;         // u8 StreamSlotState
constexpr uint32_t SS_COUNTDOWN = 4629;     // u8 stop countdown
constexpr uint32_t SS_SEND = 4630;          // u8
constexpr uint32_t SS_STUDIO = 4631;        // u8
constexpr uint32_t SS_PLAYED = 4632;        // u32 samples played
constexpr uint32_t SS_SECONDS = 4636;       // f32 length of the recording in seconds
constexpr uint32_t SS_ID = 4640;            // i32 public id

enum : uint8_t { SS_FREE = 0, SS_STARTING = 1, SS_PLAYING = 2, SS_STOPPING = 3 };

// Hardware stream voice entry (24 bytes).
constexpr uint32_t STV_ACTIVE = 0;     // u8: 1 plays a stream
constexpr uint32_t STV_CALLBACK = 4;   // u32 update callback
constexpr uint32_t STV_BUFFER = 8;     // u32 ring buffer
constexpr uint32_t STV_LENGTH = 12;    // u32 ring length in samples
constexpr uint32_t STV_LAST = 16;      // u32 last reported position
constexpr uint32_t STV_USER = 20;      // u32 user value (the slot index)

// Stream table entry: offset from the data base and the rate flag.
enum : uint32_t { STREAM_ENTRY_OFFSET_MASK = 0x00FFFFFFu, STREAM_ENTRY_FLAG_SHIFT = 24 };
// streamInit flags.
enum : uint32_t { STREAM_FLAG_FIXED_BUFFERS = 1u };

extern "C" {
/** Starts the layer: empty table and slots, the stream lock, the mixer
 * update's pre-update callback; with flag bit 0 two fixed ring buffers. */
void streamInit(uint32_t flags);
/** Stops every stream, waits until both slots are free, then gives back
 * what streamInit and streamSetTable took. */
void streamExit(void);
/** Waits, letting other guest threads run, until both slots are free. */
void _streamWaitAllIdle(void);
/** Names the recordings: `table` is a u32 count and its u32 entries, used in
 * place when it lies in KSEG0, else fetched (big-endian) from the cartridge.
 * 1, or 0 when the layer is inactive. */
uint32_t streamSetTable(uint32_t table, uint32_t data_base);

/** Starts recording `track`; rate 0 takes the entry's flag (16000 or 8000
 * Hz). The public id, or -1 when no slot, entry or buffer is available. */
int32_t sndStreamAlloc(uint32_t track, uint32_t rate, uint32_t priority, uint32_t volume, uint32_t pan,
                       uint32_t surround_pan, uint32_t send, uint32_t studio);
/** Stops stream `id`; -1 and unknown ids are ignored. */
void sndStreamFree(int32_t id);
/** Sets the mix of stream `id` (the send is passed to the voice only). */
void sndStreamMixParameter(int32_t id, uint32_t volume, uint32_t pan, uint32_t surround_pan, uint32_t send);
/** The play position of stream `id` in seconds (0 unless playing); the
 * recording's length in seconds is written to the f32 at `out_length`. */
float sndStreamGetPos(int32_t id, uint32_t out_length);
/** 1 while the slot of `id` is not free (a stopping stream counts), else 0. */
uint32_t sndStreamCheck(int32_t id);

/** The mixer update's pre-update callback: pumps the decoders and moves the
 * slots through their states. */
void streamHandle(void);
/** Slot 0 or 1 whose state is non-zero and whose id is `id`, else -1. */
int32_t _FindStream_n64(int32_t id);
/** Gives slot `slot` the next id not held by the other slot (never -1). */
int32_t GeneratePublicID(uint32_t slot);
/** Swaps the byte order of `count` 32-bit words at `array`. */
void _kq_be32_array_swap(uint32_t array, uint32_t count);
/** A hardware stream voice's report: samples consumed in one or two parts. */
uint32_t streamUpdateCallback(uint32_t first, uint32_t first_count, uint32_t second, uint32_t second_count,
                              uint32_t slot);
/** The decoder's fetch: queues the transfer and answers `reply_queue` at once. */
void streamDmaCallback(uint32_t source, uint32_t destination, uint32_t length, uint32_t reply_queue);

/** Hardware streams: reserves a voice with `priority` and plays the ring as a
 * looping 16-bit PCM sample. The voice, or -1. */
int32_t hwStreamAlloc(uint32_t priority, uint32_t buffer, uint32_t length, uint32_t rate, uint32_t volume, uint32_t pan,
                      uint32_t surround_pan, uint32_t send, uint32_t callback, uint32_t user);
int32_t hwStreamAllocStudio(uint32_t priority, uint32_t buffer, uint32_t length, uint32_t rate, uint32_t volume,
                            uint32_t pan, uint32_t surround_pan, uint32_t send, uint32_t studio, uint32_t callback,
                            uint32_t user);
/** Releases a stream voice back to the voice allocation. */
void hwStreamUnblockVoice(int32_t voice);
/** Sets a stream voice's volumes (each byte scaled to 16.16). */
void SetHWMix(int32_t voice, uint32_t volume, uint32_t pan, uint32_t surround_pan, uint32_t send);
/** End of every mixer update: reports each stream voice's progress. */
void hwStreamUpdate(void);
/** Before the audio task: copies each ring's first four samples past its end. */
void hwStreamFlushVoices(void);
/** Marks every stream voice entry unused (sndInit). */
void hwStreamClearVoices(void);
/** Bytes of a ring of `length` samples: two per sample plus four guard samples. */
uint32_t hwStreamGetBufSize(uint32_t length);

/** Stream DMA: queues a cartridge transfer for the next update's DMA list
 * and waits for it; a fifth request while four are queued is dropped. */
void zyt_strm_dma(uint32_t destination, uint32_t source, uint32_t length);
/** The same without waiting. */
void stream_dma_enqueue_no_wait(uint32_t destination, uint32_t source, uint32_t length);
/** Creates the DMA reply queue and installs the flush as post-update callback. */
void stream_dma_queue_lazy_init(void);
/** Post-update callback: answers the transfers of the previous update and
 * moves the queued ones into the hardware layer's DMA list. */
void stream_dma_descriptors_flush_to_rt(void);
/** Removes the post-update callback. */
void zyt_strm_shutdown_dma(void);
}

/** The ring length in samples for a rate: rate x 8 / 30, rounded up to 160. */
uint32_t stream_ring_length(float rate);
/** The guest address of hardware stream voice entry `voice`, 0 when none. */
uint32_t stream_voice_entry(uint32_t voice);
/** The table entry of `track`; false when the table has none. */
bool stream_table_entry(uint32_t track, uint32_t* entry);
