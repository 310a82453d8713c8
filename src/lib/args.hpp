// Reading a command's arguments from its JSON object. Every failure becomes an
// ArgError whose text is the one the page sees:
//   invalid args `{key}` for command `{command}`: {detail}
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/command.hpp"

namespace lib {

struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ArgReader {
 public:
  ArgReader(std::string command, const Payload& payload)
      : command_(std::move(command)), payload_(payload) {}

  std::string string(const char* key) const;
  bool boolean(const char* key) const;
  std::vector<std::string> strings(const char* key) const;

  std::optional<std::uint32_t> optional_u32(const char* key) const;
  std::optional<std::string> optional_string(const char* key) const;
  std::optional<std::vector<std::string>> optional_strings(const char* key) const;

  const std::string& command() const { return command_; }

 private:
  // The value under key: null when the key is absent and optional is set.
  const nlohmann::json* find(const char* key, bool optional) const;
  [[noreturn]] void fail(const char* key, const std::string& detail) const;

  std::string command_;
  const Payload& payload_;
};

// How the JSON reader names a value in a type mismatch ("string \"a\"").
std::string describe_json_value(const nlohmann::json& v);

}  // namespace lib
