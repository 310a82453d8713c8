// Text and path helpers shared by every module.
//
// Paths are byte strings (std::string holding the raw bytes the file system
// gave us). Names become display text only through lossy_utf8(). A path that
// travels as text (scan keys, tree paths, the page's arguments) is path text:
// path_text() is injective, so two names that read alike never share a key,
// and raw_path() gives the bytes back. Path keys are compared component by
// component, so "/a/b", "/a/b/", "/a//b" and "/a/./b"
// are one key; PathHash and PathEq make that hold inside unordered maps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True when the bytes are already valid UTF-8 (lossy_utf8 would copy them).
bool is_valid_utf8(std::string_view bytes);

// Path text of raw bytes: the bytes themselves when they are valid UTF-8 and
// hold no U+FFFD; otherwise each byte of an invalid sequence is written as
// U+FFFD and two uppercase hex digits, and a U+FFFD of the name is doubled.
std::string path_text(std::string_view bytes);
// True when path_text(bytes) equals the bytes.
bool is_plain_text(std::string_view bytes);
// The bytes that path text names. A lone U+FFFD (not followed by a second one
// or by two uppercase hex digits, as text typed by a person) stands for itself.
std::string raw_path(std::string_view text);
// The lossy text of the bytes a path text names, for display.
std::string display_text(std::string_view text);

// A path the page sent, for a message: each NUL byte (which would cut the
// text short further on) shown as U+FFFD.
std::string shown_path(std::string_view path);

// Joins a folder path and a name with one "/", added only when the path does
// not already end with "/" (so "/" + "Users" is "/Users", never "//Users").
std::string join_path(std::string_view dir, std::string_view name);

// Component-wise path comparison and hashing.
bool paths_equal(std::string_view a, std::string_view b);
std::size_t path_hash(std::string_view p);

struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view p) const { return path_hash(p); }
};
struct PathEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return paths_equal(a, b); }
};

template <typename V>
using PathMap = std::unordered_map<std::string, V, PathHash, PathEq>;

// Lexical clean-up of an absolute path: repeated "/" and "." components
// dropped, no trailing "/" (the root stays "/"). ".." is left alone.
std::string normalize_absolute(std::string_view path);

// True when any component of the path is "..".
bool has_parent_component(std::string_view p);

// Number of components, the root "/" counted as one ("/Users" has two).
std::size_t component_count(std::string_view p);

// Components of a path, skipping empty and "." components (a leading "." too).
std::vector<std::string_view> path_components(std::string_view p);

}  // namespace platform
