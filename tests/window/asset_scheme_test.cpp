// The asset scheme: application icons of the last scan, nothing else.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../common/temp_dir.hpp"
#include "context/app_context.hpp"
#include "platform/path_text.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/icns.hpp"
#include "uninstaller/icon_scope.hpp"

namespace {

namespace fs = std::filesystem;

// Writes the number with its highest byte first, as PNG and ICNS both store their lengths,
// whatever the host's byte order.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The start of a PNG of the given size, and a tag so tests tell them apart.
std::string png(std::uint32_t side, const std::string& tag) {
  // The IHDR length of 13 covers two 4-byte sides and the 5 bytes after them. Those 5 hold zero
  // bytes, so the string needs an explicit length or it would end at the first of them. The tag
  // sits where the checksum would go: this is enough for code that reads the header, not for a
  // decoder.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(side) + be32(side) +
         std::string("\x08\x06\0\0\0", 5) + tag;
}

// Lengths count their own 8-byte header: an entry with 100 bytes of data says 108, and a family
// with only that entry says 116.
std::string icns(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string body;
  for (const auto& [type, data] : entries) {
    body += type + be32(static_cast<std::uint32_t>(8 + data.size())) + data;
  }
  return "icns" + be32(static_cast<std::uint32_t>(8 + body.size())) + body;
}

// Creates missing parent folders first. The stream is a temporary, closed at the end of its
// statement, so the file is complete on return.
void write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// No reserved character is let through, so each slash becomes %2F and the whole path is one
// component after the host. Bytes outside ASCII are escaped as well, which lets a name with the
// byte FF pass. GLib allocates the result, so it is copied and then freed with g_free.
std::string url(const std::string& path) {
  gchar* e = g_uri_escape_string(path.c_str(), nullptr, FALSE);
  std::string out = std::string("asset://localhost/") + e;
  g_free(e);
  return out;
}

TEST(Icns, LargestPngUpTo256) {
  struct Case {
    const char* what;
    std::string file;
    std::optional<std::string> want;
  };
  // An image above 256 pixels is passed over, not scaled: 512 and 1024 alone give no result. An
  // entry length of 5000 would lead past the end of the file, and one of 4 is shorter than the
  // entry's own 8-byte header; both must give no image.
  const Case cases[] = {
      {"largest of several",
       icns({{"ic07", png(128, "a")}, {"ic08", png(256, "b")}, {"ic09", png(512, "c")}}),
       png(256, "b")},
      {"retina 128@2x counts as 256", icns({{"ic13", png(256, "r")}, {"ic07", png(128, "a")}}),
       png(256, "r")},
      {"only larger images", icns({{"ic09", png(512, "c")}, {"ic10", png(1024, "d")}}),
       std::nullopt},
      {"old formats only", icns({{"is32", std::string(100, 'x')}, {"TOC ", be32(0)}}),
       std::nullopt},
      {"not an icon family", png(128, "a"), std::nullopt},
      {"entry length past the end", "icns" + be32(1000) + "ic07" + be32(5000) + png(128, "a"),
       std::nullopt},
      {"entry length below its header", "icns" + be32(24) + "ic07" + be32(4) + png(16, "z"),
       std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::icns_png(c.file), c.want) << c.what;
}

class AssetScheme : public ::testing::Test {
 protected:
  // Gives each refusal its own cause. Gone.icns is in the scope but never written, Leak.png is in
  // the scope but links out of the bundle, and secret.png and Other.icns exist but are not in the
  // scope. Each scope entry pairs an icon with the bundle it must stay in.
  void SetUp() override {
    write(app_ + "/Contents/Resources/AppIcon.icns",
          icns({{"ic07", png(128, "a")}, {"ic08", png(256, "b")}}));
    write(app_ + "/Contents/Resources/Small.png", png(32, "p"));
    write(app_ + "/Contents/Resources/Text.icon", "plain text");
    write(app_ + "/Contents/Resources/Big.icns", icns({{"ic10", png(1024, "d")}}));
    write(t_ / "secret.png", png(16, "secret"));
    write(t_ / "Other.app/Contents/Resources/Other.icns", icns({{"ic07", png(128, "o")}}));
    fs::create_symlink(t_ / "secret.png", app_ + "/Contents/Resources/Leak.png");
    std::vector<std::pair<std::string, std::string>> scope;
    for (const char* f :
         {"AppIcon.icns", "Small.png", "Text.icon", "Big.icns", "Leak.png", "Gone.icns"}) {
      scope.emplace_back(app_ + "/Contents/Resources/" + f, app_);
    }
    uninstaller::set_served_icons(std::move(scope));
  }
  // The scope is set through a free function and is not part of ctx_, so it is emptied here to
  // keep one test's icons out of the next.
  void TearDown() override { uninstaller::set_served_icons({}); }

  test_common::TempDir t_;
  // Members are initialised in the order they are declared: app_ needs t_, and ctx_ needs table_.
  std::string app_ = t_ / "Applications/Editor.app";
  assets::EmbeddedAssets table_{};
  lib::AppContext ctx_ = lib::build_app_context(table_);
};

TEST_F(AssetScheme, ServesOnlyIconsOfTheLastScan) {
  const std::string res = app_ + "/Contents/Resources/";
  struct Case {
    std::string uri;
    // 400 is for a URI that does not name an absolute path under this scheme and host, 403 for a
    // path that is not in the scope or leads out of its bundle, 404 for a listed file that is
    // gone, and 415 for a listed file without a usable PNG.
    int status;
    std::string mime;
    std::string body;  // checked for status 200
  };
  const Case cases[] = {
      {url(res + "AppIcon.icns"), 200, "image/png", png(256, "b")},
      {url(res + "AppIcon.icns") + "?v=1", 200, "image/png", png(256, "b")},
      {url(res + "Small.png"), 200, "image/png", png(32, "p")},
      {url(res + "Text.icon"), 415, "text/plain", ""},
      {url(res + "Big.icns"), 415, "text/plain", ""},
      {url(res + "Gone.icns"), 404, "text/plain", ""},
      // In the scan's list, but a link that leads out of the bundle.
      {url(res + "Leak.png"), 403, "text/plain", ""},
      // Not returned by the scan, inside or outside a bundle.
      {url(t_ / "secret.png"), 403, "text/plain", ""},
      {url(t_ / "Other.app/Contents/Resources/Other.icns"), 403, "text/plain", ""},
      {url(res + "../Resources/AppIcon.icns"), 403, "text/plain", ""},
      {url("/etc/passwd"), 403, "text/plain", ""},
      {"asset://localhost/" + res.substr(1) + "AppIcon.icns", 400, "text/plain", ""},
      {"asset://localhost/%2Fx%00y", 400, "text/plain", ""},
      {"asset://elsewhere/" + url(res + "AppIcon.icns").substr(18), 400, "text/plain", ""},
      {"brenvik://localhost/index.html", 400, "text/plain", ""},
  };
  for (const auto& c : cases) {
    const auto r = shell::serve_asset_request(ctx_, "GET", c.uri);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.mime, c.mime) << c.uri;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body) << c.uri;
    }
  }
  // The icon itself can be served, so 405 comes from the method alone. HEAD gives the status of a
  // GET with no body.
  EXPECT_EQ(shell::serve_asset_request(ctx_, "POST", url(res + "AppIcon.icns")).status, 405);
  const auto head = shell::serve_asset_request(ctx_, "HEAD", url(res + "AppIcon.icns"));
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());

  // A new scan replaces the scope.
  uninstaller::set_served_icons({});
  // This request gave 200 above and the file is still there; only the scope has changed.
  EXPECT_EQ(shell::serve_asset_request(ctx_, "GET", url(res + "AppIcon.icns")).status, 403);
  // A context without the scheme serves nothing.
  uninstaller::set_served_icons({{res + "Small.png", app_}});
  // Small.png has just been put back in the scope, so the 403 can only come from the flag cleared
  // on this copy.
  lib::AppContext off = ctx_;
  off.serve_app_icons = false;
  EXPECT_EQ(shell::serve_asset_request(off, "GET", url(res + "Small.png")).status, 403);
}

TEST_F(AssetScheme, IconsOfBundlesWhoseNamesReadAlike) {
  // The byte FF and the character U+FFFD read alike; the reply names each by
  // its path text, and each request must reach its own bundle's file.
  const std::string apps = t_ / "Applications";
  std::vector<std::pair<std::string, std::string>> scope;
  // The first name holds the single byte FF, the second the three UTF-8 bytes of U+FFFD. Each
  // picture is tagged with its bundle's name, so the body tells which file was opened.
  for (const std::string name : {"Tool\xff.app", "Tool\xef\xbf\xbd.app"}) {
    write(apps + "/" + name + "/Contents/Resources/Icon.png", png(32, name));
    scope.emplace_back(platform::path_text(apps + "/" + name + "/Contents/Resources/Icon.png"),
                       platform::path_text(apps + "/" + name));
  }
  uninstaller::set_served_icons(scope);
  for (const auto& [icon, bundle] : scope) {
    const auto r = shell::serve_asset_request(ctx_, "GET", url(icon));
    EXPECT_EQ(r.status, 200) << icon;
    // raw_path turns the path text back into the bytes of the name on disk, which is what the tag
    // was made from.
    EXPECT_EQ(r.body, png(32, fs::path(platform::raw_path(bundle)).filename().string())) << icon;
  }
  // The raw bytes are not what the reply showed.
  EXPECT_EQ(shell::serve_asset_request(ctx_, "GET",
                                       url(apps + "/Tool\xff.app/Contents/Resources/Icon.png"))
                .status,
            403);
}

}  // namespace
