/*
 * Runs the build function on a POSIX thread, whose stack size can be set, and carries the outcome
 * back in a Job on the caller's stack. The join keeps that Job alive for as long as the thread
 * uses it and makes its fields readable afterwards without a lock.
 */
#include "shell/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace shell {

namespace {

struct Job {
  const std::function<lib::AppContext()>* build;
  std::optional<lib::AppContext> result;
  std::string failure;
  bool failed = false;
};

// Exceptions are turned into fields of the Job, because one leaving a thread's start function
// would end the process without the message printed by the caller.
void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    job->result.emplace((*job->build)());
  } catch (const std::exception& e) {
    job->failed = true;
    job->failure = e.what();
  } catch (...) {
    job->failed = true;
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

lib::AppContext build_context_on_thread(const std::function<lib::AppContext()>& build) {
  Job job{&build, std::nullopt, {}, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.result) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n",
                 job.failure.c_str());
    std::fflush(stderr);
    // Ends at once, running no exit handlers or static destructors.
    std::_Exit(101);
  }
  return std::move(*job.result);
}

}  // namespace shell
