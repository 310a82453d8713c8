// Work handed to the GTK main thread. Everything that touches a widget or the
// web view from another thread goes through post(); jobs run in the order in
// which they were posted, whichever thread posted them (also when the main
// thread posts to itself).
#pragma once

#include <functional>

namespace shell {

void post_to_main(std::function<void()> job);

}  // namespace shell
