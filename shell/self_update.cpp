/*
 * Finds, checks and installs a newer build of the running program in two steps. check reads the
 * JSON feed and returns a Release once the signature's trusted comment names the offered version;
 * a result with neither error nor release means nothing newer is offered. install takes that
 * Release and a Target, as running_target gives it, judges the signed comment again, downloads
 * into memory, verifies the bytes and only then hands them to replace_file with a trial start.
 * Both load through fetch. Failures come back as texts, and nullopt from install means success.
 */
#include "shell/self_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/log.hpp"
#include "platform/os_error.hpp"
#include "shell/curl_api.hpp"
#include "shell/elf_program.hpp"
#include "shell/minisign.hpp"
#include "shell/shown_text.hpp"
#include "shell/trial_start.hpp"
#include "shell/update_files.hpp"

namespace shell::update {

namespace {

#if defined(__x86_64__)
// The key under the feed's "platforms" that check looks up; a feed without exactly this key has no
// build for this machine.
constexpr const char* kPlatform = "linux-x86_64";
#elif defined(__aarch64__)
constexpr const char* kPlatform = "linux-aarch64";
#else
constexpr const char* kPlatform = "linux-unknown";
#endif

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

bool numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
  // No leading zeros in a semantic version's numbers.
  if (!numeric(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  // Nineteen digits reach 9999999999999999999 at most, below the 64-bit limit of
  // 18446744073709551615, so the sum cannot wrap.
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

// A pre-release or build identifier: [0-9A-Za-z-]+, ASCII only, so no
// control, direction-override or other character reaches the page.
bool identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Counted on the whole text, including a leading "v" and the build part.
constexpr std::size_t kMaxVersionLength = 64;

std::string_view without_v(std::string_view version) {
  if (!version.empty() && version[0] == 'v') version.remove_prefix(1);
  return version;
}

// Keeps empty pieces: the loop runs one step past the end to push the last one, so "1.2." gives
// "1", "2" and "", and an empty text gives one empty piece. The callers refuse empty pieces, which
// is how stray separators are caught. The views point into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The host (and port) of a URL, without what comes before "@".
std::string_view host_of(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return url;
}

// An empty error means that bytes is the whole body; after a failure bytes is empty, so a partial
// download cannot be used.
struct Fetched {
  std::vector<std::uint8_t> bytes;
  std::string error;
};

// What fetch shares with on_data through CURLOPT_WRITEDATA. fetch fills it by position, so the
// order of the fields matters.
struct Transfer {
  std::vector<std::uint8_t>* out;
  std::size_t cap;
  bool too_large = false;
  bool started = false;
  CURL* curl;
  const Progress* progress;
  const CurlApi* lib;
};

// libcurl calls this for each piece of the body. Returning less than len fails the transfer, which
// keeps the cap even when the server declares no length; too_large then tells fetch the reason.
std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->out->size() + len > t->cap) {
    t->too_large = true;
    return 0;
  }
  if (t->progress && !t->started) {
    t->started = true;
    // The length is known only once the headers are in, so it is asked for at the first piece. It
    // stays negative when the server sent none, and the listener then gets nullopt.
    curl_off_t total = -1;
    t->lib->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    if (t->progress->started) {
      t->progress->started(total >= 0 ? std::optional<std::uint64_t>(total) : std::nullopt);
    }
  }
  t->out->insert(t->out->end(), data, data + len);
  if (t->progress && t->progress->chunk && len > 0) t->progress->chunk(len);
  return len;
}

// One HTTPS GET into memory. `what` names the thing for the error text.
Fetched fetch(const std::string& url, std::string_view what, std::size_t cap, long total_seconds,
              const Source& source, const Progress* progress) {
  Fetched f;
  // The address comes from the feed, which is not signed: quoted safely.
  const std::string quoted = shown(url);
  if (!is_https(url)) {
    f.error = fmt::format("Could not fetch {} {}: only https addresses are allowed", what, quoted);
    return f;
  }
  const CurlApi* lib = source.curl ? source.curl : system_curl();
  if (!lib) {
    f.error = fmt::format(
        "Could not fetch {}: the network library (libcurl.so.4) could not be loaded; install "
        "the libcurl4 package",
        what);
    return f;
  }
  CURL* curl = lib->easy_init();
  if (!curl) {
    f.error = fmt::format("Could not fetch {}: the network library could not start", what);
    return f;
  }
  // libcurl writes its message here, so the buffer must outlive the transfer. It starts empty,
  // which lets the error text fall back to easy_strerror when nothing was written.
  char errbuf[CURL_ERROR_SIZE] = {};
  Transfer t{&f.bytes, cap, false, false, curl, progress, lib};
  // An option libcurl does not take (an older library, loaded at run time)
  // would silently drop a rule such as https-only redirects: none is optional.
  std::string refused;
  // Keeps the first refused option and skips the ones after it. curl_easy_setopt takes its value
  // as a variable argument, so the type must be exact: hence 1L for switches and the cast to
  // curl_off_t for the size.
  const auto set = [&](CURLoption option, const char* name, auto value) {
    if (!refused.empty()) return;
    if (const CURLcode rc = lib->easy_setopt(curl, option, value); rc != CURLE_OK) {
      refused = fmt::format("{} ({})", name, lib->easy_strerror(rc));
    }
  };
#define BRENVIK_SET(option, value) set(option, #option, value)
  BRENVIK_SET(CURLOPT_URL, url.c_str());
  BRENVIK_SET(CURLOPT_PROTOCOLS_STR, "https");
  BRENVIK_SET(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  BRENVIK_SET(CURLOPT_FOLLOWLOCATION, 1L);
  BRENVIK_SET(CURLOPT_MAXREDIRS, 5L);
  BRENVIK_SET(CURLOPT_SSL_VERIFYPEER, 1L);
  BRENVIK_SET(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!source.ca_file.empty()) BRENVIK_SET(CURLOPT_CAINFO, source.ca_file.c_str());
  BRENVIK_SET(CURLOPT_CONNECTTIMEOUT, source.limits.connect_seconds);
  BRENVIK_SET(CURLOPT_TIMEOUT, total_seconds);
  BRENVIK_SET(CURLOPT_LOW_SPEED_LIMIT, source.limits.low_speed_bytes);
  BRENVIK_SET(CURLOPT_LOW_SPEED_TIME, source.limits.low_speed_seconds);
  // Ends the transfer early when the declared size is over the cap; a body of undeclared size is
  // counted in on_data instead.
  BRENVIK_SET(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  // Makes an HTTP status of 400 or more a failure, so that an error page is not taken for a feed
  // or a program.
  BRENVIK_SET(CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals for time-outs, since signals act on the whole process.
  BRENVIK_SET(CURLOPT_NOSIGNAL, 1L);
  BRENVIK_SET(CURLOPT_USERAGENT, "Brenvik updater");
  BRENVIK_SET(CURLOPT_ERRORBUFFER, errbuf);
  BRENVIK_SET(CURLOPT_WRITEFUNCTION, on_data);
  BRENVIK_SET(CURLOPT_WRITEDATA, &t);
#undef BRENVIK_SET
  if (!refused.empty()) {
    lib->easy_cleanup(curl);
    f.error = fmt::format(
        "Could not fetch {} {}: the network library did not take the option {}; it may be older "
        "than Brenvik needs",
        what, quoted, refused);
    return f;
  }
  const CURLcode rc = lib->easy_perform(curl);
  // The times and the last address belong to the handle, so they are read, and the address copied
  // into where, before easy_cleanup frees it.
  curl_off_t total_us = 0, secured_us = 0;
  lib->easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total_us);
  lib->easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &secured_us);
  // After a redirect the failure is the last host's: name it.
  std::string where = quoted;
  if (char* effective = nullptr;
      lib->easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective &&
      url != effective) {
    where = fmt::format("{} (redirected to {})", quoted, shown(host_of(effective)));
  }
  lib->easy_cleanup(curl);
  if (rc == CURLE_OK) return f;
  // Counted before the partial body is dropped, because the low-speed test below needs it.
  const std::uint64_t received = f.bytes.size();
  f.bytes.clear();
  // The library's text may quote the address or a host.
  const std::string detail = shown(errbuf[0] ? errbuf : lib->easy_strerror(rc));
  // A time-out after the secure connection stood is the low-speed rule when
  // it came before the whole time ran out, or when the server stayed below
  // that rate for as long as the rule looks (the overall limit may end the
  // transfer first when the two are equal).
  const curl_off_t sending_us = total_us - secured_us;
  // Say both limits are 60 seconds, the rate is 1000 bytes a second and the connection was secured
  // after 1 second. Timing out at 60 seconds with 40,000 bytes is slow, as 59 seconds of sending
  // should have brought 59,000; with 80,000 bytes it is a plain time-out. Without a secured
  // connection secured_us is 0 and the server counts as not answering.
  const bool slow = rc == CURLE_OPERATION_TIMEDOUT && secured_us > 0 &&
                    (total_us < curl_off_t{total_seconds} * 1'000'000 ||
                     (total_seconds >= source.limits.low_speed_seconds &&
                      static_cast<curl_off_t>(received) * 1'000'000 <
                          source.limits.low_speed_bytes * sending_us));
  // The flag is needed because a cap reached in on_data ends as a write error, not as
  // CURLE_FILESIZE_EXCEEDED.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    f.error = fmt::format("Could not fetch {} {}: it is larger than the {} bytes allowed", what,
                          where, cap);
  } else if (slow) {
    f.error = fmt::format(
        "Could not fetch {} {}: the server sent less than {} bytes a second for {} seconds", what,
        where, source.limits.low_speed_bytes, source.limits.low_speed_seconds);
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    f.error = fmt::format("Could not fetch {} {}: the server did not answer in time ({})", what,
                          where, detail);
  } else if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    f.error = fmt::format("Could not fetch {} {}: only https addresses are allowed ({})", what,
                          where, detail);
  } else {
    f.error = fmt::format("Could not fetch {} {}: {}", what, where, detail);
  }
  return f;
}

// A missing key, a null and a value of another type all count as absent. contains must come first:
// operator[] on a const object may not be given a key it lacks.
std::optional<std::string> optional_text(const nlohmann::json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
  return j[key].get<std::string>();
}

// The package whose file list names `path`, if any.
std::optional<std::string> owning_package(const std::string& db, const std::string& path) {
  std::error_code ec;
  std::filesystem::directory_iterator it(db, ec);
  // Without a readable package database no package is taken to own the program.
  if (ec) return std::nullopt;
  // The line breaks make this a whole-line match, so "/usr/bin/app" is not found in
  // "/usr/bin/app-data". The list text gets one at each end below, so that its first and last
  // lines can match too.
  const std::string needle = "\n" + path + "\n";
  for (const auto& entry : it) {
    const auto& p = entry.path();
    if (p.extension() != ".list") continue;
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << '\n' << in.rdbuf() << '\n';
    if (text.str().find(needle) != std::string::npos) {
      auto name = p.stem().string();
      // "libfoo:amd64" loses its architecture; without a colon find gives npos and the whole name
      // stays.
      return name.substr(0, name.find(':'));
    }
  }
  return std::nullopt;
}

// The version a trusted comment names. The release signing writes exactly
// "timestamp:<digits>\tfile:<name>\tversion:<version>"; anything else (more
// or fewer fields, an empty one, a control character) is refused with why,
// as a phrase that follows "its signature's trusted comment ".
std::variant<std::string_view, std::string> signed_version_field(std::string_view comment) {
  for (char c : comment) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without the cast; they are let through here.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return std::string("holds a control character");
  }
  const auto fields = split(comment, '\t');
  if (fields.size() != 3) {
    return fmt::format("has {} tab-separated field{}, not 3", fields.size(),
                       fields.size() == 1 ? "" : "s");
  }
  constexpr std::string_view keys[] = {"timestamp:", "file:", "version:"};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!fields[i].starts_with(keys[i])) {
      return fmt::format("has no \"{}\" field in place {}", keys[i], i + 1);
    }
    if (fields[i].size() == keys[i].size()) {
      return fmt::format("has an empty \"{}\" field", keys[i]);
    }
  }
  if (!numeric(fields[0].substr(keys[0].size()))) {
    return std::string("has a timestamp that is not a number");
  }
  // A view into comment, so the caller must keep that text alive; signed_version_refusal does so
  // by holding sig.
  return fields[2].substr(keys[2].size());
}

// Why the signature does not vouch for `offered` as an update over
// `running`, or nullopt. The reason follows "was refused: ".
std::optional<std::string> signed_version_refusal(const Source& source,
                                                  const std::string& signature,
                                                  std::string_view offered,
                                                  std::string_view running) {
  const auto key = minisign::parse_public_key(source.public_key);
  if (const auto* err = std::get_if<std::string>(&key)) {
    return fmt::format("the updater's public key is not usable: {}", *err);
  }
  // The comment is proven to come from the key here, before any field of it is read.
  const auto sig = minisign::read_signature(std::get<minisign::PublicKey>(key), signature);
  if (const auto* err = std::get_if<std::string>(&sig)) return *err;
  const auto parsed = signed_version_field(std::get<minisign::Signature>(sig).trusted_comment);
  if (const auto* why = std::get_if<std::string>(&parsed)) {
    return fmt::format(
        "its signature's trusted comment {} (the release signing writes \"timestamp:\", "
        "\"file:\" and \"version:\" fields, tab-separated)",
        *why);
  }
  const auto* field = &std::get<std::string_view>(parsed);
  const auto signed_version = parse_version(*field);
  if (!signed_version) return std::string("its signature names no valid version");
  // This ties the feed's unsigned version to the signed one. It compares text, not rank: "1.2.3+a"
  // and "1.2.3" rank the same but are refused as different.
  if (without_v(*field) != without_v(offered)) {
    return fmt::format("its signature is for version {}, not for the offered {}", without_v(*field),
                       without_v(offered));
  }
  // A genuine signature of an old release ends here, so the feed cannot offer a step back. A
  // running version that does not parse is refused as well.
  const auto mine = parse_version(running);
  if (!mine || compare_versions(*signed_version, *mine) <= 0) {
    return fmt::format("its signed version {} is not newer than the running {}", without_v(*field),
                       running);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.size() > kMaxVersionLength) return std::nullopt;
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // The build part is cut first because it may hold a "-": "1.2.3+a-b" has no pre-release. It is
  // checked, then dropped, so it plays no part in the ranking.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version v;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // An identifier of digits must also pass number, which refuses "01" and more than 19 digits.
      // compare_versions relies on this when it dereferences number's result.
      if (!identifier(id) || (numeric(id) && !number(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Negative, zero or positive as a is older than, equal to or newer than b. Both must come from
// parse_version, whose checks the numeric comparison below depends on.
int compare_versions(const Version& a, const Version& b) {
  const auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  // The first difference decides: "1.0.0-rc.2" comes before "1.0.0-rc.10" because 2 is less than
  // 10, where text order would say the opposite.
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const bool an = numeric(a.pre[i]), bn = numeric(b.pre[i]);
    if (an && bn) {
      if (int c = cmp(*number(a.pre[i]), *number(b.pre[i]))) return c;
    } else if (an != bn) {
      return an ? -1 : 1;  // numbers sort before words
    } else if (int c = a.pre[i].compare(b.pre[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list is the newer: "1.0.0-rc" comes before
  // "1.0.0-rc.1".
  return cmp(a.pre.size(), b.pre.size());
}

CheckResult check(const Source& source, std::string_view current) {
  CheckResult r;
  const auto mine = parse_version(current);
  if (!mine) {
    r.error = fmt::format("The running version {} is not a semantic version", current);
    return r;
  }
  auto feed = fetch(source.endpoint, "the update feed", source.limits.feed_bytes,
                    source.limits.feed_seconds, source, nullptr);
  if (!feed.error.empty()) {
    r.error = std::move(feed.error);
    return r;
  }
  // The last argument turns exceptions off, so broken JSON comes back as a discarded value.
  const auto j = nlohmann::json::parse(feed.bytes.begin(), feed.bytes.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    r.error = fmt::format("The update feed {} is not valid JSON", source.endpoint);
    return r;
  }
  const auto version_text = optional_text(j, "version");
  const auto theirs = version_text ? parse_version(*version_text) : std::nullopt;
  if (!theirs) {
    r.error = fmt::format("The update feed {} has no valid \"version\"", source.endpoint);
    return r;
  }
  // The same or an older version is no error: the result goes back empty.
  if (compare_versions(*theirs, *mine) <= 0) return r;

  const nlohmann::json* build = nullptr;
  if (j.contains("platforms") && j["platforms"].is_object() && j["platforms"].contains(kPlatform)) {
    build = &j["platforms"][kPlatform];
  }
  const auto url = build ? optional_text(*build, "url") : std::nullopt;
  const auto signature = build ? optional_text(*build, "signature") : std::nullopt;
  if (!url || !signature) {
    r.error = fmt::format("The update feed offers version {} but no signed build for {}",
                          *version_text, kPlatform);
    return r;
  }
  // Until here the version is only the feed's word; a Release is built only after the signature
  // has confirmed it.
  if (auto why = signed_version_refusal(source, *signature, *version_text, current)) {
    r.error =
        fmt::format("The update to version {} was refused: {}.", without_v(*version_text), *why);
    return r;
  }
  Release rel;
  rel.version = *version_text;
  if (!rel.version.empty() && rel.version[0] == 'v') rel.version.erase(0, 1);
  rel.current_version = std::string(current);
  // Date and notes are outside the signature, so they pass through shown and shown_block. The
  // address and the signature are kept as they came, because install needs them exact.
  if (const auto date = optional_text(j, "pub_date")) rel.date = shown(*date);
  if (const auto notes = optional_text(j, "notes")) rel.body = shown_block(*notes);
  rel.url = *url;
  rel.signature = *signature;
  r.release = std::move(rel);
  return r;
}

namespace {

// The file this code is mapped from, as /proc/self/maps names it, with its
// inode; empty when it cannot be read.
std::pair<std::string, ino_t> mapped_file_of(const void* code) {
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<std::uintptr_t>(code);
  for (std::string line; std::getline(maps, line);) {
    // start-end perms offset dev inode path
    std::istringstream fields(line);
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::string perms, offset, dev;
    unsigned long long inode = 0;
    // In "1000-2000 r-xp 00000000 08:01 77 /opt/app" the addresses are read as hex up to the dash,
    // then the base goes back to decimal for the inode, 77. A line that does not fit is skipped.
    if (!(fields >> std::hex >> start >> dash >> end >> perms >> offset >> dev >> std::dec >>
          inode)) {
      continue;
    }
    // The end address is the first one after the mapping, so it does not belong to it.
    if (at < start || at >= end) continue;
    std::string path;
    // Takes the rest of the line, so a path with spaces stays whole.
    std::getline(fields >> std::ws, path);
    return {path, static_cast<ino_t>(inode)};
  }
  return {};
}

}  // namespace

Target running_target() {
  Target t;
  char buf[PATH_MAX];
  // readlink adds no terminating null, so the text is built from the length n.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) {
    t.unknown = fmt::format(
        "the file of the running program cannot be found (/proc/self/exe: {}). Replace the "
        "program file with the new version yourself.",
        platform::os_error_text(errno));
    return t;
  }
  const std::string exe(buf, static_cast<std::size_t>(n));
  // The updater is linked into the program, so its code lies in the
  // program's own file; the kernel's link names whatever it started, which
  // for "ld.so PROGRAM" is the loader.
  const auto [mapped, inode] = mapped_file_of(reinterpret_cast<const void*>(&running_target));
  struct stat st {};
  // Under the loader the link names ld.so while this code is mapped from the program, so the names
  // differ. The inode also tells apart two files that went by the same name.
  if (mapped.empty() || mapped != exe || ::stat("/proc/self/exe", &st) != 0 || st.st_ino != inode) {
    t.unknown = fmt::format(
        "it was started through {} (as through the dynamic loader), not from its own program "
        "file, so the file to replace is not known. Start the program file itself to update "
        "it, or replace that file with the new version yourself.",
        shown(exe));
    return t;
  }
  // The kernel adds this once the file has been removed or replaced, so "/opt/app (deleted)" gives
  // "/opt/app". It is cut only after the comparison above, because the map carries the same
  // ending.
  constexpr std::string_view deleted = " (deleted)";
  t.program = exe.ends_with(deleted) ? exe.substr(0, exe.size() - deleted.size()) : exe;
  return t;
}

std::optional<std::string> replace_refusal(const Target& target) {
  if (target.program.empty()) {
    return "Brenvik cannot update itself: " +
           (target.unknown.empty() ? std::string("the file of the running program is not known.")
                                   : target.unknown);
  }
  // Links are resolved so that the package lists and the folder tests concern the real file, not a
  // link in another folder.
  char resolved[PATH_MAX];
  if (!::realpath(target.program.c_str(), resolved)) {
    return fmt::format("Brenvik cannot find its own program file {}: {}", target.program,
                       platform::os_error_text(errno));
  }
  const std::string program = resolved;
  if (auto pkg = owning_package(target.package_db, program)) {
    return fmt::format(
        "Brenvik cannot update itself: {} belongs to the system package \"{}\". "
        "Update it with the system's package manager instead.",
        program, *pkg);
  }
  const std::string dir = std::filesystem::path(program).parent_path().string();
  // Putting a new file in place takes write and search permission on the folder, whatever the
  // program file's own mode. AT_EACCESS tests the effective user, not the real one.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    if (errno == EROFS) {
      return fmt::format(
          "Brenvik cannot update itself: the folder {} that holds it is on a read-only file "
          "system ({}). Install the new version in a folder that can be written to.",
          dir, platform::os_error_text(errno));
    }
    return fmt::format(
        "Brenvik cannot update itself: the folder {} that holds it is not writable ({}). "
        "Update it as the user who installed it.",
        dir, platform::os_error_text(errno));
  }
  // The new file is started once beside the program before it replaces it.
  if (struct statvfs vfs{}; ::statvfs(dir.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOEXEC)) {
    return fmt::format(
        "Brenvik cannot update itself: the folder {} that holds it does not allow programs to "
        "run (its file system is mounted noexec). Move Brenvik to a folder where programs may "
        "run and update it there, or replace the program file with the new version yourself.",
        dir);
  }
  return std::nullopt;
}

std::optional<std::string> install(const Source& source, const Release& release,
                                   const Target& target, const Progress& progress) {
  struct timespec started {};
  ::clock_gettime(CLOCK_REALTIME, &started);
  // Leftovers are cleared before the refusal test, so also when this install is then refused. When
  // the path does not resolve, this is skipped and replace_refusal gives the reason.
  if (char resolved[PATH_MAX]; ::realpath(target.program.c_str(), resolved)) {
    const auto leftovers = remove_leftovers(resolved, started);
    for (const auto& name : leftovers.removed) {
      lib::log::info("brenvik_lib", "[updater] removed {}, left by an earlier install", name);
    }
    for (const auto& note : leftovers.left) {
      lib::log::warn("brenvik_lib", "[updater] left alone beside the program: {}", note);
    }
  }
  if (auto refusal = replace_refusal(target)) return refusal;
  const auto refused = [&](const std::string& why) {
    return fmt::format("The update to version {} was refused: {}. Nothing was installed.",
                       release.version, why);
  };
  // Judged before the download: the signed comment needs no file.
  if (auto why = signed_version_refusal(source, release.signature, release.version,
                                        release.current_version)) {
    return refused(*why);
  }
  // Neither get throws, because signed_version_refusal has just read the same key and signature
  // without an error.
  const auto key = std::get<minisign::PublicKey>(minisign::parse_public_key(source.public_key));
  const auto signature =
      std::get<minisign::Signature>(minisign::read_signature(key, release.signature));
  auto file = fetch(release.url, "the update", source.limits.download_bytes,
                    source.limits.download_seconds, source, &progress);
  if (!file.error.empty()) return file.error;
  // Reports the end of the download, not its success as an update: the checks still follow.
  if (progress.finished) progress.finished();
  // The signature comes first, so only bytes that the key has signed are examined as a program.
  if (auto bad = minisign::verify_file(key, signature, file.bytes)) return refused(*bad);
  if (auto why = elf::program_refusal(file.bytes)) {
    return refused("it is not a program this machine can run: " + *why);
  }
  char resolved[PATH_MAX];
  const std::string program =
      ::realpath(target.program.c_str(), resolved) ? resolved : target.program;
  // Remembers which file is the program now, to tell after a failure whether it was exchanged
  // meanwhile.
  struct stat before {};
  ::stat(program.c_str(), &before);
  // The trial start is passed in as a callback on the path of the written file; its reason is
  // reported through done.refusal.
  const auto done = replace_file(program, file.bytes, [&](const std::string& written) {
    return trial_start_refusal(written, release.version);
  });
  if (done.refusal) return refused("it does not start on this machine: " + *done.refusal);
  if (done.changed) return refused(*done.changed);
  if (done.error) {
    // Another install may have replaced the program meanwhile: say so rather
    // than that it is as it was.
    struct stat now {};
    // Inode numbers are unique only within one file system, so the device is compared too.
    const bool replaced = ::stat(program.c_str(), &now) == 0 &&
                          (now.st_ino != before.st_ino || now.st_dev != before.st_dev);
    return fmt::format("Could not install the update over {}: {}. {}", program, *done.error,
                       replaced ? "Another install replaced the program meanwhile."
                                : "The program was left as it was.");
  }
  return std::nullopt;
}

}  // namespace shell::update
