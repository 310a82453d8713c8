// The set-up hook, the application's folders and the context thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/log.hpp"
#include "lib/startup.hpp"
#include "shell/context_thread.hpp"
#include "shell/xdg_paths.hpp"

namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/brenvik-shell-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class FakePaths : public lib::PathResolver {
 public:
  // Left empty, it stands for a system where no data folder can be named, which setup_app has to
  // report as an error.
  std::optional<std::string> data;
  std::optional<std::string> home_dir() const override { return std::nullopt; }
  std::optional<std::string> log_dir() const override { return std::nullopt; }
  std::optional<std::string> app_data_dir() const override { return data; }
};

class FakeApp : public lib::AppSetup {
 public:
  FakePaths fake_paths;
  std::optional<std::string> updater_error;
  std::vector<std::string> calls;
  std::string package_version() const override { return "0.5.0"; }
  const lib::PathResolver& paths() const override { return fake_paths; }
  std::optional<std::string> register_updater() override {
    // The record tells whether the data folder was there at the moment of the call, so a plain
    // "updater" proves that registration came before the folder was made.
    calls.push_back(fake_paths.data && fs::exists(*fake_paths.data) ? "updater after folder"
                                                                    : "updater");
    return updater_error;
  }
};

// Captures the records of the process-wide logger while alive.
struct LogCapture {
  // The log target's callback holds `this`, so a LogCapture must stay where it was made. Its
  // destructor uninstalls the logger before `lines` goes, so no later record reaches a destroyed
  // vector.
  std::vector<std::string> lines;
  LogCapture() {
    lib::log::install({lib::log::callback_target(
        [this](const std::string& line, lib::log::Level) { lines.push_back(line); })});
  }
  ~LogCapture() { lib::log::uninstall(); }
};

TEST(SetupApp, LogsRegistersTheUpdaterThenMakesTheDataFolder) {
  TempDir tmp;
  FakeApp app;
  app.fake_paths.data = tmp.path() + "/share/app.brenvik.desktop";
  LogCapture log;
  EXPECT_EQ(lib::setup_app(app), std::nullopt);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.lines[0].ends_with("][brenvik_lib][INFO] Brenvik v0.5.0 starting"))
      << log.lines[0];
  EXPECT_EQ(app.calls, std::vector<std::string>{"updater"});
  EXPECT_TRUE(fs::is_directory(*app.fake_paths.data));
  // A second start finds the folder there: no error.
  EXPECT_EQ(lib::setup_app(app), std::nullopt);
}

TEST(SetupApp, ErrorsStopStartUp) {
  TempDir tmp;
  const std::string file = tmp.path() + "/plain-file";
  std::ofstream(file) << "x";
  struct Case {
    const char* name;
    std::optional<std::string> data;
    std::optional<std::string> updater_error;
    std::string want;
  };
  // The second column is the data folder, the third the updater's error. The plain file is in the
  // way in two forms, as the parent of the wanted folder and as the folder itself, and both are
  // reported as os error 20.
  const Case cases[] = {
      {"updater", tmp.path() + "/d", "updater: no update endpoint", "updater: no update endpoint"},
      {"no home", std::nullopt, std::nullopt, "Could not find the home folder: HOME is not set"},
      {"file in the way", file + "/app.brenvik.desktop", std::nullopt,
       "Could not create the data folder " + file +
           "/app.brenvik.desktop: Not a directory (os error 20)"},
      {"folder is a file", file, std::nullopt,
       "Could not create the data folder " + file + ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    app.fake_paths.data = c.data;
    app.updater_error = c.updater_error;
    EXPECT_EQ(lib::setup_app(app), c.want) << c.name;
  }
  EXPECT_FALSE(fs::exists(tmp.path() + "/d")) << "no folder after an updater error";
}

TEST(XdgPaths, FoldersFollowTheXdgVariablesThenHome) {
  using shell::XdgEnv;
  struct Case {
    XdgEnv env;
    std::optional<std::string> log, data, cache;
  };
  const std::string id = "app.brenvik.desktop";
  // The environment's fields are home, state, data and cache; the results are log, data and cache.
  // An XDG folder beats the one under home, and a slash at the end of home is not doubled. With
  // the state folder "/s" alone, the log folder is known while data and cache stay unset.
  const Case cases[] = {
      {{"/home/ann", {}, {}, {}},
       "/home/ann/.local/state/" + id + "/logs",
       "/home/ann/.local/share/" + id,
       "/home/ann/.cache/" + id},
      {{"/home/ann/", "/s", "/d", "/c"}, "/s/" + id + "/logs", "/d/" + id, "/c/" + id},
      {{{}, "/s", {}, {}}, "/s/" + id + "/logs", std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    shell::XdgPaths p(c.env, id);
    EXPECT_EQ(p.log_dir(), c.log);
    EXPECT_EQ(p.app_data_dir(), c.data);
    EXPECT_EQ(p.cache_dir(), c.cache);
    EXPECT_EQ(p.home_dir(), c.env.home);
  }
}

TEST(XdgPaths, FromTheEnvironmentAsTheCommandsReadIt) {
  const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"};
  // An optional keeps "unset" apart from "empty", so the loop at the end restores the process
  // environment exactly for the tests that follow.
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  ::setenv("HOME", "/home/ann", 1);
  ::setenv("XDG_DATA_HOME", "relative/share", 1);
  ::setenv("XDG_STATE_HOME", "/state", 1);
  ::unsetenv("XDG_CACHE_HOME");
  const auto p = shell::XdgPaths::from_environment("id");
  // XDG_DATA_HOME holds a relative path here, which is ignored, so the data folder falls back to
  // the one under HOME. The absolute XDG_STATE_HOME is taken as it is.
  EXPECT_EQ(p.app_data_dir(), "/home/ann/.local/share/id");
  EXPECT_EQ(p.log_dir(), "/state/id/logs");
  // HOME as the commands take it: empty, "/" or unset is "HOME not set",
  // and then no folder of the program's is placed anywhere.
  const char* const homes[] = {"", "/", "//.", nullptr};
  // XDG_STATE_HOME is still "/state" in this loop, yet the log folder is gone too: without a
  // usable HOME from_environment places nothing, unlike an XdgEnv built by hand with a state
  // folder alone.
  for (const char* home : homes) {
    if (home) {
      ::setenv("HOME", home, 1);
    } else {
      ::unsetenv("HOME");
    }
    const auto none = shell::XdgPaths::from_environment("id");
    EXPECT_EQ(none.home_dir(), std::nullopt) << (home ? home : "(unset)");
    EXPECT_EQ(none.log_dir(), std::nullopt) << (home ? home : "(unset)");
  }
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

TEST(ContextThread, BuildsOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const auto caller = pthread_self();
  // The lambda fills `stack` and `other_thread` by reference. They can be read afterwards without
  // a lock, because the context it returns is handed over only once it has run. pthread_getattr_np
  // reports the running thread's real stack size, not the default.
  const auto ctx = shell::build_context_on_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
    lib::AppContext c;
    c.product_name = "Brenvik";
    return c;
  });
  EXPECT_EQ(ctx.product_name, "Brenvik");
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, shell::kContextStack);
}

TEST(ContextThreadDeathTest, AFailureEndsTheProcessWithCode101) {
  // EXPECT_EXIT runs the call in a child process and matches the text against its standard error.
  // The lambda spells out its return type because a body that only throws would be deduced as
  // void.
  EXPECT_EXIT(shell::build_context_on_thread(
                  []() -> lib::AppContext { throw std::runtime_error("bad version"); }),
              testing::ExitedWithCode(101),
              "the generated application context panicked during creation: bad version");
}

}  // namespace
