/*
 * Turns one command's JSON arguments into C++ values. The public readers share one path: find()
 * looks the key up and hands back a pointer into the payload, the reader checks the JSON type, and
 * only then is the value copied out. Failures leave through fail(), which throws, so no reader
 * goes on with a value of the wrong type. The payload is held by reference and must outlive the
 * ArgReader.
 */
#include "lib/args.hpp"

#include <fmt/format.h>

namespace lib {

// The string case uses dump(), so the text arrives quoted and escaped: the value a gives string
// "a". Arrays and objects are named by kind only, without their content.
std::string describe_json_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

namespace {

std::string mismatch(const nlohmann::json& v, const char* expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected);
}

}  // namespace

// Never returns, and the callers rely on it: they dereference find()'s result right after a failed
// check would have thrown.
void ArgReader::fail(const char* key, const std::string& detail) const {
  throw ArgError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail));
}

// A bytes payload fails even for an optional key, while a payload that is not an object counts as
// having no keys. The detail repeats command and key, so a missing k for c reads "invalid args `k`
// for command `c`: command c missing required key k".
const nlohmann::json* ArgReader::find(const char* key, bool optional) const {
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload_)) {
    fail(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                          "payload",
                          command_, key));
  }
  const auto& obj = std::get<nlohmann::json>(payload_);
  if (!obj.is_object()) {
    if (optional) return nullptr;
    fail(key, fmt::format("command {} missing required key {}", command_, key));
  }
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (optional) return nullptr;
    fail(key, fmt::format("command {} missing required key {}", command_, key));
  }
  // Null equals absent for optional keys only. A required key holding null is returned as found,
  // and the reader's type check then rejects it as "invalid type: null".
  if (optional && it->is_null()) return nullptr;
  return &*it;
}

std::string ArgReader::string(const char* key) const {
  const auto* v = find(key, false);
  if (!v->is_string()) fail(key, mismatch(*v, "a string"));
  return v->get<std::string>();
}

bool ArgReader::boolean(const char* key) const {
  const auto* v = find(key, false);
  if (!v->is_boolean()) fail(key, mismatch(*v, "a boolean"));
  return v->get<bool>();
}

namespace {

// The callback must throw, since nothing here stops after calling it. One item of the wrong type
// rejects the whole list; an empty array is valid and gives an empty vector.
template <typename Fail>
std::vector<std::string> read_strings(const nlohmann::json& v, Fail&& fail) {
  if (!v.is_array()) fail(mismatch(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) fail(mismatch(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::vector<std::string> ArgReader::strings(const char* key) const {
  return read_strings(*find(key, false), [&](const std::string& d) { fail(key, d); });
}

// An absent or null key gives nullopt, but [] gives an empty vector, so callers can tell the two
// apart.
std::optional<std::vector<std::string>> ArgReader::optional_strings(const char* key) const {
  const auto* v = find(key, true);
  if (!v) return std::nullopt;
  return read_strings(*v, [&](const std::string& d) { fail(key, d); });
}

std::optional<std::string> ArgReader::optional_string(const char* key) const {
  const auto* v = find(key, true);
  if (!v) return std::nullopt;
  if (!v->is_string()) fail(key, mismatch(*v, "a string"));
  return v->get<std::string>();
}

std::optional<std::uint32_t> ArgReader::optional_u32(const char* key) const {
  const auto* v = find(key, true);
  if (!v) return std::nullopt;
  // Unsigned goes first because is_number_integer() is also true for unsigned values, and reading
  // one above the int64 maximum as signed would turn it negative. 4294967295 passes; 4294967296 is
  // refused.
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n > UINT32_MAX) fail(key, fmt::format("invalid value: integer `{}`, expected u32", n));
    return static_cast<std::uint32_t>(n);
  }
  if (v->is_number_integer()) {
    // JSON built in C++ stores positive numbers as signed; only the value counts.
    const auto n = v->get<std::int64_t>();
    if (n < 0 || n > static_cast<std::int64_t>(UINT32_MAX)) {
      fail(key, fmt::format("invalid value: integer `{}`, expected u32", n));
    }
    return static_cast<std::uint32_t>(n);
  }
  // Floating point numbers end here too, even whole ones such as 3.0.
  fail(key, mismatch(*v, "u32"));
}

}  // namespace lib
