// "tessel.json": defaults of absent keys, older names, the written bytes and
// the library errors a malformed file raises.
#include <gtest/gtest.h>

#include "tessel_replacement_database_json.h"

using namespace Tessel;
using nlohmann::json;

namespace {

// Parse and conversion errors pass through to the caller, so a malformed text fails the test that
// used it.
ReplacementDatabase read(const std::string& text) { return json::parse(text).get<ReplacementDatabase>(); }

// Compares the whole text, fixing key order, indentation and the final line end at once. The first
// entry has an Auto shift and the second an Auto operation, and those members must be missing from
// the output, while an empty path or rice text is still written.
TEST(ReplacementDatabaseJson, WrittenBytes) {
  ReplacementDatabase db;
  ReplacementTexture a;
  a.path = "tex/a.png";
  a.hashes.tessel = "0123456789abcdef";
  a.operation = ReplacementOperation::Preload;
  ReplacementTexture b;
  b.hashes.tessel = "fedcba9876543210";
  b.hashes.rice = "r#1";
  b.shift = ReplacementShift::None;
  db.textures = {a, b};
  db.operationFilters = {{"ui/*", ReplacementOperation::Stall}};
  db.shiftFilters = {{"*.dds", ReplacementShift::None}};
  db.extraFiles = {"notes.txt"};
  db.configuration.configurationVersion = 7;  // always written as 3
  EXPECT_EQ(replacementDatabaseText(db), R"({
    "configuration": {
        "autoPath": "tessel",
        "configurationVersion": 3,
        "defaultOperation": "stream",
        "defaultShift": "half",
        "hashVersion": 5
    },
    "extraFiles": [
        "notes.txt"
    ],
    "operationFilters": [
        {
            "operation": "stall",
            "wildcard": "ui/*"
        }
    ],
    "shiftFilters": [
        {
            "shift": "none",
            "wildcard": "*.dds"
        }
    ],
    "textures": [
        {
            "hashes": {
                "rice": "",
                "tessel": "0123456789abcdef"
            },
            "operation": "preload",
            "path": "tex/a.png"
        },
        {
            "hashes": {
                "rice": "r#1",
                "tessel": "fedcba9876543210"
            },
            "path": "",
            "shift": "none"
        }
    ]
}
)");
  // Read back, the same database is written again, whatever the key order read.
  const std::string text = replacementDatabaseText(db);
  // Reading and writing again must change nothing, so saving a loaded database does not alter a
  // file already in this form.
  EXPECT_EQ(replacementDatabaseText(read(text)), text);
  // Unknown keys are dropped and absent lists come out empty. The default shift is "half" because
  // the version given is 3; without that key it would be "none".
  EXPECT_EQ(replacementDatabaseText(read(R"({"textures": [], "extraFiles": [], "configuration": {"hashVersion": 5,
      "configurationVersion": 3}, "unknown": 1})")),
            R"({
    "configuration": {
        "autoPath": "tessel",
        "configurationVersion": 3,
        "defaultOperation": "stream",
        "defaultShift": "half",
        "hashVersion": 5
    },
    "extraFiles": [],
    "operationFilters": [],
    "shiftFilters": [],
    "textures": []
}
)");
}

TEST(ReplacementDatabaseJson, DefaultsOfAbsentKeys) {
  // With no configuration object at all, the struct's initial values apply, so the hash version is
  // 5 and not the 1 that an empty object gives.
  const ReplacementDatabase empty = read("{}");
  EXPECT_TRUE(empty.textures.empty());
  EXPECT_EQ(empty.configuration.autoPath, ReplacementAutoPath::Tessel);
  EXPECT_EQ(empty.configuration.defaultOperation, ReplacementOperation::Stream);
  EXPECT_EQ(empty.configuration.defaultShift, ReplacementShift::Half);
  EXPECT_EQ(empty.configuration.configurationVersion, 3u);
  EXPECT_EQ(empty.configuration.hashVersion, 5u);

  // A configuration object of its own takes the defaults of version 1.
  const ReplacementDatabase sparse = read(R"({"configuration": {}})");
  // The absent version counts as 1, which is not above 2, so the shift defaults to None.
  EXPECT_EQ(sparse.configuration.defaultShift, ReplacementShift::None);
  EXPECT_EQ(sparse.configuration.hashVersion, 1u);
  EXPECT_EQ(sparse.configuration.configurationVersion, 3u);
  // The version is written as 3 although the defaults of version 1 were used. Because the shift
  // and hash version are written out explicitly, reading the file again keeps "none" and 1 instead
  // of picking newer defaults.
  const json written = json(sparse)["configuration"];
  EXPECT_EQ(written["configurationVersion"], 3);
  EXPECT_EQ(written["defaultShift"], "none");
  EXPECT_EQ(written["hashVersion"], 1);
  EXPECT_EQ(read(R"({"configuration": {"configurationVersion": 3}})").configuration.defaultShift, ReplacementShift::Half);
  // Compared as unsigned, -1 is 4294967295 and so falls on the newer side of the limit.
  EXPECT_EQ(read(R"({"configuration": {"configurationVersion": -1}})").configuration.defaultShift, ReplacementShift::Half);
  // 2 is the highest version that still defaults to None.
  EXPECT_EQ(read(R"({"configuration": {"configurationVersion": 2}})").configuration.defaultShift, ReplacementShift::None);

  const ReplacementDatabase filters =
      read(R"({"operationFilters": [{"wildcard": "ui\\hud\\*"}], "shiftFilters": [{"wildcard": "a"}]})");
  // An absent operation in a filter means Stream, unlike in a texture entry, where it means Auto.
  EXPECT_EQ(filters.operationFilters[0].operation, ReplacementOperation::Stream);
  // The doubled backslashes are JSON escapes for single ones, each of which becomes one slash.
  EXPECT_EQ(filters.operationFilters[0].wildcard, "ui/hud/*");
  EXPECT_EQ(filters.shiftFilters[0].shift, ReplacementShift::Half);
  EXPECT_EQ(json(filters.shiftFilters[0]).dump(), R"({"shift":"half","wildcard":"a"})");
  EXPECT_EQ(json(filters.shiftFilters[0]).get<ReplacementShiftFilter>().wildcard, "a");
}

TEST(ReplacementDatabaseJson, TexturesAndTheirOlderNames) {
  const ReplacementDatabase db = read(R"({"textures": [
      {"hashes": {"tesselv1": "00000000000000aa"}},
      {"hashes": {"tesselv1": "1", "tessel": "00000000000000bb"}, "path": "a\\b.png"},
      {"hashes": {"tessel": "cc"}, "operation": "STREAM", "shift": 4},
      {"hashes": {"tessel": "dd"}, "operation": "auto", "shift": "auto"}]})");
  ASSERT_EQ(db.textures.size(), 4u);
  // Only the older key is present, so its value is kept.
  EXPECT_EQ(db.textures[0].hashes.tessel, "00000000000000aa");
  // The entry keeps Auto as read; the pack's default is applied when paths are resolved, not here.
  EXPECT_EQ(db.getReplacement(0xaa).operation, ReplacementOperation::Auto);
  // With both keys present "tessel" wins, whatever the older one says.
  EXPECT_EQ(db.textures[1].hashes.tessel, "00000000000000bb");
  EXPECT_EQ(db.textures[1].path, "a\\b.png");  // paths stay as read
  // Enumeration texts are compared exactly, so "STREAM" is unknown and falls to the first of the
  // list. The same happens to the number 4 given as a shift. Only an absent key gives Auto.
  EXPECT_EQ(db.textures[2].operation, ReplacementOperation::Preload);
  EXPECT_EQ(db.textures[2].shift, ReplacementShift::None);
  EXPECT_EQ(json(db.textures[0]).dump(), R"({"hashes":{"rice":"","tessel":"00000000000000aa"},"path":""})");
  // An explicit "auto" is treated like an absent key, so neither member is written back.
  EXPECT_EQ(json(db.textures[3]).dump(), R"({"hashes":{"rice":"","tessel":"dd"},"path":""})");
  // 9 matches no enumerator, and writing falls back to the first text as reading does.
  EXPECT_EQ(json(ReplacementOperation(9)), "preload");
}

TEST(ReplacementDatabaseJson, NumbersReadAs32BitIntegers) {
  // Fractions drop toward zero, so -2.9 gives -2, seen here as 4294967294. Whole numbers wrap at
  // 32 bits: 4294967301 less 2^32 leaves 5. Values such as 1e300, beyond 64-bit integers, give 0.
  const std::pair<const char*, uint32_t> cases[] = {
      {"2.9", 2}, {"-2.9", uint32_t(-2)}, {"true", 1}, {"false", 0}, {"4294967301", 5}, {"-1", 0xFFFFFFFF},
      {"1e300", 0}, {"-1e300", 0},
  };
  for (auto [text, value] : cases) {
    EXPECT_EQ(read(std::string(R"({"configuration": {"hashVersion": )") + text + "}}").configuration.hashVersion, value)
        << text;
  }
}

TEST(ReplacementDatabaseJson, MalformedFilesTable) {
  // Two errors occur: 306 where an object was expected and its members are asked for, and 302
  // where a member exists with the wrong type. A null member counts as present and is refused, not
  // replaced by the default.
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "[json.exception.type_error.306] cannot use value() with array"},
      {"\"text\"", "[json.exception.type_error.306] cannot use value() with string"},
      {R"({"configuration": 5})", "[json.exception.type_error.306] cannot use value() with number"},
      {R"({"textures": {}})", "[json.exception.type_error.302] type must be array, but is object"},
      {R"({"shiftFilters": "x"})", "[json.exception.type_error.302] type must be array, but is string"},
      {R"({"operationFilters": null})", "[json.exception.type_error.302] type must be array, but is null"},
      {R"({"textures": [5]})", "[json.exception.type_error.306] cannot use value() with number"},
      {R"({"textures": [{"hashes": []}]})", "[json.exception.type_error.306] cannot use value() with array"},
      {R"({"textures": [{"path": 5}]})", "[json.exception.type_error.302] type must be string, but is number"},
      {R"({"textures": [{"hashes": {"tessel": null}}]})", "[json.exception.type_error.302] type must be string, but is null"},
      {R"({"textures": [{"hashes": {"rice": {}}}]})", "[json.exception.type_error.302] type must be string, but is object"},
      {R"({"extraFiles": [1]})", "[json.exception.type_error.302] type must be string, but is number"},
      {R"({"operationFilters": [{"wildcard": true}]})", "[json.exception.type_error.302] type must be string, but is boolean"},
      {R"({"shiftFilters": [true]})", "[json.exception.type_error.306] cannot use value() with boolean"},
      {R"({"configuration": {"hashVersion": "5"}})", "[json.exception.type_error.302] type must be number, but is string"},
      {R"({"configuration": {"configurationVersion": []}})", "[json.exception.type_error.302] type must be number, but is array"},
  };
  for (auto [text, message] : cases) {
    ReplacementDatabase db;
    // from_json is called below on a database that already holds something, since a fresh one
    // could not show whether a failed read had changed it.
    db.textures = {ReplacementTexture()};
    db.textures[0].path = "kept";
    try {
      from_json(json::parse(text), db);
      ADD_FAILURE() << "no error for " << text;
    } catch (const json::type_error& e) {
      // Compares the entire message, so a change of wording in the library would fail here as
      // well.
      EXPECT_STREQ(e.what(), message) << text;
    }
    // Nothing of a file that failed is used.
    ASSERT_EQ(db.textures.size(), 1u);
    EXPECT_EQ(db.textures[0].path, "kept");
  }
  // Text that is not valid UTF-8 cannot be written.
  ReplacementDatabase bad;
  // The bytes 0xFF and 0xFE do not occur in valid UTF-8, and dump in its default strict mode
  // throws on them. Reading is not involved: the text is put straight into the struct.
  bad.extraFiles = {"\xFF\xFE"};
  EXPECT_THROW(replacementDatabaseText(bad), json::type_error);
}

}  // namespace
