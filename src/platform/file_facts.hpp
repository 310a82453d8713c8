// Small file-system helpers: the bytes a file takes on disk, and for code
// that reads what a bundle holds, links resolved, containment as path
// components, and whole small files.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// real_path, the one resolve of links, is the removal core's.
#include "platform/safe_removal.hpp"

namespace platform {

// The bytes a file takes on disk: st_blocks and stx_blocks count 512-byte
// units whatever the volume's block size. Every figure of allocated size is
// this one.
constexpr std::uint64_t allocated_bytes(std::uint64_t blocks) {
  return blocks * 512;
}
inline std::uint64_t allocated_bytes(const struct stat& st) {
  return allocated_bytes(static_cast<std::uint64_t>(st.st_blocks));
}

// True when `path` is `dir` or lies below it, compared component by component
// without touching the disk.
bool lies_within_dir(std::string_view dir, std::string_view path);

// The whole content of a regular file of at most max_bytes, or nullopt for
// anything else (a missing file, a folder, a named pipe, which is never
// waited on, or a larger file).
std::optional<std::string> read_regular_file(const std::string& path, std::size_t max_bytes);

}  // namespace platform
