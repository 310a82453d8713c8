/*
 * Settles whether a scan reads its folders directly or through the platform's gate, and keeps the
 * tally of folders lost to a silent volume. for_root makes the gate, inspect_root opens the root
 * through it, ScanGate::read reports silence to note_unread, and unread_text words the tally for
 * the end of the scan. The tally sits under m_, the test overrides under test_volume_lock.
 */
#include "walk/scan_gate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/path_text.hpp"

namespace walk {

namespace {
std::mutex test_volume_lock;
std::optional<platform::RemoteVolume> test_volume;
bool direct_reads = false;
}  // namespace

namespace testing {
void set_scan_volume(std::optional<platform::RemoteVolume> volume) {
  std::lock_guard g(test_volume_lock);
  test_volume = std::move(volume);
}
void set_direct_reads(bool direct) {
  std::lock_guard g(test_volume_lock);
  direct_reads = direct;
}
}  // namespace testing

ScanGate ScanGate::for_root(const std::string& root, const std::atomic<bool>* cancel) {
  {
    std::lock_guard g(test_volume_lock);
    // A set test volume wins over direct reads; direct reads give a gate without the cancel flag.
    if (test_volume) return ScanGate(test_volume, cancel);
    if (direct_reads) return {};
  }
  if (root.empty() || root.front() != '/' || root.find('\0') != std::string::npos) return {};
  return ScanGate(platform::remote_volume_on_way(root), cancel);
}

void ScanGate::note_unread(std::string_view folder, const std::string& mount) const {
  std::lock_guard g(m_);
  if (unread_++ == 0) {
    first_unread_ = platform::display_text(folder);
    mount_ = mount;
  }
}

std::optional<std::string> ScanGate::unread_text() const {
  std::lock_guard g(m_);
  if (unread_ == 0) return std::nullopt;
  std::string text = platform::silent_volume_text(first_unread_, mount_);
  // unread_ includes the folder already named: three lost folders give "(3 folders on it were left
  // out)".
  if (unread_ > 1) {
    text += fmt::format(" ({} folders on it were left out)", unread_);
  } else {
    text += " (the folder was left out)";
  }
  return text;
}

RootFacts inspect_root(const std::string& root, const ScanGate& gate) {
  RootFacts out;
  const auto refuse = [&](const std::string& why) {
    out.error = fmt::format("Cannot scan {}: {}", platform::lossy_utf8(root), why);
    return out;
  };
  // c_str() ends at the first NUL, so "/a\0b" would otherwise open "/a".
  if (root.find('\0') != std::string::npos) return refuse(platform::os_error_text(EINVAL));
  struct Opened {
    int error = 0;
    std::uint64_t dev = 0;
  };
  // The work holds its own copy of root, since it may still be running after this call has
  // returned.
  auto got = platform::run_gated(
      gate.volume(),
      [root] {
        Opened o;
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
          o.error = errno;
          return o;
        }
        struct stat st;
        if (::fstat(fd, &st) == 0) o.dev = st.st_dev;
        ::close(fd);
        return o;
      },
      platform::kStepLimit, gate.cancel());
  // A stopped read has no answer either, so it is told apart first; otherwise a cancelled scan
  // would blame the volume.
  if (got.outcome == platform::GateOutcome::Stopped) {
    out.error = "Scan cancelled";
    return out;
  }
  if (!got.answered()) {
    return refuse(fmt::format("the volume at {} does not answer", got.mount_point));
  }
  if (got.value->error != 0) return refuse(platform::os_error_text(got.value->error));
  out.dev = got.value->dev;
  return out;
}

}  // namespace walk
