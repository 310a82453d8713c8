// The optional description of the data set under test: a JSON file of any
// shape, looked for first beside the root folder (the root text followed
// directly by ".tessaly-dataset.json"), else inside it. The first candidate
// wins as soon as it exists, whatever it is; a file that is missing, not a
// regular file (a link counts as not one), larger than 1 MiB, not UTF-8,
// nested more than 64 levels deep or not one JSON value gives null.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace poltrane {

inline constexpr const char* kDatasetFileName = ".tessaly-dataset.json";
inline constexpr std::size_t kMaxDatasetFileBytes = 1 << 20;
inline constexpr std::size_t kMaxDatasetNesting = 64;

// The file that describes the data set of `root`.
std::string dataset_file_for(const std::string& root);

// Its contents, or null.
nlohmann::json read_dataset_metadata(const std::string& root);

}  // namespace poltrane
