#include "shell/shown_text.hpp"

#include <cstdint>
#include <cstdio>

namespace shell {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at `text[at]` and its length; U+FFFD and 1 for a byte that
// does not start a well-formed sequence.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  if (at + len > text.size()) return {kReplacement, 1};
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {kReplacement, 1};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1};
  return {cp, len};
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Embeddings and overrides (U+202A–U+202E) and isolates (U+2066–U+2069).
bool direction_mark(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Characters that take no room: the soft hyphen, the Arabic letter mark,
// the Mongolian vowel separator, zero-width spaces and joiners, the marks of
// U+200E/F and U+2060-U+206F, the byte-order mark and interlinear
// annotation marks.
bool invisible(char32_t cp) {
  return cp == 0xAD || cp == 0x61C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

enum class Mode { line, block, visible };

// How `cp` is written in visible mode: a named escape or "<U+XXXX>".
std::string visible_form(char32_t cp) {
  switch (cp) {
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    case '\t':
      return "\\t";
    default: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(cp));
      return buf;
    }
  }
}

// Appends the kept characters of `text` to `out`, at most `limit` of them
// (an escape counts as one); false when some were left over.
bool keep(std::string_view text, std::size_t limit, Mode mode, std::string& out) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto [cp, len] = decode(text, at);
    at += len;
    const bool hidden = control(cp) || direction_mark(cp);
    const bool kept_control = mode == Mode::block && (cp == '\n' || cp == '\t');
    if (mode == Mode::visible && (hidden || invisible(cp))) {
      if (count == limit) return false;
      out += visible_form(cp);
      ++count;
      continue;
    }
    if (hidden && !kept_control) continue;
    if (count == limit) return false;
    encode(cp, out);
    ++count;
  }
  return true;
}

}  // namespace

std::string shown(std::string_view text, std::size_t limit) {
  std::string out;
  if (!keep(text, limit, Mode::line, out)) out += "…";
  return out;
}

std::string shown_visibly(std::string_view text, std::size_t limit) {
  std::string out;
  if (!keep(text, limit, Mode::visible, out)) out += "…";
  return out;
}

std::string shown_block(std::string_view text) {
  std::string out;
  keep(text, SIZE_MAX, Mode::block, out);
  return out;
}

}  // namespace shell
