// The generated table against the build output it was made from: every entry
// decodes to the exact file, the policy hash is the script bundle's, and the
// page file keeps the shape the shell and the policy rely on.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "context/embedded_assets.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kDist = BRENVIK_FRONTEND_DIST;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Matches the exact path instead of calling resolve, whose fallback would hand back the page for a
// file that is absent. The marker strings make a failed lookup or decode visible in the test that
// uses the text.
std::string plain_of(std::string_view path) {
  for (const auto& f : assets::embedded().files) {
    if (f.path == path) return assets::decompress(f).value_or("<corrupt>");
  }
  return "<missing>";
}

TEST(EmbeddedTable, EveryBuiltFileIsInTheTableAndDecodesToItsBytes) {
  std::set<std::string> on_disk;
  for (const auto& f : fs::recursive_directory_iterator(kDist)) {
    // The leading slash and forward separators give the same form as the table's paths, so the two
    // sets can be compared directly.
    if (f.is_regular_file()) on_disk.insert("/" + fs::relative(f.path(), kDist).generic_string());
  }
  std::set<std::string> in_table;
  for (const auto& f : assets::embedded().files) {
    SCOPED_TRACE(std::string(f.path));
    in_table.insert(std::string(f.path));
    const auto plain = assets::decompress(f);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->size(), f.plain_size);
    // The leading slash is dropped because joining an absolute path to kDist would replace kDist
    // altogether.
    EXPECT_EQ(*plain, read_file(kDist / std::string(f.path.substr(1))));
  }
  // The loop above visits only table entries; this comparison also catches a built file that never
  // reached the table.
  EXPECT_EQ(in_table, on_disk);
}

// The nine files the start needs, in their order, then the scripts of the
// pages loaded later, by path.
TEST(EmbeddedTable, HoldsTheNineFilesInTheirOrderThenThePageScripts) {
  const std::vector<std::string> expected = {"/icon.png",
                                             "/favicon.svg",
                                             "/fonts/manrope-latin.woff2",
                                             "/assets/index.css",
                                             "/fonts/material-icons.woff2",
                                             "/assets/index.js",
                                             "/index.html",
                                             "/fonts/manrope-latin-ext.woff2",
                                             "/logo.svg"};
  std::vector<std::string> got;
  for (const auto& f : assets::embedded().files) got.emplace_back(f.path);
  // Guards the iterator arithmetic below, and requires at least one page script after the nine.
  ASSERT_GT(got.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + expected.size()), expected);
  const std::vector<std::string> rest(got.begin() + expected.size(), got.end());
  EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
  for (const auto& path : rest) {
    EXPECT_TRUE(path.starts_with("/assets/") && path.ends_with(".js")) << path;
  }
}

TEST(EmbeddedTable, IconIsA512PixelRgbaPng) {
  const auto png = plain_of("/icon.png");
  // The checks below read up to index 25: an 8-byte signature, then the header chunk's 4-byte
  // length and 4-byte type, which puts the width at 16, the height at 20, and the depth and colour
  // type at 24 and 25.
  ASSERT_GE(png.size(), 26u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // Reads a big-endian number. The casts stop bytes of 0x80 and above from being sign-extended; 00
  // 00 02 00 gives 2 << 8 = 512.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 512u);  // width
  EXPECT_EQ(be32(20), 512u);  // height
  EXPECT_EQ(png[24], 8);      // bit depth
  EXPECT_EQ(png[25], 6);      // colour type RGBA
}

// Recomputes each source from the decoded script. The vectors are compared in order, so the hashes
// must follow the order of the scripts in the table.
TEST(EmbeddedTable, PolicyHashesAreTheScriptsSha256s) {
  const auto& hashes = assets::embedded().hashes;
  std::vector<std::string> expected;
  for (const auto& f : assets::embedded().files) {
    if (!f.path.ends_with(".js")) continue;
    const auto js = plain_of(f.path);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(js.data()), js.size());
    // The encoded length includes the terminating null, which lets b64 be appended as a C string
    // below.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    expected.push_back(std::string("'sha256-") + b64 + "'");
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(hashes.all_pages, expected);
  // 8 characters for the opening quote and "sha256-", 44 for the padded base64 of 32 bytes, and 1
  // for the closing quote make 53.
  for (const auto& h : hashes.all_pages) EXPECT_EQ(h.size(), 53u);
  ASSERT_EQ(hashes.per_page.size(), 1u);
  ASSERT_TRUE(hashes.per_page.count("/index.html"));
  // The page has an entry even without inline scripts; its empty list says that there are none to
  // allow.
  EXPECT_TRUE(hashes.per_page.at("/index.html").empty());
}

TEST(EmbeddedTable, PageFileLoadsOneModuleScriptAndNothingInline) {
  const auto html = plain_of("/index.html");
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Brenvik</title>"), std::string::npos);
  EXPECT_NE(html.find("<body style=\"background:#1e1e1e\">"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  // Matches opening tags only, since a closing tag has a slash after "<". One match that carries a
  // src therefore means that the page has no inline script.
  const std::regex script(R"(<script\b[^>]*>)");
  std::vector<std::string> tags(std::sregex_token_iterator(html.begin(), html.end(), script),
                                std::sregex_token_iterator());
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_NE(tags[0].find("type=\"module\""), std::string::npos);
  EXPECT_NE(tags[0].find("crossorigin"), std::string::npos);
  EXPECT_NE(tags[0].find("src=\"./assets/index.js\""), std::string::npos);
  EXPECT_NE(html.find("href=\"./assets/index.css\""), std::string::npos);
  EXPECT_NE(html.find("type=\"image/svg+xml\" href=\"./favicon.svg\""), std::string::npos);
}

TEST(EmbeddedTable, StylesheetNamesTheThreeFonts) {
  const auto css = plain_of("/assets/index.css");
  for (const char* font :
       {"manrope-latin.woff2", "manrope-latin-ext.woff2", "material-icons.woff2"}) {
    // The stylesheet lives under /assets/, so "../fonts/" leads to the /fonts/ paths of the table.
    EXPECT_NE(css.find(std::string("../fonts/") + font), std::string::npos) << font;
  }
}

// Covers the three steps of resolve: "/" matches neither as it stands nor as "/.html" and takes
// the final fallback, "/index" matches once ".html" is added, and the script's path matches
// exactly, so the fallbacks do not hide a real file.
TEST(EmbeddedTable, UnknownPathsFallBackToThePage) {
  const auto& table = assets::embedded();
  ASSERT_NE(table.resolve("/"), nullptr);
  EXPECT_EQ(table.resolve("/")->path, "/index.html");
  EXPECT_EQ(table.resolve("/index")->path, "/index.html");
  EXPECT_EQ(table.resolve("/assets/index.js")->path, "/assets/index.js");
}

}  // namespace
