/*
 * Loads a pack's database through successive gates: the file exists, its reported size is within
 * the limit, its bytes load, and the text parses and converts. Every refusal past the first gate
 * goes through one helper that prints the reason and yields false, so callers can return its
 * result directly.
 */
#include "tessel_pack_database_reader.h"

#include <cstdio>
#include <string>
#include <vector>

#include "tessel_filesystem.h"
#include "tessel_replacement_database_json.h"

namespace Tessel {

namespace {

bool refuse(const std::string& why) {
  std::fprintf(stderr, "JSON parsing error: %s\n", why.c_str());
  std::fflush(stderr);
  return false;
}

}  // namespace

bool readPackDatabase(const FileSystem& fileSystem, ReplacementDatabase& database) {
  if (!fileSystem.exists(ReplacementDatabaseFilename)) return false;
  const uint64_t size = fileSystem.getSize(ReplacementDatabaseFilename);
  if (size > ReplacementDatabaseMaxBytes) {
    return refuse(ReplacementDatabaseFilename + " is larger than " + std::to_string(ReplacementDatabaseMaxBytes) +
                  " bytes");
  }
  std::vector<uint8_t> bytes;
  if (!fileSystem.load(ReplacementDatabaseFilename, bytes)) return refuse(ReplacementDatabaseFilename + " cannot be read");
  try {
    // Parsing and conversion both throw, so the result lands in a local and the caller's object is
    // assigned only after both succeeded.
    ReplacementDatabase read = nlohmann::json::parse(bytes.begin(), bytes.end()).get<ReplacementDatabase>();
    database = std::move(read);
  } catch (const nlohmann::json::exception& e) {
    return refuse(e.what());
  }
  return true;
}

}  // namespace Tessel
