/*
 * Turns a UserConfiguration into JSON text and back. Writing goes through to_json, which uses the
 * enumeration tables for strings. Reading goes through from_json, where readKey looks up one key
 * at a time and either copies the default or calls the readValue overload for the field's type.
 * Errors travel as exceptions up to ConfigurationJSON::read, which catches them and restores the
 * defaults. Values are not brought into their settings' ranges here, so validate() has to follow a
 * read.
 */
#include "tessel_configuration_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace Tessel {

using json = nlohmann::json;
using UC = UserConfiguration;

// Each table's first entry is what an unknown value converts to, both ways.
NLOHMANN_JSON_SERIALIZE_ENUM(UC::GraphicsAPI, {{UC::GraphicsAPI::D3D12, "D3D12"},
                                               {UC::GraphicsAPI::Vulkan, "Vulkan"},
                                               {UC::GraphicsAPI::Metal, "Metal"},
                                               {UC::GraphicsAPI::Automatic, "Automatic"}})
NLOHMANN_JSON_SERIALIZE_ENUM(UC::Resolution, {{UC::Resolution::Original, "Original"},
                                              {UC::Resolution::WindowIntegerScale, "WindowIntegerScale"},
                                              {UC::Resolution::Manual, "Manual"}})
NLOHMANN_JSON_SERIALIZE_ENUM(UC::Antialiasing, {{UC::Antialiasing::None, "None"},
                                                {UC::Antialiasing::MSAA2X, "MSAA2X"},
                                                {UC::Antialiasing::MSAA4X, "MSAA4X"},
                                                {UC::Antialiasing::MSAA8X, "MSAA8X"}})
NLOHMANN_JSON_SERIALIZE_ENUM(UC::Filtering, {{UC::Filtering::Nearest, "Nearest"},
                                             {UC::Filtering::Linear, "Linear"},
                                             {UC::Filtering::AntiAliasedPixelScaling, "AntiAliasedPixelScaling"}})
NLOHMANN_JSON_SERIALIZE_ENUM(UC::AspectRatio, {{UC::AspectRatio::Original, "Original"},
                                               {UC::AspectRatio::Expand, "Expand"},
                                               {UC::AspectRatio::Manual, "Manual"}})
NLOHMANN_JSON_SERIALIZE_ENUM(UC::Upscale2D, {{UC::Upscale2D::Original, "Original"},
                                             {UC::Upscale2D::ScaledOnly, "ScaledOnly"},
                                             {UC::Upscale2D::All, "All"}})
NLOHMANN_JSON_SERIALIZE_ENUM(UC::RefreshRate, {{UC::RefreshRate::Original, "Original"},
                                               {UC::RefreshRate::Display, "Display"},
                                               {UC::RefreshRate::Manual, "Manual"}})
NLOHMANN_JSON_SERIALIZE_ENUM(UC::InternalColorFormat, {{UC::InternalColorFormat::Standard, "Standard"},
                                                       {UC::InternalColorFormat::High, "High"},
                                                       {UC::InternalColorFormat::Automatic, "Automatic"}})
NLOHMANN_JSON_SERIALIZE_ENUM(UC::HardwareResolve, {{UC::HardwareResolve::Disabled, "Disabled"},
                                                   {UC::HardwareResolve::Enabled, "Enabled"},
                                                   {UC::HardwareResolve::Automatic, "Automatic"}})
NLOHMANN_JSON_SERIALIZE_ENUM(UC::PresentWait, {{UC::PresentWait::Disabled, "Disabled"},
                                               {UC::PresentWait::Enabled, "Enabled"},
                                               {UC::PresentWait::Automatic, "Automatic"}})

namespace {

// An integer setting from any JSON number. A fraction is truncated; a value
// beyond the 32-bit range saturates (the conversion would otherwise be
// undefined), and validation then clamps it into the setting's range.
void readValue(const json& j, int32_t& out) {
  // The bounds are 64-bit so that both integer branches compare before narrowing.
  constexpr int64_t Lo = std::numeric_limits<int32_t>::min(), Hi = std::numeric_limits<int32_t>::max();
  // This test has to come first, because is_number_integer() is also true for unsigned values.
  // Fetched as int64_t, 18446744073709551615 would turn into -1 and end up at the low end instead
  // of the high one.
  if (j.is_number_unsigned()) {
    out = int32_t(std::min<uint64_t>(j.get<uint64_t>(), uint64_t(Hi)));
  } else if (j.is_number_integer()) {
    // Parsed text gets here with negative integers: -4294967297 becomes -2147483648.
    out = int32_t(std::clamp<int64_t>(j.get<int64_t>(), Lo, Hi));
  } else {
    // 75.9 becomes 75 and -1.5 becomes -1.
    const double v = std::trunc(j.get<double>());  // throws for anything but a number
    // The limits are compared as doubles before the cast, so 1e300 gives the largest int32_t and
    // never reaches int32_t(v).
    out = v <= double(Lo) ? int32_t(Lo) : v >= double(Hi) ? int32_t(Hi) : int32_t(v);
  }
}

// Whole numbers are accepted too: 64 reads as 64.0.
void readValue(const json& j, double& out) { out = j.get<double>(); }
// Numbers are not converted: 1 in place of true throws a type error, which fails the whole read.
void readValue(const json& j, bool& out) { out = j.get<bool>(); }

// The constraint keeps this overload to enumerations. A field of a type with no overload of its
// own, such as uint32_t, then fails to compile instead of being read without saturation.
template <typename E>
  requires std::is_enum_v<E>
void readValue(const json& j, E& out) {
  // The table lookup does not throw, so a misspelt enumeration string leaves the read successful,
  // unlike a wrong type for a number or a bool.
  out = j.get<E>();
}

// Only an absent key takes the fallback. A key that is present with null goes to readValue, which
// throws for numbers and bools.
template <typename T>
void readKey(const json& j, const char* key, T& field, const T& fallback) {
  const auto it = j.find(key);
  if (it == j.end())
    field = fallback;
  else
    readValue(*it, field);
}

// Uses the error number and wording of the library's own value() on a non-object, for example
// "cannot use value() with array".
[[noreturn]] void throwNotAnObject(const json& j) {
  throw json::type_error::create(306, std::string("cannot use value() with ") + j.type_name(), &j);
}

}  // namespace

// The order of the entries does not matter, since the library's default object type sorts its
// keys. Each key has to be spelled exactly as in from_json, or the setting is lost on the next
// read.
void to_json(json& j, const UserConfiguration& c) {
  j = json{
      {"graphicsAPI", c.graphicsAPI},
      {"resolution", c.resolution},
      {"displayBuffering", c.displayBuffering},
      {"antialiasing", c.antialiasing},
      {"resolutionMultiplier", c.resolutionMultiplier},
      {"downsampleMultiplier", c.downsampleMultiplier},
      {"filtering", c.filtering},
      {"aspectRatio", c.aspectRatio},
      {"aspectTarget", c.aspectTarget},
      {"extAspectRatio", c.extAspectRatio},
      {"extAspectTarget", c.extAspectTarget},
      {"upscale2D", c.upscale2D},
      {"threePointFiltering", c.threePointFiltering},
      {"refreshRate", c.refreshRate},
      {"refreshRateTarget", c.refreshRateTarget},
      {"internalColorFormat", c.internalColorFormat},
      {"hardwareResolve", c.hardwareResolve},
      {"presentWait", c.presentWait},
      {"idleWorkActive", c.idleWorkActive},
      {"developerMode", c.developerMode},
  };
}

// A throw part-way leaves the earlier fields replaced and the later ones untouched, so a direct
// caller has to discard or reset the result, as ConfigurationJSON::read does.
void from_json(const json& j, UserConfiguration& c) {
  // find() on an array or a number just reports the key as absent, so without this check such a
  // value would read as a full set of defaults.
  if (!j.is_object()) throwNotAnObject(j);
  const UserConfiguration d;
  readKey(j, "graphicsAPI", c.graphicsAPI, d.graphicsAPI);
  readKey(j, "resolution", c.resolution, d.resolution);
  readKey(j, "displayBuffering", c.displayBuffering, d.displayBuffering);
  readKey(j, "antialiasing", c.antialiasing, d.antialiasing);
  readKey(j, "resolutionMultiplier", c.resolutionMultiplier, d.resolutionMultiplier);
  readKey(j, "downsampleMultiplier", c.downsampleMultiplier, d.downsampleMultiplier);
  readKey(j, "filtering", c.filtering, d.filtering);
  readKey(j, "aspectRatio", c.aspectRatio, d.aspectRatio);
  readKey(j, "aspectTarget", c.aspectTarget, d.aspectTarget);
  readKey(j, "extAspectRatio", c.extAspectRatio, d.extAspectRatio);
  readKey(j, "extAspectTarget", c.extAspectTarget, d.extAspectTarget);
  readKey(j, "upscale2D", c.upscale2D, d.upscale2D);
  readKey(j, "threePointFiltering", c.threePointFiltering, d.threePointFiltering);
  readKey(j, "refreshRate", c.refreshRate, d.refreshRate);
  readKey(j, "refreshRateTarget", c.refreshRateTarget, d.refreshRateTarget);
  readKey(j, "internalColorFormat", c.internalColorFormat, d.internalColorFormat);
  readKey(j, "hardwareResolve", c.hardwareResolve, d.hardwareResolve);
  readKey(j, "presentWait", c.presentWait, d.presentWait);
  readKey(j, "idleWorkActive", c.idleWorkActive, d.idleWorkActive);
  readKey(j, "developerMode", c.developerMode, d.developerMode);
}

bool ConfigurationJSON::write(const UserConfiguration& configuration, std::ostream& stream) {
  json j;
  // Indexing the null value makes it an object, and the assignment runs to_json.
  j["configuration"] = configuration;
  stream << j.dump(4) << '\n';
  return !stream.bad();
}

bool ConfigurationJSON::read(UserConfiguration& configuration, std::istream& stream) {
  try {
    json j;
    // The stream operator parses one value and stops, so text after the closing brace is not an
    // error. An empty stream is one.
    stream >> j;
    if (!j.is_object()) throwNotAnObject(j);
    const auto it = j.find("configuration");
    if (it == j.end())
      configuration = UserConfiguration();
    else
      from_json(*it, configuration);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "JSON parsing error: %s\n", e.what());
    std::fflush(stderr);
    // Needed because from_json may already have stored some fields before it threw.
    configuration = UserConfiguration();
    return false;
  }
  // Parsing may run into the end of the input and set eofbit, which is no failure, so only badbit
  // counts.
  return !stream.bad();
}

}  // namespace Tessel
