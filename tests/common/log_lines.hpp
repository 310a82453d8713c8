// Captures the records of the process-wide logger (Info and above) while it
// lives, for tests that check what was logged.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "lib/log.hpp"

namespace test_common {

class LogLines {
 public:
  LogLines() {
    lib::log::install({lib::log::callback_target([this](const std::string& line, lib::log::Level) {
                        std::lock_guard g(mu_);
                        lines_.push_back(line);
                      })},
                      lib::log::Level::Info);
  }
  ~LogLines() { lib::log::uninstall(); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard g(mu_);
    return lines_;
  }
  // True when a line holds `text`.
  bool has(const std::string& text) const {
    for (const auto& l : lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // True when a line ends with `text` (the part after the time and target).
  bool has_ending(const std::string& text) const {
    for (const auto& l : lines()) {
      if (l.ends_with(text)) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace test_common
