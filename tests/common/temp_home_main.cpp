// The main() of every GoogleTest program: the tests run with HOME and the XDG
// base folders in a fresh temporary folder, removed at exit, so no test reads
// or writes the home folder, caches or Trash of whoever runs them (by ctest
// or by hand). Tests that need a home of their own still set one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Tests may leave folders without the owner's write bit (read-only caches):
// give them back so the whole tree can go.
void remove_tree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

class TempHome {
 public:
  TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "brenvik-home-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("cannot create the tests' home folder");
      std::exit(2);
    }
    root_ = fs::canonical(tmpl);
    const auto set = [&](const char* name, const fs::path& p) {
      std::error_code ec;
      fs::create_directories(p, ec);
      ::setenv(name, p.c_str(), 1);
    };
    set("HOME", root_);
    set("XDG_CACHE_HOME", root_ / ".cache");
    set("XDG_CONFIG_HOME", root_ / ".config");
    set("XDG_DATA_HOME", root_ / ".local/share");
    set("XDG_STATE_HOME", root_ / ".local/state");
    set("XDG_RUNTIME_DIR", root_ / "run");
    ::chmod((root_ / "run").c_str(), 0700);
  }
  ~TempHome() { remove_tree(root_); }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

 private:
  fs::path root_;
};

}  // namespace

int main(int argc, char** argv) {
  TempHome home;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
