// Building the application context on its own thread with an 8 MiB stack, as
// start-up does. The calling thread waits for it at once.
#pragma once

#include <cstddef>
#include <functional>

#include "context/app_context.hpp"

namespace shell {

inline constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Returns what `build` returns. When the thread cannot be started the process
// stops with "unable to create thread with 8MiB stack"; when `build` throws,
// one line goes to standard error and the process ends with exit code 101.
lib::AppContext build_context_on_thread(const std::function<lib::AppContext()>& build);

}  // namespace shell
