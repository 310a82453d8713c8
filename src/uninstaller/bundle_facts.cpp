#include "uninstaller/bundle_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <memory>

#include <plist/plist.h>

#include "platform/file_facts.hpp"
#include "platform/path_text.hpp"
#include "platform/safe_removal.hpp"
#include "uninstaller/text_rules.hpp"

namespace uninstaller {

namespace {

// A property list of a bundle is a few kilobytes; the reader takes a 32-bit
// length, and anything this large is not one.
constexpr std::size_t kMaxPlistBytes = 16 * 1024 * 1024;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The string under key, nullopt when the value is missing or not a string.
// Values become lossy text: the reply is JSON.
std::optional<std::string> string_value(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* raw = nullptr;
  plist_get_string_val(node, &raw);
  if (!raw) return std::string();
  std::string out = platform::lossy_utf8(raw);
  std::free(raw);
  return out;
}

// The value under `first`, or, only when that key is missing, under `second`.
plist_t lookup_with_fallback(plist_t dict, const char* first, const char* second) {
  plist_t v = plist_dict_get_item(dict, first);
  return v ? v : plist_dict_get_item(dict, second);
}

// A decimal number with an optional leading "+", as unsigned 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The numbers of the parts of s between separators; parts that do not parse
// are dropped.
std::vector<std::int64_t> numbers(std::string_view s, char sep) {
  std::vector<std::int64_t> out;
  for (;;) {
    const auto at = s.find(sep);
    if (auto v = parse_u32(s.substr(0, at))) out.push_back(*v);
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

bool xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// True when nothing but white space, comments and processing instructions
// follows the root element of an XML document. The property-list reader
// stops at the end of the first element and would take the rest unread, so
// a list with trailing content or a second element would pass for valid.
bool xml_ends_at_root(std::string_view x) {
  const auto skip_past = [&](std::size_t from, std::string_view end) {
    const auto at = x.find(end, from);
    return at == std::string_view::npos ? at : at + end.size();
  };
  int depth = 0;
  bool seen_root = false;
  std::size_t i = 0;
  while (i < x.size()) {
    if (x[i] != '<') {
      if (seen_root && depth == 0 && !xml_space(x[i])) return false;
      ++i;
      continue;
    }
    const std::string_view rest = x.substr(i);
    if (rest.starts_with("<!--")) {
      i = skip_past(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      if (depth == 0) return false;
      i = skip_past(i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skip_past(i + 2, "?>");
    } else if (rest.starts_with("<!")) {
      // The document type, perhaps with an internal subset in brackets.
      if (seen_root) return false;
      int brackets = 0;
      std::size_t j = i + 2;
      for (; j < x.size(); ++j) {
        if (x[j] == '[') ++brackets;
        if (x[j] == ']') --brackets;
        if (x[j] == '>' && brackets <= 0) break;
      }
      i = j < x.size() ? j + 1 : std::string_view::npos;
    } else {
      const bool closing = rest.size() > 1 && rest[1] == '/';
      std::size_t j = i + 1;
      char quote = 0;
      for (; j < x.size(); ++j) {
        const char c = x[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (j >= x.size()) return false;
      if (depth == 0 && seen_root) return false;  // a second element
      if (closing) {
        if (depth == 0) return false;
        --depth;
      } else {
        seen_root = true;
        if (x[j - 1] != '/') ++depth;
      }
      i = j + 1;
    }
    if (i == std::string_view::npos) return false;  // unterminated
  }
  return seen_root && depth == 0;
}

}  // namespace

std::optional<AppCandidate> next_app_bundle(DIR* folder, const std::string& dir, bool is_system) {
  while (const dirent* e = ::readdir(folder)) {
    const std::string_view raw(e->d_name);
    const std::string text = platform::lossy_utf8(raw);
    if (text.size() < 4 || text.compare(text.size() - 4, 4, ".app") != 0) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(folder), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type != DT_DIR) continue;
    return AppCandidate{platform::join_path(dir, raw), is_system};
  }
  return std::nullopt;
}

std::vector<AppCandidate> collect_apps(const std::string& dir, bool is_system) {
  std::vector<AppCandidate> out;
  DirHandle folder(::opendir(dir.c_str()));
  if (!folder) return out;
  while (auto c = next_app_bundle(folder.get(), dir, is_system)) out.push_back(std::move(*c));
  return out;
}

std::optional<NamedEntry> next_dir_name(DIR* folder, const std::string& dir) {
  while (const dirent* e = ::readdir(folder)) {
    if (is_dot_entry(e->d_name)) continue;
    const std::string_view raw(e->d_name);
    return NamedEntry{platform::lossy_utf8(raw), platform::join_path(dir, raw)};
  }
  return std::nullopt;
}

std::vector<NamedEntry> read_dir_names(const std::string& dir) {
  std::vector<NamedEntry> out;
  DirHandle folder(::opendir(dir.c_str()));
  if (!folder) return out;
  while (auto e = next_dir_name(folder.get(), dir)) out.push_back(std::move(*e));
  return out;
}

std::optional<AppBundleInfo> parse_app_info(const std::string& app_path) {
  const std::string list_path = platform::join_path(app_path, "Contents/Info.plist");
  // A link that leads out of the bundle must not make us read (or show the
  // name of) an arbitrary file.
  const std::string bundle_real = platform::real_path(app_path);
  const std::string list_real = platform::real_path(list_path);
  if (bundle_real.empty() || list_real.empty() ||
      !platform::lies_within_dir(bundle_real, list_real)) {
    return std::nullopt;
  }
  const auto data = platform::read_regular_file(list_real, kMaxPlistBytes);
  if (!data || data->empty()) return std::nullopt;

  const auto length = static_cast<std::uint32_t>(data->size());
  if (!plist_is_binary(data->data(), length) && !xml_ends_at_root(*data)) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(data->data(), length, &root);
  PlistHandle own(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;

  AppBundleInfo info;
  info.bundle_id = string_value(plist_dict_get_item(root, "CFBundleIdentifier")).value_or("");
  const auto name = string_value(lookup_with_fallback(root, "CFBundleDisplayName", "CFBundleName"));
  info.name = name ? *name : file_stem(app_path);
  info.version = string_value(plist_dict_get_item(root, "CFBundleShortVersionString")).value_or("");

  const auto icon =
      string_value(lookup_with_fallback(root, "CFBundleIconFile", "CFBundleIconName"));
  if (icon && !icon->empty()) {
    const std::string resources = platform::join_path(app_path, "Contents/Resources");
    const std::string with_ext = platform::join_path(resources, *icon + ".icns");
    const std::string as_is = platform::join_path(resources, *icon);
    if (exists(with_ext)) {
      info.icon_path = platform::path_text(with_ext);
    } else if (exists(as_is)) {
      info.icon_path = platform::path_text(as_is);
    }
  }
  return info;
}

std::string file_stem(std::string_view path) {
  const auto parts = platform::path_components(path);
  if (parts.empty()) return {};
  const std::string_view last = parts.back();
  if (last == ".." || last == "/") return {};
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return platform::lossy_utf8(last);
  return platform::lossy_utf8(last.substr(0, dot));
}

// mdls exists only on macOS: the date is absent here, as where the tool is
// missing, and nothing is looked up or started for it.
std::optional<std::int64_t> query_last_used(const std::string&) {
  return std::nullopt;
}

std::optional<std::int64_t> parse_last_used(std::string_view output) {
  const std::string text = platform::lossy_utf8(output);
  const std::string_view t = trim_unicode_space(text);
  if (t.empty() || t == "(null)") return std::nullopt;

  // At most three pieces; the third (the zone) is never read.
  const auto first_space = t.find(' ');
  if (first_space == std::string_view::npos) return std::nullopt;
  const std::string_view date = t.substr(0, first_space);
  std::string_view time = t.substr(first_space + 1);
  time = time.substr(0, time.find(' '));

  const auto d = numbers(date, '-');
  const auto c = numbers(time, ':');
  if (d.size() != 3 || c.size() != 3) return std::nullopt;
  const std::int64_t Y = d[0], M = d[1], D = d[2];
  const std::int64_t y = M < 3 ? Y - 1 : Y;
  const std::int64_t mp = M > 2 ? M - 3 : M + 9;
  const std::int64_t era = y / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t days =
      era * 146'097 + yoe * 365 + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5 + D;
  return days * 86'400 + c[0] * 3'600 + c[1] * 60 + c[2] - 62'162'121'600;
}

}  // namespace uninstaller
