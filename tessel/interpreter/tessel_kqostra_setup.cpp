// The dialect's command table: the F3D table with the ostra commands on top.
#include "tessel_gbi_f3d.h"
#include "tessel_gbi_kqostra.h"

namespace Tessel {
namespace GBI_KQOSTRA {

void setup(GBI* gbi) {
  // The F3D table has to come first, because the assignments below replace some of its entries;
  // run afterwards, it would overwrite them. Opcodes not listed here keep their F3D entry.
  GBI_F3D::setup(gbi);
  chainReset(gbi);
  // Smooth shading and front culling sit in bits 30 and 31, the two that kGeometryBits masks out;
  // the value for both cullings is front and back combined.
  gbi->constants[uint32_t(F3DENUM::G_SHADING_SMOOTH)] = 0x40000000;
  gbi->constants[uint32_t(F3DENUM::G_CULL_FRONT)] = 0x80000000;
  gbi->constants[uint32_t(F3DENUM::G_CULL_BACK)] = 0x2000;
  gbi->constants[uint32_t(F3DENUM::G_CULL_BOTH)] = 0x80002000;
  GBIFunction* h = gbi->handlers;
  h[0x01] = moveMem;
  h[0x02] = setDListAddr;
  h[0x03] = noOp;
  h[0x04] = noOp;
  h[0x05] = geometryGen;
  h[0x06] = runDl;
  h[0x07] = branchDl;
  h[0xB4] = tri2;
  h[0xB5] = jumpDl;
  h[0xB6] = clearGeometryMode;
  h[0xB7] = setGeometryMode;
  h[0xB8] = endDl;
  h[0xB9] = setOtherModeL;
  h[0xBA] = setOtherModeH;
  h[0xBB] = texture;
  h[0xBC] = moveWord;
  h[0xBD] = noOp;
  h[0xBE] = ostraBE;
  h[0xBF] = tri1;
  h[0xE4] = texRect;
  h[0xE5] = texRectFlip;
}

}  // namespace GBI_KQOSTRA
}  // namespace Tessel
