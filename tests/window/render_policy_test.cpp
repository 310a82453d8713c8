// Compositing with OpenGL only where a GPU can do it.
#include "shell/render_policy.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(RenderPolicy, RenderNodeMeansGpu) {
  char tmpl[] = "/tmp/brenvik-dri-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  struct Case {
    const char* entries;
    bool gpu;
  } cases[] = {
      {"", false},                   // no device at all (Xvfb, most virtual machines)
      {"card0", false},              // a display controller without rendering
      {"card0 renderD128", true},    // an ordinary GPU
      {"by-path renderD129", true},  // any render node counts
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    std::string entries = c.entries;
    for (size_t at = 0; at < entries.size();) {
      const size_t end = std::min(entries.find(' ', at), entries.size());
      std::ofstream(dir / entries.substr(at, end - at));
      at = end + 1;
    }
    EXPECT_EQ(shell::has_gpu_render_node(dir.string()), c.gpu) << "entries: " << c.entries;
  }
  fs::remove_all(dir);
  EXPECT_FALSE(shell::has_gpu_render_node(dir.string())) << "a missing folder";
}

TEST(RenderPolicy, TunablesKeepTheUsersOwnLast) {
  const std::string ours = shell::cpu_painting_tunables(nullptr);
  EXPECT_NE(ours.find("glibc.malloc.mmap_threshold="), std::string::npos);
  EXPECT_EQ(shell::cpu_painting_tunables(""), ours);
  // glibc reads the list left to right, so a later setting of the user's wins.
  EXPECT_EQ(shell::cpu_painting_tunables("glibc.malloc.trim_threshold=0"),
            ours + ":glibc.malloc.trim_threshold=0");
}

}  // namespace
