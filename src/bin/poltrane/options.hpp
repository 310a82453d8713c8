// The poltrane command line: options, their defaults and the usage text.
// Every option that takes a value takes the next argument, whatever it looks
// like; a repeated option replaces the earlier value, except --exclude, which
// adds one path each time. Parsing stops at the first error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace poltrane {

struct Options {
  std::optional<std::string> root;
  std::string engine = "bulk-attrs";
  std::uint64_t tree_depth = 8;
  std::uint64_t cold_runs = 1;
  std::uint64_t warm_runs = 3;
  std::string label = "benchmark";
  std::optional<std::string> output;
  std::string output_dir = "bench-results";
  std::vector<std::string> excludes;
};

struct ParseResult {
  enum class Kind { run, help, error };
  Kind kind = Kind::run;
  Options options;
  std::string error;  // the message, without "error: "
};

// The usage text, each line ending in a line break.
const std::string& usage_text();

// An unsigned 64-bit decimal: an optional leading "+", then digits only.
std::optional<std::uint64_t> parse_count(std::string_view text);

// Reads the arguments after the program name.
ParseResult parse_args(const std::vector<std::string>& args);

}  // namespace poltrane
