/*
 * Runs queued calls one at a time, in order of arrival, on a single worker thread. deliver puts a
 * call in the queue and wakes the worker, which takes it out under the mutex and runs the handler
 * with the mutex free, so new calls can be queued meanwhile. Destruction waits until the queue is
 * empty.
 */
#include "shell/command_thread.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "lib/dispatcher.hpp"

namespace shell {

struct CommandThread::Impl {
  InvokeHandler handler;
  lib::AppHandle app;
  std::mutex m;
  std::condition_variable cv;
  std::deque<lib::CommandCall> calls;
  bool stop = false;
  std::thread thread;

  void loop() {
    for (;;) {
      lib::CommandCall call;
      {
        std::unique_lock l(m);
        cv.wait(l, [&] { return stop || !calls.empty(); });
        // An empty queue here means stop was set; calls still queued at that moment are run first.
        if (calls.empty()) return;
        call = std::move(calls.front());
        calls.pop_front();
      }
      run(std::move(call));
    }
  }

  void run(lib::CommandCall call) {
    // Both are copied because the call is moved into the handler, yet an error reply still needs
    // them.
    const auto responder = call.responder;
    const std::string name = call.name;
    try {
      if (!handler(std::move(call), app)) {
        responder.send(lib::Reply::error(lib::command_not_found(name)));
      }
    } catch (const std::exception& e) {
      responder.send(lib::Reply::error(fmt::format("Failed: {}", e.what())));
    } catch (...) {
      responder.send(lib::Reply::error("Failed: unknown error"));
    }
  }
};

CommandThread::CommandThread(InvokeHandler handler, lib::AppHandle app) : impl_(new Impl) {
  impl_->handler = std::move(handler);
  impl_->app = app;
  // Started last, since the worker reads the handler and app without locking.
  impl_->thread = std::thread([this] { impl_->loop(); });
}

CommandThread::~CommandThread() {
  {
    std::lock_guard g(impl_->m);
    impl_->stop = true;
  }
  impl_->cv.notify_all();
  impl_->thread.join();
  delete impl_;
}

void CommandThread::deliver(lib::CommandCall call) {
  {
    std::lock_guard g(impl_->m);
    impl_->calls.push_back(std::move(call));
  }
  impl_->cv.notify_one();
}

}  // namespace shell
