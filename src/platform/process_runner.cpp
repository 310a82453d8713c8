#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Reads both pipes until they close, so a child filling one never blocks.
void drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  char buf[8192];
  while (out_fd.fd >= 0 || err_fd.fd >= 0) {
    pollfd p[2];
    int n = 0;
    if (out_fd.fd >= 0) p[n++] = {out_fd.fd, POLLIN, 0};
    if (err_fd.fd >= 0) p[n++] = {err_fd.fd, POLLIN, 0};
    if (::poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < n; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const bool is_out = p[i].fd == out_fd.fd;
      const ssize_t r = ::read(p[i].fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        (is_out ? out_fd : err_fd).reset();
        continue;
      }
      (is_out ? out : err).append(buf, static_cast<std::size_t>(r));
    }
  }
}

}  // namespace

namespace {

// Starts argv[0] from the search path with empty standard input; out_fd and
// err_fd become its output and error streams (-1: ours). The errno of a
// failure, or 0 with *pid set.
int spawn(const std::vector<std::string>& argv, int out_fd, int err_fd, pid_t* pid) {
  if (argv.empty() || argv[0].empty()) return EINVAL;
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
  const int rc = ::posix_spawnp(pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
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
  pid_t pid = -1;
  if (const int rc = spawn(argv, out_write.fd, err_write.fd, &pid); rc != 0) {
    result.start_error = rc;
    return result;
  }
  out_write.reset();
  err_write.reset();
  if (options.capture_output) drain(out_read, err_read, result.out, result.err);
  wait_child(pid, result);
  return result;
}

int start_process(const std::vector<std::string>& argv,
                  std::function<void(const ProcessResult&)> done) {
  pid_t pid = -1;
  if (const int rc = spawn(argv, -1, -1, &pid); rc != 0) return rc;
  // The reaper owns nothing of the caller's, so it may outlive the call.
  std::thread([pid, done = std::move(done)] {
    ProcessResult result;
    wait_child(pid, result);
    if (done) done(result);
  }).detach();
  return 0;
}

}  // namespace platform
