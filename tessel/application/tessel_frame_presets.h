// The presets' share of sealing a frame: every game call gets its extra
// shading parameters, the defaults overridden by the material presets that
// its draw-call presets select, and the frame gets the lights of its light
// presets.
#pragma once

namespace Tessel {

class State;
class Workload;
class TextureCache;

// Runs once the frame's tiles are hashed (the draw keys are built from those
// hashes). In pair, projection and call order, appends each game call's extra
// parameters to the draw data and sets its interpolation switch from its
// materials; appends to the workload's point lights every enabled light of
// every enabled light preset, then each enabled light of a matched
// material's light preset, placed at the draw and tinted by its colours; and,
// while the state's sun-light switch is on, gives each perspective
// projection the sun estimated from its RSP lights.
void applyFramePresets(State& state, Workload& workload, const TextureCache* textureCache);

}  // namespace Tessel
