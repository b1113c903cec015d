// The pack database file "tessel.json": one reader and one writer per record
// and enumeration, found by nlohmann-json's argument-dependent conversion.
// Readers stop at the first problem with the library's type error; writers
// produce the members in ascending key order.
#pragma once

#include <nlohmann/json.hpp>

#include "tessel_replacement_database.h"

namespace Tessel {

// Reads all five members, rebuilds the hash index and sets the version to 3.
void from_json(const nlohmann::json& j, ReplacementDatabase& database);
void to_json(nlohmann::json& j, const ReplacementDatabase& database);
void from_json(const nlohmann::json& j, ReplacementConfiguration& configuration);
// Always writes configuration version 3.
void to_json(nlohmann::json& j, const ReplacementConfiguration& configuration);
void from_json(const nlohmann::json& j, ReplacementTexture& texture);
void to_json(nlohmann::json& j, const ReplacementTexture& texture);
// Reads the older key "tesselv1" first, then "tessel" over it.
void from_json(const nlohmann::json& j, ReplacementHashes& hashes);
void to_json(nlohmann::json& j, const ReplacementHashes& hashes);
// Wildcards are read with backslashes turned into slashes.
void from_json(const nlohmann::json& j, ReplacementOperationFilter& filter);
void to_json(nlohmann::json& j, const ReplacementOperationFilter& filter);
void from_json(const nlohmann::json& j, ReplacementShiftFilter& filter);
void to_json(nlohmann::json& j, const ReplacementShiftFilter& filter);

// Enumeration texts; an unknown value reads (and an out-of-range value
// writes) as the first text of its list.
NLOHMANN_JSON_SERIALIZE_ENUM(ReplacementOperation, {{ReplacementOperation::Preload, "preload"},
                                                    {ReplacementOperation::Stream, "stream"},
                                                    {ReplacementOperation::Stall, "stall"},
                                                    {ReplacementOperation::Auto, "auto"}})
NLOHMANN_JSON_SERIALIZE_ENUM(ReplacementShift, {{ReplacementShift::None, "none"},
                                                {ReplacementShift::Half, "half"},
                                                {ReplacementShift::Auto, "auto"}})
NLOHMANN_JSON_SERIALIZE_ENUM(ReplacementAutoPath, {{ReplacementAutoPath::Tessel, "tessel"},
                                                   {ReplacementAutoPath::Rice, "rice"}})

// The text of a database as saved: pretty-printed with 4 spaces, one line end.
std::string replacementDatabaseText(const ReplacementDatabase& database);

}  // namespace Tessel
