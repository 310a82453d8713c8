/*
 * Computes the timing statistics of a phase, builds the report's file name and renders the report
 * as JSON text. phase_stats reduces the runs to numbers, which the caller stores in the
 * BenchReport; render_report only copies what it finds there and computes no statistics itself.
 * The JSON is built in ordered objects, so the order of the assignments is the order of the keys
 * in the output. File names go through sanitize_part, which replaces every character outside a
 * small ASCII set.
 */
#include "report.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace poltrane {

using ordered_json = nlohmann::ordered_json;

PhaseStats phase_stats(const std::vector<BenchRun>& runs, std::string_view phase) {
  std::vector<std::uint64_t> ms;
  for (const BenchRun& r : runs) {
    if (r.phase == phase) ms.push_back(r.result.elapsed_ms);
  }
  PhaseStats s;
  s.count = ms.size();
  // Without runs the three times stay unset and are rendered as null, which keeps them apart from
  // a measured 0 ms.
  if (ms.empty()) return s;
  std::sort(ms.begin(), ms.end());
  s.min_ms = ms.front();
  s.max_ms = ms.back();
  const std::size_t mid = ms.size() / 2;
  if (ms.size() % 2 == 1) {
    s.median_ms = ms[mid];
  } else {
    // The mean without adding the two first, which could overflow.
    const std::uint64_t a = ms[mid - 1], b = ms[mid];
    // Halving drops a remainder from each odd value, and the last term restores it when both are
    // odd: 3 and 5 give 1 + 2 + 1 = 4. For 3 and 4 it adds nothing, and the mean is rounded down
    // to 3.
    s.median_ms = a / 2 + b / 2 + (a % 2 + b % 2) / 2;
  }
  return s;
}

namespace {

// Length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Maps each character to one output character: "../x" becomes "___x", and a two-byte "é" becomes a
// single "_". An empty text stays empty, so the default name is left to sanitize_label.
std::string sanitize_part(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out.push_back(keep ? static_cast<char>(c) : '_');
    // Skips the whole sequence so that its later bytes add no further "_"; a sequence cut off at
    // the end of the text stops there.
    i += std::min(sequence_length(c), text.size() - i);
  }
  return out;
}

ordered_json optional_ms(const std::optional<std::uint64_t>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json stats_json(const PhaseStats& s) {
  ordered_json j = ordered_json::object();
  j["count"] = s.count;
  j["min_ms"] = optional_ms(s.min_ms);
  j["median_ms"] = optional_ms(s.median_ms);
  j["max_ms"] = optional_ms(s.max_ms);
  return j;
}

// Plain json keeps object keys sorted by bytes (and the last of a repeated
// key); copying it member by member keeps that order in the ordered report.
ordered_json sorted_copy(const nlohmann::json& v) {
  if (v.is_object()) {
    ordered_json o = ordered_json::object();
    for (const auto& [key, value] : v.items()) o[key] = sorted_copy(value);
    return o;
  }
  if (v.is_array()) {
    ordered_json a = ordered_json::array();
    for (const auto& e : v) a.push_back(sorted_copy(e));
    return a;
  }
  // Signed and unsigned integers are read as their own types; an unsigned value above the signed
  // 64-bit maximum would not survive a read as std::int64_t.
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return nullptr;
    case nlohmann::json::value_t::boolean:
      return v.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return v.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned:
      return v.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float:
      return v.get<double>();
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    default:
      // Binary values and discarded parses never come from a JSON text.
      return nullptr;
  }
}

}  // namespace

std::string sanitize_label(std::string_view label) {
  if (label.empty()) return "benchmark";
  return sanitize_part(label);
}

std::string report_file_name(std::uint64_t timestamp, std::string_view label,
                             std::string_view engine) {
  // The engine is sanitised too: a name such as "../x" must not lead the
  // report out of the output folder.
  return fmt::format("{}_{}_{}.json", timestamp, sanitize_label(label), sanitize_part(engine));
}

// Moving an assignment here moves its key in the written report.
std::string render_report(const BenchReport& r) {
  ordered_json j = ordered_json::object();
  j["timestamp_unix_secs"] = r.timestamp_unix_secs;
  j["label"] = r.label;
  j["root"] = r.root;
  j["engine"] = r.engine;
  j["tree_depth"] = r.tree_depth;
  j["exclude_paths"] = r.exclude_paths;

  ordered_json machine = ordered_json::object();
  machine["os"] = r.machine.os;
  machine["arch"] = r.machine.arch;
  machine["logical_cores"] = r.machine.logical_cores;
  machine["fs_type"] = r.machine.fs_type;
  j["machine"] = std::move(machine);

  // This copy recurses once per nesting level; read_dataset_metadata limits the depth by refusing
  // files nested beyond kMaxDatasetNesting.
  j["dataset_metadata"] = sorted_copy(r.dataset_metadata);

  ordered_json runs = ordered_json::array();
  for (const BenchRun& run : r.runs) {
    ordered_json res = ordered_json::object();
    res["engine"] = run.result.engine;
    res["elapsed_ms"] = run.result.elapsed_ms;
    res["files_found"] = run.result.files_found;
    res["dirs_found"] = run.result.dirs_found;
    res["total_size"] = run.result.total_size;
    res["compute_dir_sizes_ms"] = run.result.compute_dir_sizes_ms;
    res["large_files_count"] = run.result.large_files_count;
    ordered_json entry = ordered_json::object();
    entry["phase"] = run.phase;
    entry["run_index"] = run.run_index;
    entry["result"] = std::move(res);
    runs.push_back(std::move(entry));
  }
  j["runs"] = std::move(runs);

  ordered_json summary = ordered_json::object();
  // Both phases are written even when one has no runs; its count is then 0 and its times are null.
  summary["cold"] = stats_json(r.cold);
  summary["warm"] = stats_json(r.warm);
  j["summary"] = std::move(summary);

  j["notes"] = ordered_json::array(
      {"Cold runs clear only the scanner's in-process cache, not OS filesystem cache.",
       "Compare warm median across commits for the most stable local regression signal."});
  return j.dump(2);
}

}  // namespace poltrane
