/*
 * Turns tile and texture load records into JSON objects and back, and maps TLUT mode bits to a
 * palette type. The `to_json` and `from_json` overloads are found by nlohmann::json through
 * argument lookup, so they must stay in the namespace of the record types. All reading goes
 * through `readField`, which narrows numbers silently instead of rejecting them.
 */
#include "tessel_load_types.h"

#include <cmath>

using nlohmann::json;

namespace Tessel {

namespace {

// A member converted to a field's width: integers keep their low bits,
// floating point is truncated toward zero (0 when it has no 64-bit integer
// value), booleans read as 0 and 1; other types raise the library's error.
template <typename Field>
Field readField(const json& j, const char* key) {
  if (!j.is_object()) return j.value(key, Field(0));  // raises "cannot use value() with ..."
  const auto found = j.find(key);
  if (found == j.end()) return 0;
  if (found->is_number_float()) {
    const double value = found->get<double>();
    // The bound lies just below 2^63, so the cast to `int64_t` is defined; NaN fails the
    // comparison and gives 0. For a `uint8_t` field 260.7 becomes 260 and then 4, and -1.5 becomes
    // -1 and then 255.
    return std::fabs(value) < 9.2e18 ? Field(uint64_t(int64_t(value))) : Field(0);
  }
  // Reading 64 bits first makes the narrowing wrap: 300 gives 44 in a `uint8_t` field.
  if (found->is_number_integer()) return Field(found->get<uint64_t>());
  return found->get<Field>();
}

}  // namespace

LoadTLUT loadTLUTFromBits(uint32_t tlutBits) {
  // Compares the whole value, so the caller must mask out other mode bits first: 0x8010 would give
  // `None`.
  switch (tlutBits) {
    case 0x8000: return LoadTLUT::RGBA16;
    case 0xC000: return LoadTLUT::IA16;
    default: return LoadTLUT::None;
  }
}

void to_json(json& j, const LoadTile& tile) {
  j = json::object();
  j["fmt"] = unsigned(tile.fmt);
  j["siz"] = unsigned(tile.siz);
  j["line"] = unsigned(tile.line);
  j["tmem"] = unsigned(tile.tmem);
  j["palette"] = unsigned(tile.palette);
  j["cms"] = unsigned(tile.cms);
  j["cmt"] = unsigned(tile.cmt);
  j["masks"] = unsigned(tile.masks);
  j["maskt"] = unsigned(tile.maskt);
  j["shifts"] = unsigned(tile.shifts);
  j["shiftt"] = unsigned(tile.shiftt);
  j["uls"] = unsigned(tile.uls);
  j["ult"] = unsigned(tile.ult);
  j["lrs"] = unsigned(tile.lrs);
  j["lrt"] = unsigned(tile.lrt);
}

// Fields are assigned one by one, so an error from a member of the wrong type leaves the earlier
// ones already changed.
void from_json(const json& j, LoadTile& tile) {
  tile.fmt = readField<uint8_t>(j, "fmt");
  tile.siz = readField<uint8_t>(j, "siz");
  tile.line = readField<uint16_t>(j, "line");
  tile.tmem = readField<uint16_t>(j, "tmem");
  tile.palette = readField<uint8_t>(j, "palette");
  tile.cms = readField<uint8_t>(j, "cms");
  tile.cmt = readField<uint8_t>(j, "cmt");
  tile.masks = readField<uint8_t>(j, "masks");
  tile.maskt = readField<uint8_t>(j, "maskt");
  tile.shifts = readField<uint8_t>(j, "shifts");
  tile.shiftt = readField<uint8_t>(j, "shiftt");
  tile.uls = readField<uint16_t>(j, "uls");
  tile.ult = readField<uint16_t>(j, "ult");
  tile.lrs = readField<uint16_t>(j, "lrs");
  tile.lrt = readField<uint16_t>(j, "lrt");
}

void to_json(json& j, const LoadTexture& texture) {
  j = json::object();
  j["address"] = texture.address;
  j["fmt"] = unsigned(texture.fmt);
  j["siz"] = unsigned(texture.siz);
  j["width"] = unsigned(texture.width);
}

void from_json(const json& j, LoadTexture& texture) {
  texture.address = readField<uint32_t>(j, "address");
  texture.fmt = readField<uint8_t>(j, "fmt");
  texture.siz = readField<uint8_t>(j, "siz");
  texture.width = readField<uint16_t>(j, "width");
}

}  // namespace Tessel
