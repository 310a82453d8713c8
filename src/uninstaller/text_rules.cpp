/*
 * Lower-cases, compares and trims UTF-8 names and tests the characters around a position in them.
 * Decoding and character properties come from ICU, while ASCII-only lower-casing and
 * ascii_case_equal work on plain bytes. The functions share no state, and the trimmed result is a
 * view into the caller's text. ICU takes 32-bit offsets, so text handed to it must fit that range.
 */
#include "uninstaller/text_rules.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace uninstaller {

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  if (ascii) {
    // The common case needs no conversion; ASCII maps to ASCII.
    out.assign(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // The byte length can change: "İ" is two bytes and its lower case three, so offsets into the
  // result do not fit the original text.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

bool ascii_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, n, c);
    // An ill-formed byte gives a negative c and ends the trim, so it is kept.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = n;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool letter_or_digit_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(at);
  UChar32 c;
  // A position inside a character decodes as ill-formed and gives false.
  U8_NEXT(s, i, static_cast<std::int32_t>(text.size()), c);
  return c >= 0 && u_isalnum(c);
}

bool letter_or_digit_before(std::string_view text, std::size_t at) {
  // `at` may equal the size, which tests the last character: in "com.foo", 7 looks at the final
  // "o" and 4 at the dot.
  if (at == 0 || at > text.size()) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(at);
  UChar32 c;
  U8_PREV(s, 0, i, c);
  return c >= 0 && u_isalnum(c);
}

}  // namespace uninstaller
