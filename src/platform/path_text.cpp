/*
 * Converts between raw path bytes and text, and compares paths by their components. One UTF-8
 * decoding step drives the lossy conversion, the validity test and the reversible escaping, so
 * they agree on where an invalid sequence ends. path_text escapes bytes with U+FFFD as the marker
 * and raw_path undoes it; a change to one needs the matching change in the other. Equality and
 * hashing both follow the component rules of Components, and must stay in step for hash maps to
 * find equal keys.
 */
#include "platform/path_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace platform {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid; on an
// invalid sequence `bad` receives the length of its maximal invalid subpart.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Only the first continuation byte has a narrower range: E0 from A0 and F0 from 90 bar overlong
  // forms, ED up to 9F bars surrogates, and F4 up to 8F stops at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = (k == 1) ? lo : 0x80;
    const unsigned char h = (k == 1) ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  // For E2 82 41 the loop stops at k = 2, so bad is 2 and decoding resumes at 41. On failure bad
  // is at least 1, which keeps callers advancing.
  if (k == need + 1) return k;
  bad = k;  // the lead byte plus the continuation bytes that were still valid
  return 0;
}

// Walks a path one component at a time without copying; the views point into the caller's bytes.
// "/a/./b/" yields a and b, while "./a" yields . and a, so it differs from "a".
struct Components {
  std::string_view p;
  std::size_t i = 0;
  bool rooted = false;
  bool first = true;

  explicit Components(std::string_view path) : p(path) { rooted = !p.empty() && p[0] == '/'; }
  // Yields the next component; "." components are skipped except a leading one
  // of a relative path, which is significant.
  bool next(std::string_view& out) {
    while (i < p.size()) {
      while (i < p.size() && p[i] == '/') ++i;
      if (i >= p.size()) break;
      std::size_t j = i;
      while (j < p.size() && p[j] != '/') ++j;
      std::string_view c = p.substr(i, j - i);
      const bool leading = first && !rooted && i == 0;
      first = false;
      i = j;
      if (c == "." && !leading) continue;
      out = c;
      return true;
    }
    return false;
  }
};

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII fast path, eight bytes at a time.
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      // The position may be unaligned after a multi-byte sequence, so the bytes are copied rather
      // than read through a cast pointer.
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(s, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr char kHex[] = "0123456789ABCDEF";

// Lowercase digits give -1, matching the uppercase-only kHex, so U+FFFD followed by e9 is not an
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_plain_text(std::string_view s) {
  // Nearly every name is ASCII, which is plain: one pass over its bytes,
  // eight at a time.
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    any |= w;
  }
  for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
  if ((any & 0x8080'8080'8080'8080ULL) == 0) return true;
  return is_valid_utf8(s) && s.find(kReplacement) == std::string_view::npos;
}

std::string path_text(std::string_view s) {
  if (is_plain_text(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(s, i, bad);
    if (n) {
      const auto seq = s.substr(i, n);
      out.append(seq);
      // Doubling marks a genuine U+FFFD, so it can't be mistaken for the start of an escape even
      // if hex digits follow it in the name.
      if (seq == kReplacement) out.append(kReplacement);
      i += n;
      continue;
    }
    // Byte E9 becomes U+FFFD followed by E9, high half first.
    for (std::size_t k = 0; k < bad; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      out.append(kReplacement);
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
    i += bad;
  }
  return out;
}

std::string raw_path(std::string_view t) {
  std::size_t at = t.find(kReplacement);
  if (at == std::string_view::npos) return std::string(t);
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  for (; at != std::string_view::npos; at = t.find(kReplacement, i)) {
    out.append(t.substr(i, at - i));
    const std::size_t next = at + kReplacement.size();
    // The doubled marker is tested before the hex form and both markers are consumed, so digits
    // after a pair stay plain text. Scanning resumes after what was decoded.
    if (t.substr(next, kReplacement.size()) == kReplacement) {
      out.append(kReplacement);
      i = next + kReplacement.size();
    } else if (next + 2 <= t.size() && hex_value(t[next]) >= 0 && hex_value(t[next + 1]) >= 0) {
      // For the digits E9 this is 14 * 16 + 9 = 233, the original byte.
      out.push_back(static_cast<char>(hex_value(t[next]) * 16 + hex_value(t[next + 1])));
      i = next + 2;
    } else {
      out.append(kReplacement);
      i = next;
    }
  }
  out.append(t.substr(i));
  return out;
}

std::string display_text(std::string_view t) {
  if (t.find(kReplacement) == std::string_view::npos) return std::string(t);
  return lossy_utf8(raw_path(t));
}

std::string shown_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\0') {
      out.append("\xEF\xBF\xBD");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + name.size() + 1);
  out.append(dir);
  // An empty dir also gets the slash, so "" and "a" give "/a".
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool paths_equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  Components ca(a), cb(b);
  // Components leaves the root out, so without this test "/a" and "a" would compare equal.
  if (ca.rooted != cb.rooted) return false;
  std::string_view x, y;
  for (;;) {
    const bool hx = ca.next(x);
    const bool hy = cb.next(y);
    if (hx != hy) return false;
    if (!hx) return true;
    if (x != y) return false;
  }
}

namespace {

// True when p is already in the form its components spell: no empty or "."
// components after the first, no trailing "/" (except the root itself).
bool is_canonical(std::string_view p) {
  if (p.empty()) return true;
  if (p.size() > 1 && p.back() == '/') return false;
  const char* b = p.data();
  const char* e = b + p.size();
  for (const char* s = static_cast<const char*>(std::memchr(b, '/', p.size())); s;
       s = static_cast<const char*>(std::memchr(s + 1, '/', static_cast<std::size_t>(e - s - 1)))) {
    const char* n = s + 1;
    if (n == e) break;
    if (*n == '/') return false;
    // A "." is looked for only after a slash, so "./a" passes, just as Components keeps its
    // leading dot.
    if (*n == '.' && (n + 1 == e || n[1] == '/')) return false;
    if (n + 1 >= e) break;
  }
  return true;
}

}  // namespace

std::size_t path_hash(std::string_view p) {
  // Hash of the canonical spelling, so every spelling of a path agrees.
  if (is_canonical(p)) return std::hash<std::string_view>()(p);
  // "/a//b/./c/" is rebuilt as "/a/b/c", the spelling the shortcut above hashes directly.
  std::string canon;
  canon.reserve(p.size());
  Components c(p);
  if (c.rooted) canon.push_back('/');
  std::string_view comp;
  bool first = true;
  while (c.next(comp)) {
    if (!first) canon.push_back('/');
    canon.append(comp);
    first = false;
  }
  return std::hash<std::string_view>()(canon);
}

bool has_parent_component(std::string_view p) {
  Components c(p);
  std::string_view comp;
  while (c.next(comp)) {
    // Whole components are compared, so "a..b" doesn't count.
    if (comp == "..") return true;
  }
  return false;
}

std::size_t component_count(std::string_view p) {
  Components c(p);
  // "./a" counts as two here, though path_components returns just a for it.
  std::size_t n = c.rooted ? 1 : 0;
  std::string_view comp;
  while (c.next(comp)) ++n;
  return n;
}

std::vector<std::string_view> path_components(std::string_view p) {
  // The views point into p's bytes, which must outlive the result.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    if (i >= p.size()) break;
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (auto c = p.substr(i, j - i); c != ".") out.push_back(c);
    i = j;
  }
  return out;
}

std::string normalize_absolute(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    // Without a further slash find gives npos, which min turns into the path's end; after trailing
    // slashes comp is then empty.
    const auto end = std::min(path.find('/', i), path.size());
    const std::string_view comp = path.substr(i, end - i);
    i = end;
    if (comp.empty() || comp == ".") continue;
    out.push_back('/');
    out.append(comp);
  }
  return out.empty() ? std::string("/") : out;
}

}  // namespace platform
