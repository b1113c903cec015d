// The RSP DMA save-state blob: the snapshots (type, ucode, ucode_data), their
// count, the read, write and refusal counts and the pending charge.
#include <cstring>

#include "pc_spdma.h"
#include "pc_spdma_dma.h"

namespace {

struct Blob {
  PcSpTaskSnapshot snap[PC_SPDMA_SNAPSHOTS];
  uint32_t snap_n, rd, wr, refused;
  uint64_t pending_charge;
};
static_assert(sizeof(Blob) == PC_SPDMA_BLOB_BYTES);

}  // namespace

int pc_spdma_state_rw(int write, void* buf, uint32_t* size) {
  if (!buf) {
    if (size) *size = PC_SPDMA_BLOB_BYTES;
    return 0;
  }
  if (!size || *size < PC_SPDMA_BLOB_BYTES) return -1;
  PcSpdmaState& st = pc_spdma_state();
  std::lock_guard<std::mutex> hold(st.lock);
  Blob b;
  if (write) {
    std::memcpy(b.snap, st.snap, sizeof b.snap);
    b.snap_n = st.snap_n;
    b.rd = st.rd;
    b.wr = st.wr;
    b.refused = st.refused;
    b.pending_charge = st.pending_charge.load();
    std::memcpy(buf, &b, sizeof b);
  } else {
    std::memcpy(&b, buf, sizeof b);
    std::memcpy(st.snap, b.snap, sizeof b.snap);
    st.snap_n = b.snap_n > PC_SPDMA_SNAPSHOTS ? PC_SPDMA_SNAPSHOTS : b.snap_n;
    st.rd = b.rd;
    st.wr = b.wr;
    st.refused = b.refused;
    st.pending_charge.store(b.pending_charge);
  }
  *size = PC_SPDMA_BLOB_BYTES;
  return 0;
}
