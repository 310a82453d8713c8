// A bounded multi-producer channel with a receive deadline.
//
// send() waits while the channel is full and fails at once when the receiver
// has closed it; recv_until() waits until a message arrives, the deadline
// passes, or every sender is done and the channel is drained. Closing the
// receiving side wakes every blocked sender.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace macos_walker {

template <typename T>
class BoundedChannel {
 public:
  enum class Recv { Message, Timeout, Closed };

  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}

  // False when the receiver is gone; the message is dropped.
  bool send(T&& msg) {
    std::unique_lock l(m_);
    if (queue_.size() >= capacity_ && !receiver_closed_) {
      ++blocked_senders_;
      not_full_.wait(l, [&] { return queue_.size() < capacity_ || receiver_closed_; });
      --blocked_senders_;
    }
    if (receiver_closed_) return false;
    queue_.push_back(std::move(msg));
    const bool wake = receiver_waiting_;
    l.unlock();
    if (wake) not_empty_.notify_one();
    return true;
  }

  Recv recv_until(T& out, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock l(m_);
    while (queue_.empty()) {
      if (senders_done_) return Recv::Closed;
      receiver_waiting_ = true;
      const auto st = not_empty_.wait_until(l, deadline);
      receiver_waiting_ = false;
      if (st == std::cv_status::timeout && queue_.empty()) {
        return senders_done_ ? Recv::Closed : Recv::Timeout;
      }
    }
    out = std::move(queue_.front());
    queue_.pop_front();
    const bool wake = blocked_senders_ > 0;
    l.unlock();
    if (wake) not_full_.notify_one();
    return Recv::Message;
  }

  // The last sender is done: the receiver sees Closed once the queue is empty.
  void close_senders() {
    {
      std::lock_guard g(m_);
      senders_done_ = true;
    }
    not_empty_.notify_all();
  }

  // The receiver is gone: pending and later sends fail at once.
  void close_receiver() {
    std::deque<T> dropped;
    {
      std::lock_guard g(m_);
      receiver_closed_ = true;
      dropped.swap(queue_);
    }
    not_full_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard g(m_);
    return queue_.size();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> queue_;
  std::size_t capacity_;
  std::size_t blocked_senders_ = 0;
  bool receiver_waiting_ = false;
  bool senders_done_ = false;
  bool receiver_closed_ = false;
};

}  // namespace macos_walker
