// The scan command's work and the helpers of the scan replies.
//
// scan_directory_blocking takes the scan lock without waiting ("Scan already
// in progress" when another scan holds it), clears the cancel flag, picks the
// engine and runs it; the lock is released however the work ends. Trees and
// hidden space are built afterwards from the shared ScanData, outside every
// lock, so a slow volume cannot hold up other scans or queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/result_tree.hpp"
#include "lib/app_handle.hpp"
#include "scanner/engines.hpp"

namespace scanner {

inline constexpr std::uint32_t kDefaultDepth = 64;
inline constexpr std::uint32_t kMaxDepth = 32;
inline constexpr std::uint32_t kReplyDepth = 3;

walk::EngineResult scan_directory_blocking(const std::string& path,
                                           std::optional<std::uint32_t> max_depth,
                                           std::optional<std::vector<std::string>> exclude_paths,
                                           std::optional<std::string> scanner_engine,
                                           lib::EventSink* progress);

// Bytes the volume of `root` reports as used beyond what the scan found
// (statvfs: blocks minus blocks available to ordinary users); 0 on failure and
// for a root that is not the top of its volume.
std::uint64_t compute_hidden_space(const std::string& root, std::uint64_t scanned_total);

// True for "/" and for a folder on another device than its parent.
bool is_volume_root(const std::string& path);

// The reply of a scan: tree to depth 3, large files, hidden space, as JSON.
std::string scan_reply_json(const cache::ScanData& data);

// True when `path` equals `root` or lies below it, compared component by
// component (/a/bc is not below /a/b).
bool lies_within(std::string_view root, std::string_view path);

}  // namespace scanner
