// Threads for the blocking jobs of a plug-in (an update check, a download).
// Each thread is joined on the GTK main thread as soon as its job returns, so
// a finished thread never keeps its stack mapped for the rest of the run.
// Used from the main thread only; the destructor joins what still runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace shell {

class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();

  // Runs `job` on a thread of its own.
  void start(std::function<void()> job);
  // Threads started and not yet joined.
  std::size_t size() const { return live_->size(); }

 private:
  using Threads = std::map<std::uint64_t, std::jthread>;
  // Shared with the join jobs, which may run after this object is gone.
  std::shared_ptr<Threads> live_ = std::make_shared<Threads>();
  std::uint64_t next_ = 0;
};

}  // namespace shell
