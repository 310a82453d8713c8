#include "shell/render_policy.hpp"

#include <filesystem>
#include <system_error>

namespace shell {

bool has_gpu_render_node(const std::string& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

std::string cpu_painting_tunables(const char* existing) {
  // Buffers up to 32 MiB (the most glibc allows) come from the heap, and up
  // to 128 MiB of freed heap stays mapped for the next frame.
  std::string t = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=134217728";
  if (existing && *existing) t += std::string(":") + existing;
  return t;
}

std::string opaque_panels_script() {
  // Scripts at document start run once <html> exists; should it not, the
  // class follows as soon as the document is parsed.
  return R"JS((() => {
  const mark = () => document.documentElement && document.documentElement.classList.add("opaque-panels");
  if (document.documentElement) mark();
  else document.addEventListener("DOMContentLoaded", mark, { once: true });
})();
)JS";
}

}  // namespace shell
