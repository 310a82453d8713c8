// What the backend needs of the desktop shell, as small interfaces so that
// tests and the benchmark pass fakes (or nothing).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lib {

// Delivers an event with a JSON payload to the page ("scan-progress").
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string json_payload) = 0;
};

// Folders the shell resolves for the application.
class PathResolver {
 public:
  virtual ~PathResolver() = default;
  virtual std::optional<std::string> home_dir() const = 0;
  // The application's log folder and per-user data folder.
  virtual std::optional<std::string> log_dir() const = 0;
  virtual std::optional<std::string> app_data_dir() const = 0;
};

// Opens a folder or URL with the desktop's default handler. Returns an error
// text, or nullopt when the handler was started.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::optional<std::string> open(const std::string& path_or_url) = 0;
};

// The application handle that commands receive. Any member may be null: the
// benchmark and most tests run without a shell.
struct AppHandle {
  EventSink* events = nullptr;
  const PathResolver* paths = nullptr;
  Opener* opener = nullptr;
};

}  // namespace lib
