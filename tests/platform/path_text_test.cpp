/*
 * Checks the text side of paths with tables of inputs and expected results: turning raw bytes into
 * readable or reversible UTF-8, joining, comparing, hashing and normalizing paths, and wording
 * system errors. The reversible text and the lossy one are tied together, since displaying the
 * first must give the second. Path equality is tested along with its hash, because the map keyed
 * by paths needs both to agree.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "platform/os_error.hpp"
#include "platform/path_text.hpp"

namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one subpart, one replacement.
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      // Surrogates and overlongs: each byte stands alone.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::lossy_utf8(c.in), c.out) << "input of " << c.in.size() << " bytes";
    // Each invalid input in the table changes and each valid one does not, so comparing input with
    // output gives the expected answer.
    EXPECT_EQ(platform::is_valid_utf8(c.in), c.in == c.out);
  }
}

// A byte outside valid UTF-8 becomes the replacement character plus two uppercase hex digits, and
// a real replacement character is doubled. The doubling keeps a name that really holds the
// character and "FF" apart from one that ends in the byte FF.
TEST(PathText, IsInjectiveAndLeadsBackToTheBytes) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string raw;
    std::string text;
  } cases[] = {
      {"plain/caf\xC3\xA9", "plain/caf\xC3\xA9"},
      {"big\xFF", "big" + r + "FF"},
      {"big" + r, "big" + r + r},
      {"big" + r + "FF", "big" + r + r + "FF"},
      {"\xE2\x82x", r + "E2" + r + "82x"},
      {"\xFF" + r + "\xAB", r + "FF" + r + r + r + "AB"},
      {"", ""},
  };
  std::set<std::string> texts;
  for (const auto& c : cases) {
    EXPECT_EQ(platform::path_text(c.raw), c.text) << c.raw;
    EXPECT_EQ(platform::raw_path(c.text), c.raw) << c.text;
    EXPECT_TRUE(platform::is_valid_utf8(c.text)) << c.text;
    // The truncated pair E2 82 has two escapes in the path text, yet must be displayed as one
    // replacement.
    EXPECT_EQ(platform::display_text(c.text), platform::lossy_utf8(c.raw)) << c.text;
    EXPECT_EQ(platform::is_plain_text(c.raw), c.raw == c.text) << c.raw;
    texts.insert(c.text);
  }
  EXPECT_EQ(texts.size(), std::size(cases));
  // Text typed by a person: a lone replacement character stands for itself.
  EXPECT_EQ(platform::raw_path("a" + r + "b"), "a" + r + "b");
  // Lowercase digits do not form an escape, so nothing is decoded here.
  EXPECT_EQ(platform::raw_path("a" + r + "fe"), "a" + r + "fe");
  EXPECT_EQ(platform::raw_path("a" + r), "a" + r);
}

TEST(JoinPath, AddsOneSeparator) {
  EXPECT_EQ(platform::join_path("/", "Users"), "/Users");
  EXPECT_EQ(platform::join_path("/a", "b"), "/a/b");
  EXPECT_EQ(platform::join_path("/a/", "b"), "/a/b");
  EXPECT_EQ(platform::join_path("", "b"), "/b");
}

// Repeated slashes, inner dots and a trailing slash do not count, but ".." stays a component: if
// /a is a link, /a/../b need not be /b.
TEST(PathsEqual, ComparesComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"/a/b", "/a/b/", true}, {"/a/b", "/a//b", true},   {"/a/b", "/a/./b", true},
      {"/", "//", true},       {"/a/b", "/a/b/c", false}, {"/a/b", "a/b", false},
      {"/a/b", "/a/B", false}, {"/a/../b", "/b", false},  {"./a", "a", false},
      {"a/./b", "a/b", true},  {"/ab", "/a/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    if (c.equal) {
      EXPECT_EQ(platform::path_hash(c.a), platform::path_hash(c.b)) << c.a;
    }
  }
}

TEST(PathMap, FindsEqualPaths) {
  platform::PathMap<int> m;
  m.emplace("/Users/a", 1);
  EXPECT_EQ(m.count("/Users/a/"), 1u);
  EXPECT_EQ(m.count("/Users//a"), 1u);
  EXPECT_EQ(m.count("/Users/ab"), 0u);
}

TEST(PathComponents, ParentAndCount) {
  EXPECT_TRUE(platform::has_parent_component("/a/../b"));
  EXPECT_TRUE(platform::has_parent_component(".."));
  EXPECT_FALSE(platform::has_parent_component("/a/..b/c"));
  // The root counts as a component, so "/Users/a/" has three: the root, "Users" and "a".
  EXPECT_EQ(platform::component_count("/"), 1u);
  EXPECT_EQ(platform::component_count("/Users"), 2u);
  EXPECT_EQ(platform::component_count("/Users/a/"), 3u);
}

TEST(NormalizeAbsolute, DropsRepeatedSlashesDotsAndTheTrailingSlash) {
  EXPECT_EQ(platform::normalize_absolute("/"), "/");
  EXPECT_EQ(platform::normalize_absolute("//"), "/");
  EXPECT_EQ(platform::normalize_absolute("/./."), "/");
  EXPECT_EQ(platform::normalize_absolute("/a//b/./c/"), "/a/b/c");
  EXPECT_EQ(platform::normalize_absolute("/a/../b"), "/a/../b");
  EXPECT_EQ(platform::normalize_absolute("/a/.b/"), "/a/.b");
}

TEST(OsError, Text) {
  EXPECT_EQ(platform::os_error_text(13), "Permission denied (os error 13)");
  EXPECT_EQ(platform::os_error_text(2), "No such file or directory (os error 2)");
}

}  // namespace
