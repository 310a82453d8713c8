#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace platform {

namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Appends what a pipe holds to `text`, beyond `limit` bytes (0: none) only
// reading it; closes the pipe at its end.
void read_some(Fd& fd, std::string& text, std::size_t limit) {
  char buf[8192];
  const ssize_t r = ::read(fd.fd, buf, sizeof buf);
  if (r < 0 && errno == EINTR) return;
  if (r <= 0) {
    fd.reset();
    return;
  }
  const auto n = static_cast<std::size_t>(r);
  const std::size_t room = limit == 0 ? n : (text.size() < limit ? limit - text.size() : 0);
  text.append(buf, std::min(n, room));
}

// Polls both pipes and, when given, one more descriptor for `timeout_ms`
// (-1: no limit), reading what is ready. False when poll failed.
bool poll_once(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err, std::size_t limit,
               int extra_fd, int timeout_ms) {
  pollfd p[3];
  int n = 0, out_at = -1, err_at = -1;
  if (out_fd.fd >= 0) {
    out_at = n;
    p[n++] = {out_fd.fd, POLLIN, 0};
  }
  if (err_fd.fd >= 0) {
    err_at = n;
    p[n++] = {err_fd.fd, POLLIN, 0};
  }
  if (extra_fd >= 0) p[n++] = {extra_fd, POLLIN, 0};
  if (::poll(p, static_cast<nfds_t>(n), timeout_ms) < 0) return errno == EINTR;
  constexpr short kReady = POLLIN | POLLHUP | POLLERR;
  if (out_at >= 0 && (p[out_at].revents & kReady)) read_some(out_fd, out, limit);
  if (err_at >= 0 && (p[err_at].revents & kReady)) read_some(err_fd, err, limit);
  return true;
}

// Reads both pipes until they close, so a child filling one never blocks.
void drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err, std::size_t limit) {
  while (out_fd.fd >= 0 || err_fd.fd >= 0) {
    if (!poll_once(out_fd, err_fd, out, err, limit, -1, -1)) return;
  }
}

// Whether the child has ended; it stays a zombie, so its process group id
// cannot go to another process meanwhile.
bool child_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Reads the child's pipes until it and its output end or the limit passes;
// then nothing of its process group is left.
void watch(pid_t pid, Fd& out_fd, Fd& err_fd, const ProcessOptions& options,
           ProcessResult& result) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + options.time_limit;
  // Readable once the child ends; without it (an old kernel) a short tick.
  Fd ended_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool ended = false;
  for (;;) {
    if (!ended && child_ended(pid)) {
      ended = true;
      // What it started is ended with it, so nothing holds the pipes long.
      ::kill(-pid, SIGKILL);
    }
    if (ended && out_fd.fd < 0 && err_fd.fd < 0) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timed_out = !ended;
      break;
    }
    const bool tick = ended_fd.fd < 0 && !ended;
    const int timeout = static_cast<int>(std::min<long long>(left, tick ? 20 : left));
    if (!poll_once(out_fd, err_fd, result.out, result.err, options.output_limit,
                   ended ? -1 : ended_fd.fd, timeout)) {
      break;
    }
  }
  ::kill(-pid, SIGKILL);
}

}  // namespace

std::optional<std::string> system_program(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  const auto usable = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
#ifdef BRENVIK_TEST_SETTINGS
  // Tests put stand-ins for helper programs in a folder of their own.
  if (const char* dir = std::getenv("BRENVIK_TEST_PROGRAM_DIR"); dir && dir[0] == '/') {
    const std::string path = std::string(dir) + '/' + name;
    if (usable(path)) return path;
  }
#endif
  for (const char* dir : kSystemProgramFolders) {
    const std::string path = std::string(dir) + '/' + name;
    if (usable(path)) return path;
  }
  return std::nullopt;
}

namespace {

// Starts argv[0] (see system_program) with empty standard input; out_fd and
// err_fd become its output and error streams (-1: ours); `envp` null: our
// environment. The errno of a failure, or 0 with *pid set.
int spawn(const std::vector<std::string>& argv, int out_fd, int err_fd, char* const* envp,
          bool own_group, pid_t* pid) {
  if (argv.empty() || argv[0].empty()) return EINVAL;
  const auto program = system_program(argv[0]);
  if (!program) return ENOENT;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors opened elsewhere without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  const int rc =
      ::posix_spawn(pid, program->c_str(), &actions, &attr, args.data(), envp ? envp : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// The process groups of the time-limited children. A group leaves the set
// before its leader is reaped, so its id is never one another process got.
struct LimitedGroups {
  std::mutex mutex;
  std::set<pid_t> running;
  bool ending = false;
};

LimitedGroups& limited_groups() {
  // Never destroyed: an exit handler may end the groups while a thread waits.
  static auto* groups = new LimitedGroups;
  return *groups;
}

// Waits for the child and fills in how it ended.
void wait_child(pid_t pid, ProcessResult& result) {
  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  if (w < 0) {
    result.start_error = errno;
    return;
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (options.capture_output) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
      result.start_error = errno;
      return result;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
      result.start_error = errno;
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
      return result;
    }
  }
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]), err_read(err_pipe[0]), err_write(err_pipe[1]);
  std::vector<char*> envp;
  if (options.environment) {
    for (const auto& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  const bool limited = options.time_limit.count() > 0;
  pid_t pid = -1;
  {
    std::unique_lock lock(limited_groups().mutex, std::defer_lock);
    if (limited) {
      lock.lock();
      if (limited_groups().ending) {
        result.start_error = ECANCELED;
        return result;
      }
    }
    if (const int rc = spawn(argv, out_write.fd, err_write.fd, envp.empty() ? nullptr : envp.data(),
                             limited, &pid);
        rc != 0) {
      result.start_error = rc;
      return result;
    }
    if (limited) limited_groups().running.insert(pid);
  }
  out_write.reset();
  err_write.reset();
  if (limited) {
    watch(pid, out_read, err_read, options, result);
    std::lock_guard lock(limited_groups().mutex);
    limited_groups().running.erase(pid);
  } else if (options.capture_output) {
    drain(out_read, err_read, result.out, result.err, options.output_limit);
  }
  wait_child(pid, result);
  return result;
}

void end_limited_processes() {
  auto& groups = limited_groups();
  std::lock_guard lock(groups.mutex);
  groups.ending = true;
  for (const pid_t pid : groups.running) ::kill(-pid, SIGKILL);
}

int start_process(const std::vector<std::string>& argv,
                  std::function<void(const ProcessResult&)> done) {
  pid_t pid = -1;
  if (const int rc = spawn(argv, -1, -1, nullptr, false, &pid); rc != 0) return rc;
  // The reaper owns nothing of the caller's, so it may outlive the call.
  std::thread([pid, done = std::move(done)] {
    ProcessResult result;
    wait_child(pid, result);
    if (done) done(result);
  }).detach();
  return 0;
}

}  // namespace platform
