/*
 * Builds a short system name out of the first candidate file that can be read. The file is loaded
 * whole under a size cap, checked as UTF-8 and split into KEY=value lines whose values lose their
 * shell quoting, and the resulting map is asked for two keys. Candidates are alternatives, not
 * layers: once one has been read, the rest are not consulted, whatever its text holds.
 */
#include "platform/os_release.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/path_text.hpp"

namespace platform {

namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Undoes shell quoting of one value: "..." with \" \\ \$ \` escapes, or '...'.
std::optional<std::string> unquote(std::string_view v) {
  // Pieces with different quoting join into one value, as in a shell: a"b c"'d' gives ab cd. A
  // quote left open rejects the whole value.
  std::string out;
  std::size_t i = 0;
  while (i < v.size()) {
    const char c = v[i];
    if (c == '"') {
      ++i;
      bool closed = false;
      while (i < v.size()) {
        if (v[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        if (v[i] == '\\' && i + 1 < v.size() &&
            (v[i + 1] == '"' || v[i + 1] == '\\' || v[i + 1] == '$' || v[i + 1] == '`')) {
          ++i;
        }
        out.push_back(v[i++]);
      }
      if (!closed) return std::nullopt;
    } else if (c == '\'') {
      const auto end = v.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(v.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '\\' && i + 1 < v.size()) {
      out.push_back(v[i + 1]);
      i += 2;
    } else if (c == ' ' || c == '\t') {
      return std::nullopt;  // an unquoted blank is not a single value
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The size is tested after the final empty read too, so a text over 1 MiB is refused while one
    // of exactly 1,048,576 bytes is accepted.
    if (n < 0 || out.size() > (1u << 20)) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::map<std::string, std::string> parse_os_release(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string_view key = line.substr(0, eq);
    bool key_ok = true;
    for (char c : key) {
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) key_ok = false;
    }
    if (!key_ok) continue;
    // A repeated key keeps its last value that unquotes; a malformed one leaves the earlier entry
    // alone.
    if (auto value = unquote(line.substr(eq + 1))) out[std::string(key)] = std::move(*value);
  }
  return out;
}

std::optional<std::string> os_name_and_version(const std::vector<std::string>& files) {
  for (const auto& file : files) {
    const auto read = read_small_file(file);
    if (!read) continue;
    const std::string& text = *read;
    // Invalid text ends the search with no name; only an unreadable file leads on to the next one.
    if (!is_valid_utf8(text)) return std::nullopt;
    const auto fields = parse_os_release(text);
    std::string name = "Linux";
    if (auto it = fields.find("NAME"); it != fields.end() && !trim(it->second).empty()) {
      name = std::string(trim(it->second));
    }
    if (auto it = fields.find("VERSION_ID"); it != fields.end() && !trim(it->second).empty()) {
      return name + " " + std::string(trim(it->second));
    }
    return name;
  }
  return std::nullopt;
}

}  // namespace platform
