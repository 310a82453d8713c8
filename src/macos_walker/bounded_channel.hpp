// A bounded multi-producer channel with a receive deadline.
//
// send() waits while the channel is full and fails at once when the receiver
// has closed it; recv_until() waits until a message arrives, the deadline
// passes, or every sender is done and the channel is drained. Closing the
// receiving side wakes every blocked sender.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace macos_walker {

template <typename T>
class BoundedChannel {
 public:
  enum class Recv { Message, Timeout, Closed };

  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}

  // False when the receiver is gone; the message is dropped.
  bool send(T&& msg) {
    std::unique_lock l(m_);
    if (held() >= capacity_ && !receiver_closed_) {
      ++blocked_senders_;
      // The receiver takes messages without the lock; looking again now
      // and then never leaves a sender waiting on a wake it missed.
      while (held() >= capacity_ && !receiver_closed_) not_full_.wait_for(l, kLookAgain);
      --blocked_senders_;
    }
    if (receiver_closed_) return false;
    queue_.push_back(std::move(msg));
    const bool wake = receiver_waiting_ && queue_.size() >= kWakeAt;
    l.unlock();
    if (wake) not_empty_.notify_one();
    return true;
  }

  // Called by the one receiving thread. It takes everything queued at once,
  // so that it locks once per many messages, and a waiting receiver is woken
  // once messages pile up (or looks again within kLookAgain): a lock and a
  // wake per message kept the senders queuing on the lock.
  Recv recv_until(T& out, std::chrono::steady_clock::time_point deadline) {
    if (take(out)) return Recv::Message;
    std::unique_lock l(m_);
    for (;;) {
      if (!queue_.empty()) {
        // Both lists keep their room, so that a long walk allocates none.
        taken_.swap(queue_);
        next_ = 0;
        taken_count_ += taken_.size();
        l.unlock();
        take(out);
        return Recv::Message;
      }
      if (senders_done_) return Recv::Closed;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return Recv::Timeout;
      receiver_waiting_ = true;
      not_empty_.wait_until(l, std::min(deadline, now + kLookAgain));
      receiver_waiting_ = false;
    }
  }

  // The last sender is done: the receiver sees Closed once the queue is empty.
  void close_senders() {
    {
      std::lock_guard g(m_);
      senders_done_ = true;
    }
    not_empty_.notify_all();
  }

  // The receiver is gone: pending and later sends fail at once. Called by
  // the receiving thread.
  void close_receiver() {
    std::vector<T> dropped;
    {
      std::lock_guard g(m_);
      receiver_closed_ = true;
      dropped.swap(queue_);
      taken_.clear();
      next_ = 0;
      taken_count_ = 0;
    }
    not_full_.notify_all();
  }

  // Messages held: queued, and taken but not yet received.
  std::size_t size() const {
    std::lock_guard g(m_);
    return held();
  }

 private:
  static constexpr std::size_t kWakeAt = 32;
  static constexpr std::chrono::milliseconds kLookAgain{2};

  std::size_t held() const { return queue_.size() + taken_count_.load(); }

  bool take(T& out) {
    if (next_ == taken_.size()) return false;
    out = std::move(taken_[next_++]);
    if (next_ == taken_.size()) {
      taken_.clear();
      next_ = 0;
    }
    --taken_count_;
    if (blocked_senders_.load() > 0) {
      std::lock_guard g(m_);
      not_full_.notify_one();
    }
    return true;
  }

  mutable std::mutex m_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::vector<T> queue_;
  std::vector<T> taken_;  // the receiver's own, received up to next_
  std::size_t next_ = 0;
  std::atomic<std::size_t> taken_count_{0};
  std::size_t capacity_;
  std::atomic<std::size_t> blocked_senders_{0};
  bool receiver_waiting_ = false;
  bool senders_done_ = false;
  bool receiver_closed_ = false;
};

}  // namespace macos_walker
