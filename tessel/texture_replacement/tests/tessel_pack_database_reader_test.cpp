// A pack's database file read through its file system, and files refused.
#include <gtest/gtest.h>

#include <cstring>

#include "tessel_filesystem.h"
#include "tessel_pack_database_reader.h"

using namespace Tessel;

namespace {

// A pack holding one "tessel.json" with the given text, or claiming a size.
class OneFilePack : public FileSystem {
 public:
  // UINT64_MAX stands for "use the real length". The length comes from this->text because the
  // parameter of the same name has been moved from, and it relies on text being declared before
  // size, as members are initialised in declaration order.
  OneFilePack(std::string text, uint64_t claimedSize = UINT64_MAX)
      : text(std::move(text)), size(claimedSize == UINT64_MAX ? this->text.size() : claimedSize) {}
  FileSystemIterator begin() const override { return {}; }
  FileSystemIterator end() const override { return {}; }
  bool load(const std::string& name, uint8_t* destination, uint64_t destinationSize) const override {
    // Fails for a buffer shorter than the text, which is how the pack claiming 1 byte for "{}"
    // ends as "cannot be read".
    if (name != "tessel.json" || destinationSize < text.size()) return false;
    std::memcpy(destination, text.data(), text.size());
    return true;
  }
  uint64_t getSize(const std::string& name) const override { return name == "tessel.json" ? size : 0; }
  bool exists(const std::string& name) const override { return present && name == "tessel.json"; }
  std::string makeCanonical(const std::string& name) const override { return name; }
  std::string text;
  uint64_t size;
  bool present = true;
};

TEST(PackDatabaseReader, ReadsTheDatabaseFile) {
  ReplacementDatabase db;
  ASSERT_TRUE(readPackDatabase(OneFilePack(R"({"textures": [{"path": "a.png", "hashes": {"tessel": "ff"}}]})"), db));
  // Looking the entry up by number also checks that reading rebuilt the hash index.
  EXPECT_EQ(db.getReplacement(0xff).path, "a.png");
  OneFilePack none("{}");
  none.present = false;
  // A pack without a database is an ordinary case, so the call must return false and print
  // nothing.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(readPackDatabase(none, db));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PackDatabaseReader, RefusedFilesTable) {
  // The last two cases hold valid JSON and differ only in the claimed size: 100 << 20 is
  // 104857600, above the limit of 67108864, while 1 is less than the text needs.
  const std::pair<OneFilePack, const char*> cases[] = {
      {OneFilePack("not json"), "JSON parsing error: [json.exception.parse_error.101]"},
      {OneFilePack(R"({"textures": [],})"), "JSON parsing error: [json.exception.parse_error.101]"},
      {OneFilePack("{} // comment"), "JSON parsing error: [json.exception.parse_error.101]"},
      {OneFilePack(R"({"textures": {}})"), "JSON parsing error: [json.exception.type_error.302] type must be array"},
      {OneFilePack(""), "JSON parsing error: [json.exception.parse_error.101]"},
      {OneFilePack("{}", 100ull << 20), "JSON parsing error: tessel.json is larger than 67108864 bytes\n"},
      {OneFilePack("{}", 1), "JSON parsing error: tessel.json cannot be read\n"},
  };
  for (const auto& [pack, message] : cases) {
    ReplacementDatabase db;
    // A marker entry, so that a refused read that cleared or replaced the caller's textures would
    // show.
    db.textures = {ReplacementTexture()};
    db.textures[0].path = "kept";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(readPackDatabase(pack, db)) << message;
    const std::string printed = testing::internal::GetCapturedStderr();
    // rfind from position 0 can match only at the start, making this a prefix test; the library's
    // messages go on with details that the table leaves out.
    EXPECT_EQ(printed.rfind(message, 0), 0u) << printed;
    ASSERT_EQ(db.textures.size(), 1u);
    EXPECT_EQ(db.textures[0].path, "kept");
  }
}

}  // namespace
