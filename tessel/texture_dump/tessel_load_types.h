// The JSON form of the RDP's load records, as the texture dumps describe the
// tile a texture was drawn with and the loads that filled TMEM.
#pragma once

#include <nlohmann/json.hpp>

#include "tessel_rdp_types.h"

namespace Tessel {

// The palette type of a tile.
enum class LoadTLUT : uint32_t { None = 0, RGBA16 = 1, IA16 = 2 };

// The palette type of the RDP other-mode TLUT bits: 0x8000 RGBA16, 0xC000 IA16.
LoadTLUT loadTLUTFromBits(uint32_t tlutBits);

// Objects of unsigned integers under the field names; readers give 0 for an
// absent key.
void to_json(nlohmann::json& j, const LoadTile& tile);
void from_json(const nlohmann::json& j, LoadTile& tile);
void to_json(nlohmann::json& j, const LoadTexture& texture);
void from_json(const nlohmann::json& j, LoadTexture& texture);

// Texts; any other value is written as the first.
NLOHMANN_JSON_SERIALIZE_ENUM(LoadOperation::Type, {{LoadOperation::Type::Tile, "Tile"},
                                                   {LoadOperation::Type::Block, "Block"},
                                                   {LoadOperation::Type::TLUT, "TLUT"}})
NLOHMANN_JSON_SERIALIZE_ENUM(LoadTLUT, {{LoadTLUT::None, "None"}, {LoadTLUT::RGBA16, "RGBA16"}, {LoadTLUT::IA16, "IA16"}})

}  // namespace Tessel
