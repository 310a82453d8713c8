/*
 * Checks the application context that lib::build_app_context builds from a table of embedded
 * assets, and the lookup and decoding of those assets. Most tests start from a Fixture, which
 * compresses a tiny page and script into a fresh table, so a test may extend its table without
 * touching another's. The context tests then put questions to the built context: its facts, the
 * content policy header, command grants and URLs that may be opened. The asset tests work on the
 * table or on single entries directly, and the glob test needs neither.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "context/app_context.hpp"

namespace {

std::string brotli(const std::string& plain) {
  // The buffer starts at the encoder's worst-case size, because n is both the room offered and,
  // after the call, the bytes written; the resize below trims the unused tail.
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

const std::string kPage = "<!doctype html><title>Brenvik</title>";

struct Fixture {
  std::string index = brotli(kPage);
  std::string script = brotli("console.log(1)");
  std::vector<assets::EmbeddedFile> files;
  assets::EmbeddedAssets table;
  Fixture() {
    // The last field is the length before compression: the script text is 14 characters. Change
    // the text and this number together.
    files = {{"/index.html", index, kPage.size()}, {"/assets/index.js", script, 14}};
    table.files = files;
    table.hashes.all_pages = {"'sha256-abc'"};
    // The page has no hashes of its own, so a hash found in its policy can only come from
    // all_pages.
    table.hashes.per_page["/index.html"] = {};
  }
};

TEST(AppContext, ProductFactsAndWindow) {
  Fixture f;
  const auto ctx = lib::build_app_context(f.table);
  EXPECT_EQ(ctx.product_name, "Brenvik");
  EXPECT_EQ(ctx.package.version.to_string(), "0.5.0");
  EXPECT_EQ(ctx.package.package_name, "brenvik");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto* w = ctx.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "Brenvik");
  EXPECT_EQ(std::make_pair(w->width, w->height), std::make_pair(1200, 800));
  EXPECT_EQ(std::make_pair(w->min_width, w->min_height), std::make_pair(800, 600));
  // Created but hidden: the window has to be shown later, and Grants checks that main may call
  // plugin:window|show.
  EXPECT_FALSE(w->visible);
  // Until the page paints, the window shows the page file's own dark colour.
  EXPECT_EQ(w->background, "#1e1e1e");
  EXPECT_TRUE(w->create);
  EXPECT_EQ(ctx.default_icon.width, 32);
  EXPECT_EQ(ctx.default_icon.height, 32);
  // Four bytes per pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(ctx.default_icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx.bundle_icons.front(), "icons/32x32.png");
}

TEST(AppContext, UpdaterSettingsShareTheFeedOriginWithThePolicy) {
  Fixture f;
  const auto ctx = lib::build_app_context(f.table);
  const auto& updater = ctx.plugins.at("updater");
  ASSERT_EQ(updater.begin().key(), "endpoints");
  const std::string endpoint = updater.at("endpoints").at(0).get<std::string>();
  const std::string pubkey = updater.at("pubkey").get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);
  // rfind from position 0 can only match at the start, so this is a prefix test.
  ASSERT_EQ(endpoint.rfind("https://", 0), 0u);
  ASSERT_EQ(endpoint.substr(endpoint.size() - 12), "/latest.json");
  // "/latest.json" is 12 characters; cutting it off leaves the part the policy must list.
  const std::string origin = endpoint.substr(0, endpoint.size() - 12);
  const auto csp = lib::csp_header_value(ctx, "/index.html");
  // The search string is one piece, so the order of the sources counts too: the feed's origin must
  // directly follow the ipc sources.
  EXPECT_NE(csp.find("connect-src 'self' ipc: http://ipc.localhost " + origin), std::string::npos)
      << csp;
}

TEST(AppContext, PolicyCarriesTheScriptHashAndForbidsFramesAndObjects) {
  Fixture f;
  const auto ctx = lib::build_app_context(f.table);
  const auto csp = lib::csp_header_value(ctx, "/index.html");
  EXPECT_NE(csp.find("script-src 'self' 'sha256-abc'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("img-src 'self' asset: http://asset.localhost blob: data:"),
            std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

TEST(AppContext, Grants) {
  Fixture f;
  const auto ctx = lib::build_app_context(f.table);
  std::set<std::string> names;
  // The set drops repeated names, so its size equals the list's only when no permission occurs
  // twice.
  for (const auto& g : ctx.grants) names.insert(g.permission);
  EXPECT_EQ(names.size(), ctx.grants.size()) << "a command is granted twice";
  // An exact count, so adding or removing a grant fails here until the number is updated with it.
  EXPECT_EQ(ctx.grants.size(), 103u);

  struct Case {
    const char* invoke;
    const char* window;
    bool local;
    bool granted;
  };
  // Grants go by single command, not by plugin: process|restart is allowed while process|exit is
  // not. The window label and a local page must both fit as well, so show fails for "other" and
  // for a remote page.
  const Case cases[] = {
      {"plugin:window|show", "main", true, true},
      {"plugin:process|restart", "main", true, true},
      {"plugin:process|exit", "main", true, false},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:opener|open_url", "main", true, true},
      {"plugin:opener|reveal_item_in_dir", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:log|log", "main", true, true},
      {"plugin:path|resolve_directory", "main", true, true},
      {"plugin:webview|backdrop", "main", true, true},
      {"plugin:webview|backdrop", "main", false, false},
      {"plugin:window|show", "main", false, false},  // a remote page has no grants
      {"plugin:window|show", "other", true, false},
      {"plugin:window|close", "main", true, false},
      {"scan_directory", "main", true, false},  // program commands are not shell grants
  };
  for (const auto& c : cases) {
    const auto perm = lib::permission_for_command(c.invoke);
    EXPECT_EQ(lib::is_granted(ctx, perm, c.window, c.local), c.granted)
        << c.invoke << " in " << c.window << (c.local ? " (local)" : " (remote)");
  }
}

TEST(AppContext, OpenerScope) {
  Fixture f;
  const auto ctx = lib::build_app_context(f.table);
  // The scheme is compared by case: https passes and HTTPS does not. The program's own brenvik
  // scheme is refused as well.
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.org/a", true}, {"http://example.org", true},
      {"mailto:a@b.c", true},          {"tel:+4712345678", true},
      {"file:///etc/passwd", false},   {"javascript:alert(1)", false},
      {"brenvik://localhost/", false}, {"HTTPS://example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::opener_allows(ctx, c.url), c.allowed) << c.url;
}

// Lookup tries the exact path, then the path with .html added, then the index page: "/about" has
// no entry and gets "/about.html", while "/missing/page" matches neither and gets "/index.html".
TEST(EmbeddedAssets, ResolveFallsBackToHtmlThenIndex) {
  Fixture f;
  std::string about = brotli("about");
  f.files.push_back({"/about.html", about, 5});
  // The table was filled before the new entry was added, so it is set again from the grown list.
  f.table.files = f.files;
  struct Case {
    const char* path;
    const char* served;
  } cases[] = {
      {"/assets/index.js", "/assets/index.js"},
      {"/about", "/about.html"},
      {"/missing/page", "/index.html"},
      {"/", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto* e = f.table.resolve(c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->path, c.served) << c.path;
  }
  // The loop has already shown that "/" resolves, so the pointer can be followed here.
  const auto plain = assets::decompress(*f.table.resolve("/"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, kPage);
}

TEST(EmbeddedAssets, CorruptStreamIsRefused) {
  assets::EmbeddedFile bad{"/x", "not brotli at all", 40};
  // Undecodable data must come back as an empty result; an exception would fail the test.
  EXPECT_FALSE(assets::decompress(bad));
  assets::EmbeddedFile wrong_size{"/y", "", 3};
  EXPECT_FALSE(assets::decompress(wrong_size));
}

TEST(EmbeddedAssets, MimeTypes) {
  EXPECT_EQ(assets::mime_type("/index.html"), "text/html");
  EXPECT_EQ(assets::mime_type("/assets/index.js"), "text/javascript");
  EXPECT_EQ(assets::mime_type("/fonts/a.woff2"), "font/woff2");
  EXPECT_EQ(assets::mime_type("/favicon.svg"), "image/svg+xml");
  // A name without an extension gets the generic binary type.
  EXPECT_EQ(assets::mime_type("/noext"), "application/octet-stream");
}

TEST(Glob, Matches) {
  EXPECT_TRUE(lib::glob_match("main", "main"));
  EXPECT_TRUE(lib::glob_match("ma*", "main"));
  EXPECT_TRUE(lib::glob_match("*", ""));
  EXPECT_TRUE(lib::glob_match("m?in", "main"));
  // The pattern must cover the whole text, so a matching prefix is not enough.
  EXPECT_FALSE(lib::glob_match("main", "mainx"));
  EXPECT_FALSE(lib::glob_match("https://*", "http://x"));
}

}  // namespace
