// Sector portal visibility for the level's sector selection: the queue of at
// most 64 sectors waiting to be expanded (slots, the choice of the next one,
// and the ordering constraints between them), the scan of a sector's portals
// (adjoins) that feeds those constraints, and the projection of a portal
// polygon into a screen rectangle.
#pragma once
#include <cstdint>

enum : uint32_t {
  SQ_SLOT_MASK = 0x40070560u,   // u64: slots in use
  SQ_ENTRIES = 0x40049B40u,     // u32 queue entries: slot in bits 0-5, sector in bits 16-27
  SQ_DISTANCE = 0x40049C40u,    // f32 per slot
  SQ_WAIT = 0x40049D40u,        // u64 per slot: bit t = waits for slot t
  SQ_LINK = 0x40049F40u,        // u64 per slot: bit t = joined by a portal
  SQ_PORTALS = 0x4004A140u,     // u64 per slot: open, drawable adjoins
  SQ_SLOTS = 64,
  SQ_CAMERA_SLOT = 64,          // the camera's sector is expanded without a slot

  CAM_POSITION_PTR = 0x4004D070u,  // `motion_cull_ctx_pp`: address of three f32
  CAM_COT_HALF_FOV = 0x4004D058u,  // `g_cam_proj_cot_half_fov`
  CAM_ASPECT_SCALE = 0x4004D1B8u,  // `g_cam_proj_aspect_scale`

  // Geometry context fields.
  GEO_VERTICES = 4,
  GEO_NORMALS = 8,
  GEO_ADJOIN_RECORDS = 20,
  GEO_ADJOIN_WORDS = 24,
  GEO_PLANE_CACHE = 28,

  ADJ_SKIP = 1u << 28,
  ADJ_REVERSED = 1u << 30,
  ADJ_LAST = 1u << 31,
};

extern "C" {
// Open portals of the camera's sector (the tables have no slot for it).
extern uint64_t g_sector_camera_portal_bits;

uint32_t sector_queue_slot_alloc(void);
uint32_t sector_queue_slot_remove(uint32_t slot);
uint32_t sector_queue_best_slot_pick(int32_t entries);
void sector_portal_chain_build(uint32_t ctx, uint32_t first, uint32_t row, uint32_t entry);
uint64_t sector_queue_distance_relax(uint32_t sector, uint32_t entry, uint32_t open);
void sector_queue_link_propagate(uint32_t sector, uint32_t entries, uint32_t slot);
// 1 when the portal polygon of `record` is on screen; `out` = min x, max x, min y, max y.
int32_t sector_portal_in_frustum(uint32_t vertices, const float* view, uint32_t record, float out[4]);
}
