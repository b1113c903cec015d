/*
 * Converts the pack database between its JSON form and the structs, one record type at a time,
 * with the database's converter pulling in the others through the library. Readers fill absent
 * keys with defaults, some of which depend on the file's configuration version. The database
 * reader works on a local copy, then publishes it, raises the version and rebuilds the index in
 * that order. Writers leave out entry operations and shifts that are Auto, which reads back the
 * same.
 */
#include "tessel_replacement_database_json.h"

#include <cmath>

#include "tessel_filesystem.h"

using nlohmann::json;

namespace Tessel {

namespace {

// A 32-bit signed number member: integers keep their low 32 bits, floating
// point is truncated toward zero (0 when it has no 64-bit integer value),
// booleans read as 0 and 1; anything else is the library's type error.
int32_t readNumber(const json& j, const char* key, int32_t absent) {
  if (!j.is_object()) return j.value(key, absent);  // raises "cannot use value() with ..."
  const auto found = j.find(key);
  if (found == j.end()) return absent;
  if (found->is_number_float()) {
    const double value = found->get<double>();
    // Negated so that NaN, for which every comparison is false, also gives 0. The bound lies just
    // under 2^63, which keeps the cast to int64_t below defined.
    if (!(std::fabs(value) < 9.2e18)) return 0;
    // Narrowing through unsigned types keeps the low bits: -2.9 truncates to -2, becomes
    // 0xFFFFFFFE and ends as -2 again.
    return int32_t(uint32_t(uint64_t(int64_t(value))));
  }
  // 4294967301 is 2^32 + 5 and so reads as 5.
  if (found->is_number_integer()) return int32_t(uint32_t(found->get<uint64_t>()));
  return found->get<int32_t>();
}

std::string forwardSlashes(std::string text) { return FileSystem::toForwardSlashes(std::move(text)); }

}  // namespace

void from_json(const json& j, ReplacementDatabase& database) {
  // Any of the reads below may throw; collecting them here leaves the caller's database as it was
  // in that case.
  ReplacementDatabase read;
  read.configuration = j.value("configuration", ReplacementConfiguration());
  read.textures = j.value("textures", std::vector<ReplacementTexture>());
  read.operationFilters = j.value("operationFilters", std::vector<ReplacementOperationFilter>());
  read.shiftFilters = j.value("shiftFilters", std::vector<ReplacementShiftFilter>());
  read.extraFiles = j.value("extraFiles", std::vector<std::string>());
  database.configuration = read.configuration;
  database.textures = std::move(read.textures);
  database.operationFilters = std::move(read.operationFilters);
  database.shiftFilters = std::move(read.shiftFilters);
  database.extraFiles = std::move(read.extraFiles);
  // Done after the configuration was read, because the file's own version has by then picked the
  // default shift.
  database.configuration.configurationVersion = 3;
  // Must follow the move of the textures, from which the index is built; the old index would point
  // into the replaced vector.
  database.buildHashMaps();
}

void to_json(json& j, const ReplacementDatabase& database) {
  j = json::object();
  j["configuration"] = database.configuration;
  j["textures"] = database.textures;
  j["operationFilters"] = database.operationFilters;
  j["shiftFilters"] = database.shiftFilters;
  j["extraFiles"] = database.extraFiles;
}

void from_json(const json& j, ReplacementConfiguration& configuration) {
  // Read first, since the default shift below depends on it. The unsigned cast turns -1 into
  // 4294967295, which counts as newer than 2.
  configuration.configurationVersion = uint32_t(readNumber(j, "configurationVersion", 1));
  configuration.autoPath = j.value("autoPath", ReplacementAutoPath::Tessel);
  configuration.defaultOperation = j.value("defaultOperation", ReplacementOperation::Stream);
  configuration.defaultShift = j.value(
      "defaultShift", configuration.configurationVersion > 2 ? ReplacementShift::Half : ReplacementShift::None);
  // An absent key means 1 here, while a file without any configuration object keeps the struct's
  // initial 5.
  configuration.hashVersion = uint32_t(readNumber(j, "hashVersion", 1));
}

void to_json(json& j, const ReplacementConfiguration& configuration) {
  j = json::object();
  j["configurationVersion"] = 3u;
  j["autoPath"] = configuration.autoPath;
  j["defaultOperation"] = configuration.defaultOperation;
  j["defaultShift"] = configuration.defaultShift;
  j["hashVersion"] = configuration.hashVersion;
}

void from_json(const json& j, ReplacementTexture& texture) {
  texture = ReplacementTexture();
  texture.path = j.value("path", std::string());
  texture.hashes = j.value("hashes", ReplacementHashes());
  texture.operation = j.value("operation", ReplacementOperation::Auto);
  texture.shift = j.value("shift", ReplacementShift::Auto);
}

void to_json(json& j, const ReplacementTexture& texture) {
  j = json::object();
  j["path"] = texture.path;
  j["hashes"] = texture.hashes;
  if (texture.operation != ReplacementOperation::Auto) j["operation"] = texture.operation;
  if (texture.shift != ReplacementShift::Auto) j["shift"] = texture.shift;
}

void from_json(const json& j, ReplacementHashes& hashes) {
  hashes.tessel = j.value("tesselv1", std::string());
  // The value from the older key serves as the default, so it survives only when "tessel" is
  // absent.
  hashes.tessel = j.value("tessel", hashes.tessel);
  hashes.rice = j.value("rice", std::string());
}

void to_json(json& j, const ReplacementHashes& hashes) {
  j = json::object();
  j["tessel"] = hashes.tessel;
  j["rice"] = hashes.rice;
}

void from_json(const json& j, ReplacementOperationFilter& filter) {
  // Patterns are compared byte for byte with paths that use '/', so a backslash left in would keep
  // the filter from matching them.
  filter.wildcard = forwardSlashes(j.value("wildcard", std::string()));
  filter.operation = j.value("operation", ReplacementOperation::Stream);
}

void to_json(json& j, const ReplacementOperationFilter& filter) {
  j = json::object();
  j["wildcard"] = filter.wildcard;
  j["operation"] = filter.operation;
}

void from_json(const json& j, ReplacementShiftFilter& filter) {
  filter.wildcard = forwardSlashes(j.value("wildcard", std::string()));
  filter.shift = j.value("shift", ReplacementShift::Half);
}

void to_json(json& j, const ReplacementShiftFilter& filter) {
  j = json::object();
  j["wildcard"] = filter.wildcard;
  j["shift"] = filter.shift;
}

std::string replacementDatabaseText(const ReplacementDatabase& database) {
  // dump throws a type_error when a string is not valid UTF-8, so callers must be ready for an
  // exception.
  return json(database).dump(4) + "\n";
}

}  // namespace Tessel
