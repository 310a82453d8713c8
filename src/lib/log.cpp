/*
 * Formats log records as UTC lines and passes them to the installed targets through spdlog.
 * write() consults one shared registry, then finds or makes the spdlog logger named after the
 * record's target; that logger hands the record to the installed sinks, whose LineFormatter calls
 * format_line(). Until install() has run, and again after uninstall(), write() drops records. The
 * registry's lock covers lookup and creation only, while base_sink's own mutex serialises output
 * in the file and callback sinks.
 */
#include "lib/log.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "platform/os_error.hpp"

namespace lib::log {

namespace {

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
  }
  // Reached only by a value cast from outside the enumerators, as the switch has no default.
  return spdlog::level::info;
}

Level from_spd(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace:
      return Level::Trace;
    case spdlog::level::debug:
      return Level::Debug;
    case spdlog::level::warn:
      return Level::Warn;
    // Level has nothing above Error, so critical folds into it.
    case spdlog::level::err:
    case spdlog::level::critical:
      return Level::Error;
    default:
      return Level::Info;
  }
}

// The logger name carries the record's target.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const auto line =
        format_line(msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                    from_spd(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(line.data(), line.data() + line.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    // The formatter holds no state, so a fresh one is a full copy.
    return std::make_unique<LineFormatter>();
  }
};

class KeepOneFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  KeepOneFileSink(std::string path, std::uint64_t limit) : path_(std::move(path)), limit_(limit) {
    std::error_code ec;
    const auto dir = std::filesystem::path(path_).parent_path();
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    if (ec) {
      throw std::runtime_error("cannot create the log folder " + dir.string() + ": " +
                               platform::os_error_text(ec.value()));
    }
    // A failure of this first open throws out of the constructor, whereas a failed reopen is
    // swallowed in reopen_empty() and leaves the sink without a file.
    open(false);
    if (size_ >= limit_) reopen_empty();
  }
  ~KeepOneFileSink() override {
    if (f_) std::fclose(f_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    // With a limit of 5,000,000 and 4,999,950 bytes held, a 50-byte line still fits and a 51-byte
    // one empties the file first. The size_ > 0 test lets a line longer than the whole limit go
    // into an empty file.
    if (size_ > 0 && size_ + buf.size() > limit_) reopen_empty();
    // After a failed reopen size_ is 0, so the test above does not try again and the record skips
    // this target.
    if (!f_) return;
    std::fwrite(buf.data(), 1, buf.size(), f_);
    std::fflush(f_);
    size_ += buf.size();
  }
  void flush_() override {
    if (f_) std::fflush(f_);
  }

 private:
  void open(bool truncate) {
    f_ = std::fopen(path_.c_str(), truncate ? "wb" : "ab");
    if (!f_) {
      throw std::runtime_error("cannot open the log file " + path_ + ": " +
                               platform::os_error_text(errno));
    }
    struct stat st {};
    // Append mode keeps the earlier content, so the count starts from the file's present size, or
    // from 0 when fstat() fails.
    size_ = (fstat(fileno(f_), &st) == 0) ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  void reopen_empty() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    std::remove(path_.c_str());
    try {
      open(true);
    } catch (const std::exception&) {
      f_ = nullptr;  // keep logging to the other targets
      size_ = 0;
    }
  }

  std::string path_;
  std::uint64_t limit_;
  std::FILE* f_ = nullptr;
  std::uint64_t size_ = 0;
};

class CallbackSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CallbackSink(std::function<void(const std::string&, Level)> fn) : fn_(std::move(fn)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::string line(buf.data(), buf.size());
    // Takes off just the line feed that LineFormatter added; one that ends the message itself
    // stays.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // Runs with base_sink's mutex held, so calls come one at a time and the callback must not log
    // back into this sink.
    fn_(line, from_spd(msg.level));
  }
  void flush_() override {}

 private:
  std::function<void(const std::string&, Level)> fn_;
};

// `m` guards all the other fields. Each cached logger copies `sinks` and `min` when it is made, so
// the cache must be emptied whenever either changes.
struct Registry {
  std::shared_mutex m;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  Level min = Level::Info;
  bool installed = false;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

Registry& registry() {
  static auto* r = new Registry;  // used from detached threads up to exit
  return *r;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0: 124 and 2 print as 2024-03.
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target,
                     level_name(level), message);
}

std::shared_ptr<spdlog::sinks::sink> stdout_target() {
  return std::make_shared<spdlog::sinks::stdout_sink_mt>();
}

std::shared_ptr<spdlog::sinks::sink> keep_one_file_target(const std::string& path,
                                                          std::uint64_t limit) {
  return std::make_shared<KeepOneFileSink>(path, limit);
}

std::shared_ptr<spdlog::sinks::sink> callback_target(
    std::function<void(const std::string&, Level)> fn) {
  return std::make_shared<CallbackSink>(std::move(fn));
}

void install(std::vector<std::shared_ptr<spdlog::sinks::sink>> targets, Level min) {
  auto& r = registry();
  std::unique_lock g(r.m);
  for (auto& s : targets) {
    s->set_formatter(std::make_unique<LineFormatter>());
    // The sinks pass all levels, which leaves the filtering to `min`.
    s->set_level(spdlog::level::trace);
  }
  r.sinks = std::move(targets);
  r.min = min;
  // Old loggers still point at the previous sinks; write() makes new ones on demand.
  r.loggers.clear();
  r.installed = true;
}

void uninstall() {
  auto& r = registry();
  std::unique_lock g(r.m);
  r.sinks.clear();
  r.loggers.clear();
  r.installed = false;
}

bool enabled(Level level) {
  auto& r = registry();
  std::shared_lock g(r.m);
  return r.installed && level >= r.min;
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& r = registry();
  std::shared_ptr<spdlog::logger> logger;
  {
    std::shared_lock g(r.m);
    if (!r.installed || level < r.min) return;
    // Known targets need only the shared lock, so threads can look up their loggers at the same
    // time.
    auto it = r.loggers.find(std::string(target));
    if (it != r.loggers.end()) logger = it->second;
  }
  if (!logger) {
    std::unique_lock g(r.m);
    // The lock was let go in between, so uninstall() may have run, and another thread may have
    // filled the slot.
    if (!r.installed) return;
    auto& slot = r.loggers[std::string(target)];
    if (!slot) {
      slot = std::make_shared<spdlog::logger>(std::string(target), r.sinks.begin(), r.sinks.end());
      slot->set_level(to_spd(r.min));
      // Trace is the lowest level, so each record logged is followed by a flush of the sinks.
      slot->flush_on(spdlog::level::trace);
    }
    logger = slot;
  }
  // Logs outside the registry lock, so slow output does not hold up install() or other lookups.
  // The shared pointer keeps the logger and its sinks alive if they are uninstalled meanwhile.
  logger->log(to_spd(level), std::string_view(message));
}

}  // namespace lib::log
