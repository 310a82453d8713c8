// The poltrane report: the runs, per-phase statistics, machine facts and the
// data-set description, written as pretty JSON with a fixed key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "scanner/poltranemark.hpp"

namespace poltrane {

struct BenchRun {
  std::string phase;            // "cold" or "warm"
  std::uint64_t run_index = 0;  // 1-based within its phase
  scanner::BenchmarkResult result;
};

struct PhaseStats {
  std::uint64_t count = 0;
  std::optional<std::uint64_t> min_ms;
  std::optional<std::uint64_t> median_ms;
  std::optional<std::uint64_t> max_ms;
};

struct MachineInfo {
  std::string os;
  std::string arch;
  std::uint64_t logical_cores = 1;
  std::string fs_type;
};

struct BenchReport {
  std::uint64_t timestamp_unix_secs = 0;
  std::string label;
  std::string root;
  std::string engine;
  std::uint64_t tree_depth = 0;
  std::vector<std::string> exclude_paths;
  MachineInfo machine;
  nlohmann::json dataset_metadata;  // null when there is none
  std::vector<BenchRun> runs;
  PhaseStats cold;
  PhaseStats warm;
};

// Statistics of the runs of one phase; the median of an even count is the
// integer mean of the two middle values.
PhaseStats phase_stats(const std::vector<BenchRun>& runs, std::string_view phase);

// Keeps ASCII letters, digits and "-"; every other code point becomes one "_".
// An empty text becomes "benchmark".
std::string sanitize_label(std::string_view label);

// "{timestamp}_{label}_{engine}.json", every part safe as one file name.
std::string report_file_name(std::uint64_t timestamp, std::string_view label,
                             std::string_view engine);

// Pretty JSON, two spaces per level, no line break at the end. Objects of the
// data-set description come out with their keys in byte order. Throws
// nlohmann::json::exception when a text cannot be written as JSON.
std::string render_report(const BenchReport& report);

}  // namespace poltrane
