#include "shell/workers.hpp"

#include "shell/main_queue.hpp"

namespace shell {

Workers::~Workers() {
  for (auto& [id, t] : *live_) {
    if (t.joinable()) t.join();
  }
  live_->clear();
}

void Workers::start(std::function<void()> job) {
  const std::uint64_t id = next_++;
  std::weak_ptr<Threads> live = live_;
  (*live_)[id] = std::jthread([job = std::move(job), live, id] {
    job();
    // The last thing the thread does: the join waits only for its return.
    post_to_main([live, id] {
      const auto threads = live.lock();
      if (!threads) return;
      const auto it = threads->find(id);
      if (it == threads->end()) return;
      it->second.join();
      threads->erase(it);
    });
  });
}

}  // namespace shell
