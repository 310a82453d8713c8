/*
 * Empties a folder through platform::empty_folder and gathers what was freed and what stayed. The
 * path version opens the folder, hands the descriptor to clear_directory_contents_at() and reduces
 * the result to one message.
 */
#include "cleanup/remove_tree.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "lib/log.hpp"
#include "platform/safe_removal.hpp"
#include "platform/unique_fd.hpp"

namespace cleanup {

namespace {

constexpr const char* kTarget = "brenvik_lib::cleanup";

}  // namespace

ClearResult clear_directory_contents_at(int dir, const std::string& shown,
                                        const std::function<void(const std::string&)>& removed) {
  ClearResult out;
  const int err = platform::empty_folder(
      dir, shown, [&](const std::string& name, const platform::EntryRemoval& one) {
        // Counted before the completeness check, so a partly removed entry still adds the bytes it
        // freed.
        out.freed_bytes += one.freed_bytes;
        if (one.complete()) {
          if (removed) removed(name);
          return;
        }
        lib::log::warn(kTarget, "{}", left_message(*one.left));
        out.left.push_back(*one.left);
      });
  out.read_error = err;
  return out;
}

std::optional<std::string> clear_directory_contents(const std::string& path) {
  int err = EINVAL;
  platform::UniqueFd fd;
  // c_str() would end at an embedded NUL and open a different, shorter path, so such a path keeps
  // EINVAL and is never opened.
  if (path.find('\0') == std::string::npos) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    err = errno;
  }
  if (!fd.valid()) return read_message(path, err);
  auto r = clear_directory_contents_at(fd.get(), path);
  if (r.read_error) return read_message(path, r.read_error);
  if (!r.left.empty()) return left_message(r.left.front());
  return std::nullopt;
}

}  // namespace cleanup
