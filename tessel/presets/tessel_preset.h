// The shared shape of every preset kind: the enabled flag and a library of
// presets of one kind, kept by unique name in byte-wise name order.
#pragma once

#include <map>
#include <string>

namespace Tessel {

struct PresetBase {
  virtual ~PresetBase() = default;
  // Whether the preset takes part in matching; every preset starts enabled.
  bool enabled = true;
};

template <typename T>
struct PresetLibrary {
  // Names are never empty; std::string's ordering is byte-wise.
  std::map<std::string, T> presetMap;
};

}  // namespace Tessel
