#include "shell/self_update.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/os_error.hpp"
#include "shell/minisign.hpp"

namespace shell::update {

namespace {

#if defined(__x86_64__)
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
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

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

struct Fetched {
  std::vector<std::uint8_t> bytes;
  std::string error;
};

// libcurl is loaded when the first download starts, not with the program:
// it and the libraries it pulls in (TLS, LDAP, SSH, ...) cost the start
// tens of milliseconds of loading, and most runs download nothing.
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
};

// The library, set up once; null when it cannot be loaded.
const Curl* curl_library() {
  static const Curl* loaded = []() -> const Curl* {
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto* c = new Curl;
    bool ok = true;
    const auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      ok = ok && fn != nullptr;
    };
    bind(c->global_init, "curl_global_init");
    bind(c->easy_init, "curl_easy_init");
    bind(c->easy_setopt, "curl_easy_setopt");
    bind(c->easy_perform, "curl_easy_perform");
    bind(c->easy_getinfo, "curl_easy_getinfo");
    bind(c->easy_cleanup, "curl_easy_cleanup");
    bind(c->easy_strerror, "curl_easy_strerror");
    if (!ok || c->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      delete c;
      return nullptr;
    }
    return c;
  }();
  return loaded;
}

struct Transfer {
  std::vector<std::uint8_t>* out;
  std::size_t cap;
  bool too_large = false;
  bool started = false;
  CURL* curl;
  const Progress* progress;
  const Curl* lib;
};

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->out->size() + len > t->cap) {
    t->too_large = true;
    return 0;
  }
  if (t->progress && !t->started) {
    t->started = true;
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
  if (!is_https(url)) {
    f.error = fmt::format("Could not fetch {} {}: only https addresses are allowed", what, url);
    return f;
  }
  const Curl* lib = curl_library();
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
  char errbuf[CURL_ERROR_SIZE] = {};
  Transfer t{&f.bytes, cap, false, false, curl, progress, lib};
  lib->easy_setopt(curl, CURLOPT_URL, url.c_str());
  lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  lib->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib->easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  lib->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!source.ca_file.empty()) lib->easy_setopt(curl, CURLOPT_CAINFO, source.ca_file.c_str());
  lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, source.limits.connect_seconds);
  lib->easy_setopt(curl, CURLOPT_TIMEOUT, total_seconds);
  lib->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, source.limits.stall_seconds);
  lib->easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  lib->easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(curl, CURLOPT_USERAGENT, "Brenvik updater");
  lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  lib->easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = lib->easy_perform(curl);
  lib->easy_cleanup(curl);
  if (rc == CURLE_OK) return f;
  f.bytes.clear();
  const std::string detail = errbuf[0] ? errbuf : lib->easy_strerror(rc);
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    f.error = fmt::format("Could not fetch {} {}: it is larger than the {} bytes allowed", what,
                          url, cap);
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    f.error = fmt::format("Could not fetch {} {}: the server did not answer in time ({})", what,
                          url, detail);
  } else if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    f.error = fmt::format("Could not fetch {} {}: only https addresses are allowed ({})", what, url,
                          detail);
  } else {
    f.error = fmt::format("Could not fetch {} {}: {}", what, url, detail);
  }
  return f;
}

std::optional<std::string> optional_text(const nlohmann::json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
  return j[key].get<std::string>();
}

// The package whose file list names `path`, if any.
std::optional<std::string> owning_package(const std::string& db, const std::string& path) {
  std::error_code ec;
  std::filesystem::directory_iterator it(db, ec);
  if (ec) return std::nullopt;
  const std::string needle = "\n" + path + "\n";
  for (const auto& entry : it) {
    const auto& p = entry.path();
    if (p.extension() != ".list") continue;
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << '\n' << in.rdbuf() << '\n';
    if (text.str().find(needle) != std::string::npos) {
      auto name = p.stem().string();
      return name.substr(0, name.find(':'));
    }
  }
  return std::nullopt;
}

std::optional<std::string> write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::os_error_text(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// Writes `bytes` beside `program` with its mode and renames it over it.
std::optional<std::string> replace_file(const std::string& program,
                                        const std::vector<std::uint8_t>& bytes) {
  const auto path = std::filesystem::path(program);
  const std::string dir = path.parent_path().string();
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return platform::os_error_text(errno);
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".update-XXXXXX"));
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return platform::os_error_text(errno);
  std::optional<std::string> err = write_all(fd, bytes);
  if (!err && ::fchmod(fd, st.st_mode & 07777) != 0) err = platform::os_error_text(errno);
  if (!err && ::fsync(fd) != 0) err = platform::os_error_text(errno);
  if (::close(fd) != 0 && !err) err = platform::os_error_text(errno);
  if (!err && ::rename(temp.c_str(), program.c_str()) != 0) err = platform::os_error_text(errno);
  if (err) {
    ::unlink(temp.c_str());
    return err;
  }
  // The rename itself reaches the disk with the folder.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (id.empty()) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version v;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (id.empty() || (numeric(id) && !number(id))) return std::nullopt;
      for (char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
      }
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

int compare_versions(const Version& a, const Version& b) {
  const auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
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
  Release rel;
  rel.version = *version_text;
  if (!rel.version.empty() && rel.version[0] == 'v') rel.version.erase(0, 1);
  rel.current_version = std::string(current);
  rel.date = optional_text(j, "pub_date");
  rel.body = optional_text(j, "notes");
  rel.url = *url;
  rel.signature = *signature;
  r.release = std::move(rel);
  return r;
}

std::optional<std::string> replace_refusal(const Target& target) {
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
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return fmt::format(
        "Brenvik cannot update itself: the folder {} that holds it is not writable ({}). "
        "Update it as the user who installed it.",
        dir, platform::os_error_text(errno));
  }
  return std::nullopt;
}

std::optional<std::string> install(const Source& source, const Release& release,
                                   const Target& target, const Progress& progress) {
  if (auto refusal = replace_refusal(target)) return refusal;
  const auto key = minisign::parse_public_key(source.public_key);
  if (const auto* err = std::get_if<std::string>(&key)) {
    return fmt::format("The updater's public key is not usable: {}", *err);
  }
  auto file = fetch(release.url, "the update", source.limits.download_bytes,
                    source.limits.download_seconds, source, &progress);
  if (!file.error.empty()) return file.error;
  if (progress.finished) progress.finished();
  if (auto bad =
          minisign::verify(std::get<minisign::PublicKey>(key), release.signature, file.bytes)) {
    return fmt::format("The update to version {} was refused: {}. Nothing was installed.",
                       release.version, *bad);
  }
  char resolved[PATH_MAX];
  const std::string program =
      ::realpath(target.program.c_str(), resolved) ? resolved : target.program;
  if (auto err = replace_file(program, file.bytes)) {
    return fmt::format("Could not install the update over {}: {}. The program was left as it was.",
                       program, *err);
  }
  return std::nullopt;
}

}  // namespace shell::update
