/*
 * Turns the argument list into either a filled Options, a help request or one error message.
 * parse_args checks the encoding of all arguments first, then walks them once from left to right;
 * each known flag selects a slot in Options, and the argument after it is stored there as text or,
 * through parse_count, as a number. Only after the walk is the root checked, since it may come
 * anywhere. Errors go through fail, whose result carries default options and not the ones read so
 * far.
 */
#include "options.hpp"

#include <limits>

#include <fmt/format.h>

#include "platform/path_text.hpp"

namespace poltrane {

const std::string& usage_text() {
  static const std::string text =
      "Usage: poltrane --root <path> [options]\n"
      "\n"
      "Options:\n"
      "  --engine <name>          Scanner engine (default: bulk-attrs)\n"
      "  --tree-depth <n>         Max tree depth used by scanner (default: 8)\n"
      "  --cold-runs <n>          Number of cold runs (default: 1)\n"
      "  --warm-runs <n>          Number of warm runs (default: 3)\n"
      "  --label <name>           Scenario label (default: benchmark)\n"
      "  --output <path>          Output JSON file path\n"
      "  --output-dir <path>      Output directory when --output is omitted (default: "
      "bench-results)\n"
      "  --exclude <path>         Path to exclude (repeatable)\n"
      "  --help                   Show this help\n";
  return text;
}

// One leading "+" is dropped, so "+5" gives 5, while "+", "++5", "-1" and an empty text give
// nothing.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. At 1844674407370955161 a next digit 5 still
    // fits and gives the largest 64-bit number; a 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

ParseResult fail(std::string message) {
  ParseResult r;
  r.kind = ParseResult::Kind::error;
  r.error = std::move(message);
  return r;
}

}  // namespace

ParseResult parse_args(const std::vector<std::string>& args) {
  // Reports, messages and file names are text; a path that is not UTF-8
  // could not be written into the report faithfully.
  for (const std::string& a : args) {
    if (!platform::is_valid_utf8(a)) {
      return fail(fmt::format("argument is not valid UTF-8: {}", platform::lossy_utf8(a)));
    }
  }

  ParseResult r;
  Options& o = r.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    const bool has_value = i + 1 < args.size();

    // Help ends the walk at once, so it needs no --root and later flags go unread. An earlier
    // error wins, and "--label --help" makes "--help" the label.
    if (flag == "-h" || flag == "--help") {
      r.kind = ParseResult::Kind::help;
      return r;
    }

    std::string* text_slot = nullptr;
    if (flag == "--root") {
      // A repeated --root starts again from an empty string. Should the value be missing, fail
      // returns a fresh result, so the emptied slot is not seen.
      text_slot = &o.root.emplace();
    } else if (flag == "--engine") {
      text_slot = &o.engine;
    } else if (flag == "--label") {
      text_slot = &o.label;
    } else if (flag == "--output") {
      text_slot = &o.output.emplace();
    } else if (flag == "--output-dir") {
      text_slot = &o.output_dir;
    }
    if (text_slot != nullptr || flag == "--exclude") {
      if (!has_value) return fail(fmt::format("{} requires a value", flag));
      if (text_slot != nullptr) {
        *text_slot = args[++i];
      } else {
        o.excludes.push_back(args[++i]);
      }
      continue;
    }

    std::uint64_t* count_slot = nullptr;
    if (flag == "--tree-depth") {
      count_slot = &o.tree_depth;
    } else if (flag == "--cold-runs") {
      count_slot = &o.cold_runs;
    } else if (flag == "--warm-runs") {
      count_slot = &o.warm_runs;
    }
    if (count_slot != nullptr) {
      if (!has_value) return fail(fmt::format("missing value for {}", flag));
      // The step past the value keeps the loop from reading it as a flag.
      const std::string& value = args[++i];
      const auto n = parse_count(value);
      if (!n) return fail(fmt::format("invalid integer for {}: {}", flag, value));
      *count_slot = *n;
      continue;
    }

    return fail(fmt::format("unknown flag: {}", flag));
  }
  if (!o.root) return fail("--root is required");
  return r;
}

}  // namespace poltrane
