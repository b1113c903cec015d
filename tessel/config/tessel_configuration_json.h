// The file form of the user configuration: one JSON object whose key
// "configuration" holds the settings, keys sorted, enumerations as strings.
#pragma once

#include <iosfwd>

#include <nlohmann/json_fwd.hpp>

#include "tessel_user_configuration.h"

namespace Tessel {

// The conversions nlohmann-json finds for the type. from_json takes every
// missing key from a default configuration (not from the previous value) and
// does not clamp; an enumeration string it does not know, or a value that is
// not a string, reads as the first value of that enumeration.
void to_json(nlohmann::json& j, const UserConfiguration& configuration);
void from_json(const nlohmann::json& j, UserConfiguration& configuration);

class ConfigurationJSON {
 public:
  // Writes the file text (4-space indent, one final newline); true unless the
  // stream went bad.
  static bool write(const UserConfiguration& configuration, std::ostream& stream);
  // Replaces every field from the stream. Any error prints one
  // "JSON parsing error: " line on standard error, leaves the defaults and
  // returns false; otherwise true unless the stream went bad. The caller
  // validates the result.
  static bool read(UserConfiguration& configuration, std::istream& stream);
};

}  // namespace Tessel
