// Hash texts, wildcard rules and the hash index of a pack database.
#include <gtest/gtest.h>

#include "tessel_replacement_database.h"

using namespace Tessel;

namespace {

// Leaves the rice hash and the shift at their defaults, so a test that needs other values sets
// them on the result.
ReplacementTexture entry(const std::string& path, const std::string& hash,
                         ReplacementOperation operation = ReplacementOperation::Auto) {
  ReplacementTexture t;
  t.path = path;
  t.hashes.tessel = hash;
  t.operation = operation;
  return t;
}

TEST(ReplacementDatabase, WildcardTable) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"tex?/a*", "tex1/abc.png", true}, {"tex?/a*", "tex1/a", true},    {"tex?/a*", "tex12/a", false},
      {"tex?/a*", "TEX1/a", false},      {"", "", true},                  {"", "a", false},
      {"**", "any/path.png", true},      {"**", "", true},                {"*", "", true},
      {"?", "", false},                  {"*.png", "ui/a.png", true},     {"*.png", "ui/a.dds", false},
      {"a*b*c", "aXbYbZc", true},        {"a*b*c", "aXbYbZ", false},      {"*/*", "a/b/c", true},
      {"a?c", "a/c", true},              {"*a", "*a", true},              {"ab", "abc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplacementDatabase::wildcardMatch(c.text, c.pattern), c.matches)
        << "'" << c.pattern << "' on '" << c.text << "'";
  }
}

TEST(ReplacementDatabase, LastMatchingFilterWinsOverTheDefault) {
  ReplacementDatabase db;
  db.operationFilters = {{"*", ReplacementOperation::Stream}, {"*.png", ReplacementOperation::Preload}};
  // Both filters match the .png, and the later one decides. The .dds matches only "*", so it gets
  // Stream.
  EXPECT_EQ(db.resolveOperation("ui/a.png", ReplacementOperation::Auto), ReplacementOperation::Preload);
  EXPECT_EQ(db.resolveOperation("ui/a.dds", ReplacementOperation::Auto), ReplacementOperation::Stream);
  // With "*" now last, it overrides the narrower "*.png", so broad filters have to come before
  // specific ones.
  std::swap(db.operationFilters[0], db.operationFilters[1]);
  EXPECT_EQ(db.resolveOperation("ui/a.png", ReplacementOperation::Auto), ReplacementOperation::Stream);
  EXPECT_EQ(db.resolveOperation("ui/a.dds", ReplacementOperation::Auto), ReplacementOperation::Stream);
  // An operation set on the entry itself bypasses the filters; they apply to Auto.
  EXPECT_EQ(db.resolveOperation("ui/a.png", ReplacementOperation::Stall), ReplacementOperation::Stall);

  db.operationFilters.clear();
  // Without filters the default fills in for Auto, and an explicit Stream still stands.
  db.configuration.defaultOperation = ReplacementOperation::Stall;
  EXPECT_EQ(db.resolveOperation("x.png", ReplacementOperation::Auto), ReplacementOperation::Stall);
  EXPECT_EQ(db.resolveOperation("x.png", ReplacementOperation::Stream), ReplacementOperation::Stream);
  // A matching filter replaces the default even when the filter itself says Auto, so the result
  // here is Auto and not Stall.
  db.operationFilters = {{"x*", ReplacementOperation::Auto}};
  EXPECT_EQ(db.resolveOperation("x.png", ReplacementOperation::Auto), ReplacementOperation::Auto);

  db.shiftFilters = {{"ui/*", ReplacementShift::None}};
  EXPECT_EQ(db.resolveShift("ui/a.png", ReplacementShift::Auto), ReplacementShift::None);
  // No shift filter matches this path, and an unmatched Auto shift becomes Half.
  EXPECT_EQ(db.resolveShift("tex/a.png", ReplacementShift::Auto), ReplacementShift::Half);
  EXPECT_EQ(db.resolveShift("ui/a.png", ReplacementShift::Half), ReplacementShift::Half);

  // The map versions read databaseOperation and databaseShift and write operation and shift. The
  // database's own values stay apart, so records can be resolved again after the filters or the
  // default change.
  ReplacementResolvedPathMap paths;
  paths[1].relativePath = "ui/a.png";
  paths[1].databaseShift = ReplacementShift::Auto;
  paths[1].databaseOperation = ReplacementOperation::Auto;
  db.configuration.defaultOperation = ReplacementOperation::Preload;
  db.operationFilters.clear();
  db.resolveOperations(paths);
  db.resolveShifts(paths);
  EXPECT_EQ(paths[1].operation, ReplacementOperation::Preload);
  EXPECT_EQ(paths[1].shift, ReplacementShift::None);
}

TEST(ReplacementDatabase, HashIndex) {
  ReplacementDatabase db;
  // A miss is reported as an entry with an empty path and Auto settings, not as an error.
  const ReplacementTexture miss = db.getReplacement(0x1234);
  EXPECT_TRUE(miss.path.empty() && miss.hashes.tessel.empty() && miss.hashes.rice.empty());
  EXPECT_EQ(miss.operation, ReplacementOperation::Auto);
  EXPECT_EQ(miss.shift, ReplacementShift::Auto);

  // Filling the list directly does not touch the index, so buildHashMaps has to follow.
  // "00000000000000ff" and "FF" are the same number, which leaves two keys: 0xFF and 1.
  db.textures = {entry("a", "00000000000000ff"), entry("b", "0000000000000001"), entry("c", "FF"), entry("d", "")};
  db.buildHashMaps();
  EXPECT_EQ(db.textureIndexByHash.size(), 2u);  // the empty hash is left out
  EXPECT_EQ(db.getReplacement(0xFF).path, "c");  // the last of equal hashes
  EXPECT_EQ(db.getReplacement("ff").path, "c");
  // A hash already indexed is overwritten in its slot: 0xFF points at position 2, so "c" becomes
  // "e" while "a", with the same hash at position 0, is left alone.
  EXPECT_EQ(db.addReplacement(entry("e", "ff")), 2u);
  EXPECT_EQ(db.textures[2].path, "e");
  EXPECT_EQ(db.textures[0].path, "a");
  // An unknown hash is appended after the four entries, and the index is updated without a
  // rebuild.
  EXPECT_EQ(db.addReplacement(entry("f", "abc")), 4u);
  EXPECT_EQ(db.addReplacement(entry("g", "")), 5u);  // indexed under 0
  EXPECT_EQ(db.getReplacement(0).path, "g");

  // The entry is replaced in its slot and moved to its new key: 0xabc no longer finds anything,
  // and 0xdef leads to position 4.
  db.fixReplacement("abc", entry("h", "def"));
  EXPECT_EQ(db.getReplacement(0xabc).path, "");
  EXPECT_EQ(db.getReplacement(0xdef).path, "h");
  EXPECT_EQ(db.textures[4].path, "h");
  // Old and new hash are equal here, so dropping the old key must not lose the new one.
  db.fixReplacement("def", entry("i", "def"));
  EXPECT_EQ(db.getReplacement(0xdef).path, "i");
  // An old hash that is not indexed adds nothing: the count stays at four built plus two added.
  db.fixReplacement("999", entry("j", "999"));
  EXPECT_EQ(db.textures.size(), 6u);
}

TEST(ReplacementDatabase, HashTextsAndExtensions) {
  // Parsing stops at the first character that is not a hex digit, so "12zz" gives 0x12 and "zz"
  // gives 0. Leading blanks and "0x" are accepted, and more than 64 bits saturate to all ones.
  const std::pair<const char*, uint64_t> parsed[] = {
      {"0123456789abcdef", 0x0123456789abcdefull}, {"00000000000000FF", 0xFF}, {"ff", 0xFF},
      {"  0x1f", 0x1F},   {"12zz", 0x12},   {"zz", 0},   {"", 0},   {"123456789abcdef0123", ~uint64_t(0)},
  };
  for (auto [text, value] : parsed) EXPECT_EQ(ReplacementDatabase::stringToHash(text), value) << text;
  // The argument's type sets the width: 16 digits for 64 bits, 8 for 32 bits, zero-padded and in
  // lower case.
  EXPECT_EQ(ReplacementDatabase::hashToString(uint64_t(0)), "0000000000000000");
  EXPECT_EQ(ReplacementDatabase::hashToString(uint64_t(0xABCDEF0123456789ull)), "abcdef0123456789");
  EXPECT_EQ(ReplacementDatabase::hashToString(uint32_t(0x1234)), "00001234");

  // One known extension is removed, whatever its case. ".jpg" is not known and stays, and
  // ".dds.png" loses just its last part.
  EXPECT_EQ(ReplacementDatabase::removeKnownExtension("Tex/Sky.PNG"), "Tex/Sky");
  EXPECT_EQ(ReplacementDatabase::removeKnownExtension("tex/sky.jpg"), "tex/sky.jpg");
  EXPECT_EQ(ReplacementDatabase::removeKnownExtension("tex/sky.dds.png"), "tex/sky.dds");
  EXPECT_EQ(ReplacementDatabase::removeKnownExtension("a.Dds"), "a");
  EXPECT_TRUE(ReplacementDatabase::isExtensionKnown(".dds"));
  // Unlike removeKnownExtension, this check is case-sensitive and expects the leading dot.
  EXPECT_FALSE(ReplacementDatabase::isExtensionKnown(".PNG"));
  EXPECT_FALSE(ReplacementDatabase::isExtensionKnown("png"));
  EXPECT_TRUE(ReplacementDatabase::endsWith("abc", ""));
  EXPECT_FALSE(ReplacementDatabase::endsWith("c", "bc"));
  // Only ASCII letters are lowered; the two bytes of the UTF-8 letter pass through unchanged.
  EXPECT_EQ(ReplacementDatabase::toLower("AbC/\xC3\x84"), "abc/\xC3\x84");
  EXPECT_EQ(ReplacementKnownExtensions, (std::vector<std::string>{".dds", ".png"}));
}

}  // namespace
