// Serving the embedded table over brenvik://localhost/ and judging navigations.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "shell/navigation.hpp"
#include "shell/scheme.hpp"

namespace {

// The buffer starts at the encoder's own upper bound plus 16 bytes. `size` goes in as the room
// available and comes back as the bytes written, so the resize drops the zero padding; without it
// the table would hold streams with NULs after their end.
std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

const std::string kIndex = "<!doctype html><title>Brenvik</title>";
const std::string kScript = "console.log(1)";
const std::string kAbout = "<p>about</p>";

// Members initialise in declaration order, so the compressed strings must stand above `files`, and
// `files` above `table`, whose initialisers read them. The tests declare a Table before the
// context built from it, so it outlives that context.
struct Table {
  std::string index = brotli(kIndex), script = brotli(kScript), about = brotli(kAbout);
  // Stored without going through brotli() and listed with a plain size of 100, so it cannot be
  // unpacked; the request for /broken.css must end in status 500.
  std::string broken = "not a brotli stream";
  std::vector<assets::EmbeddedFile> files{
      {"/index.html", index, kIndex.size()},
      {"/assets/index.js", script, kScript.size()},
      {"/about.html", about, kAbout.size()},
      {"/broken.css", broken, 100},
  };
  // The hash carries its own single quotes, because the policy test looks for it in script-src
  // with them.
  assets::EmbeddedAssets table{files, {{"'sha256-abc='"}, {{"/index.html", {}}}}};
};

// Names are compared exactly, case included, and the first match wins. An absent header gives the
// same empty string as an empty one; the script check below uses that to show that no policy was
// sent.
std::string header(const shell::SchemeResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

TEST(Scheme, ServesTheTableWithFallbacks) {
  Table t;
  const auto ctx = lib::build_app_context(t.table);
  struct Case {
    const char* uri;
    int status;
    const std::string* body;
    const char* mime;
  };
  // An exact path wins. "/about" has no entry of its own and gets about.html, while an unknown
  // path such as "/settings/deep/path" gets the index page. Query and fragment play no part, and
  // "%61ssets" is decoded to "assets" before the lookup.
  const Case cases[] = {
      {"brenvik://localhost/", 200, &kIndex, "text/html; charset=utf-8"},
      {"brenvik://localhost", 200, &kIndex, "text/html; charset=utf-8"},
      {"brenvik://localhost/index.html", 200, &kIndex, "text/html; charset=utf-8"},
      {"brenvik://localhost/assets/index.js?v=2#top", 200, &kScript, "text/javascript"},
      {"brenvik://localhost/%61ssets/index.js", 200, &kScript, "text/javascript"},
      {"brenvik://localhost/about", 200, &kAbout, "text/html; charset=utf-8"},
      {"brenvik://localhost/settings/deep/path", 200, &kIndex, "text/html; charset=utf-8"},
      {"brenvik://localhost/../../etc/passwd", 200, &kIndex, "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const auto r = shell::serve_request(ctx, "GET", c.uri);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.body, *c.body) << c.uri;
    EXPECT_EQ(r.mime, c.mime) << c.uri;
  }
}

TEST(Scheme, HtmlCarriesThePolicyWithTheScriptHash) {
  Table t;
  const auto ctx = lib::build_app_context(t.table);
  const auto page = shell::serve_request(ctx, "GET", "brenvik://localhost/index.html");
  const auto csp = header(page, "Content-Security-Policy");
  EXPECT_NE(csp.find("script-src 'self' 'sha256-abc='"), std::string::npos) << csp;
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
  const auto script = shell::serve_request(ctx, "GET", "brenvik://localhost/assets/index.js");
  EXPECT_EQ(header(script, "Content-Security-Policy"), "");
  EXPECT_EQ(header(script, "X-Content-Type-Options"), "nosniff");
}

TEST(Scheme, RefusesWhatIsNotOurs) {
  Table t;
  const auto ctx = lib::build_app_context(t.table);
  struct Case {
    const char* method;
    const char* uri;
    int status;
  };
  // "localhost.evil.example" begins with the right host, so a prefix comparison would let it
  // through. A wrong host or scheme answers 404 like an absent page, a wrong method 405, and an
  // encoded NUL 400.
  const Case cases[] = {
      {"GET", "brenvik://evil.example/index.html", 404},
      {"GET", "brenvik://localhost.evil.example/index.html", 404},
      {"GET", "https://localhost/index.html", 404},
      {"POST", "brenvik://localhost/index.html", 405},
      {"GET", "brenvik://localhost/a%00b", 400},
      {"GET", "brenvik://localhost/broken.css", 500},
  };
  for (const auto& c : cases) {
    const auto r = shell::serve_request(ctx, c.method, c.uri);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.uri;
    EXPECT_EQ(r.mime, "text/plain") << c.uri;
  }
}

TEST(Scheme, NoPageFileMeansNotFound) {
  const std::string js = brotli(kScript);
  const assets::EmbeddedFile files[] = {{"/assets/index.js", js, kScript.size()}};
  const assets::EmbeddedAssets table{files, {}};
  const auto ctx = lib::build_app_context(table);
  EXPECT_EQ(shell::serve_request(ctx, "GET", "brenvik://localhost/x").status, 404);
  EXPECT_EQ(shell::serve_request(ctx, "GET", "brenvik://localhost/assets/index.js").status, 200);
}

TEST(Navigation, OnlyOurPagesLoadAndTheScopeLeavesThroughTheOpener) {
  Table t;
  const auto ctx = lib::build_app_context(t.table);
  using V = shell::NavigationVerdict;
  struct Case {
    const char* uri;
    bool new_window;
    V want;
  };
  // A new window turns the verdict for the program's own page from Allow to Refuse, whereas an
  // https link gets the same verdict both ways. Schemes outside the external ones, and an empty
  // URI, are refused.
  const Case cases[] = {
      {"brenvik://localhost/index.html", false, V::Allow},
      {"brenvik://localhost/", false, V::Allow},
      {"brenvik://localhost/index.html", true, V::Refuse},  // no second window
      {"brenvik://localhost.evil.example/", false, V::Refuse},
      {"brenvik://other/", false, V::Refuse},
      {"https://example.org/page", false, V::OpenExternally},
      {"https://example.org/page", true, V::OpenExternally},
      {"http://example.org/", false, V::OpenExternally},
      {"mailto:someone@example.org", false, V::OpenExternally},
      {"tel:+4512345678", true, V::OpenExternally},
      {"file:///etc/passwd", false, V::Refuse},  // also a dropped file
      {"file:///home/ann/report.pdf", true, V::Refuse},
      {"data:text/html,<script>1</script>", false, V::Refuse},
      {"javascript:alert(1)", false, V::Refuse},
      {"about:blank", false, V::Refuse},
      {"ftp://example.org/", false, V::Refuse},
      {"", false, V::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::classify_navigation(ctx, c.uri, c.new_window), c.want)
        << c.uri << " new_window=" << c.new_window;
  }
}

}  // namespace
