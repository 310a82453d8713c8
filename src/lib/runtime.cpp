#include "lib/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace lib {

namespace {

// A queue served by threads. With `grow`, a thread is added whenever work
// arrives and no thread is idle; idle threads beyond `keep` leave after a while.
class Pool {
 public:
  Pool(unsigned keep, bool grow) : keep_(keep), grow_(grow) {
    std::lock_guard g(m_);
    for (unsigned i = 0; i < keep_; ++i) start_locked();
  }

  void push(std::function<void()> fn) {
    std::lock_guard g(m_);
    q_.push_back(std::move(fn));
    if (grow_ && idle_ < q_.size()) start_locked();
    cv_.notify_one();
  }

 private:
  void start_locked() {
    ++threads_;
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    std::unique_lock l(m_);
    for (;;) {
      ++idle_;
      const bool got = cv_.wait_for(l, std::chrono::seconds(10), [&] { return !q_.empty(); });
      --idle_;
      if (!got) {
        if (grow_ && threads_ > keep_) {
          --threads_;
          return;
        }
        continue;
      }
      auto fn = std::move(q_.front());
      q_.pop_front();
      l.unlock();
      fn();
      l.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  unsigned keep_;
  bool grow_;
  unsigned threads_ = 0;
  std::size_t idle_ = 0;
};

unsigned worker_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 2 : (n > 4 ? 4 : n);
}

}  // namespace

struct Runtime::Impl {
  Pool workers{worker_count(), false};
  Pool blocking{0, true};
};

Runtime::Runtime() : impl_(new Impl) {}

Runtime& Runtime::instance() {
  // Never destroyed: detached threads may still wait on it at exit.
  static Runtime* rt = new Runtime;
  return *rt;
}

void Runtime::spawn(std::function<void()> task) {
  impl_->workers.push(std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> work) {
  impl_->blocking.push(std::move(work));
}

}  // namespace lib
