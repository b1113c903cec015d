// Framebuffers the game's CPU wrote into RDRAM become RAM-write operations:
// each one's RAM bytes are compared on the GPU with the framebuffer's native
// copy, the pixels that differ go into a pooled change, and a RAM-write
// operation names that change for whoever records it into the framebuffer's
// render target. A framebuffer whose RAM is known to hold no picture of its
// current width or pixel size (stale RAM) only takes the new hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "tessel_framebuffer_changes.h"
#include "tessel_framebuffer_copies.h"
#include "tessel_framebuffer_manager.h"
#include "tessel_framebuffer_operation.h"
#include "tessel_rdram_view.h"
#include "tessel_render_worker.h"
#include "tessel_shader_library.h"

namespace Tessel {

// The GPU side (native copy) of a tracked framebuffer.
using NativeCopiesLookup = std::function<FramebufferCopies&(const Framebuffer&)>;

// A RAM-write operation: the change with `changeId`, read for `rows` rows of
// the image, goes into the render target of the framebuffer at `address`.
FramebufferOperation makeRAMWrite(uint32_t address, uint64_t changeId, uint32_t rows);

// Turns `count` framebuffers into RAM-write operations (appended to the
// emptied `operations`), recording the comparisons on the worker's open
// list. With `canDiscard`, a framebuffer whose changed bytes reach a quarter
// of its RAM bytes goes to `discards` instead: the game redrew it with the
// CPU. RAM outside RDRAM reads as zeros.
void uploadRAM(RenderWorker* worker, Framebuffer* const* framebuffers, size_t count, FramebufferChangePool& changes,
               const RDRAMView& rdram, bool canDiscard, std::vector<FramebufferOperation>& operations,
               std::vector<uint32_t>& discards, const ShaderLibrary* shaderLibrary,
               const NativeCopiesLookup& nativeCopies);

}  // namespace Tessel
