// The settings' preset folders, answered from the home-folder profile.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/commands.hpp"

namespace {

// Sets (or unsets) an environment variable for one test.
class EnvVar {
 public:
  // A null value unsets the variable, which is a different case from setting it to an empty
  // string.
  EnvVar(const char* name, const char* value) : name_(name) {
    // Copied into a string, because the setenv below may invalidate the pointer that getenv
    // returned.
    if (const char* old = ::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // An empty old_ means the variable was not set before, so it is removed again.
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive this object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

lib::Reply resolve(const nlohmann::json& paths) {
  // The reader keeps a reference to the payload.
  const lib::Payload payload = nlohmann::json{{"paths", paths}};
  lib::ArgReader args("resolve_home_presets", payload);
  lib::AppHandle app;
  return lib::commands::resolve_home_presets(args, app);
}

TEST(ResolveHomePresets, AnswersTheProfilesFolderOrNull) {
  struct Case {
    const char* name;
    const char* cache_home;
    const char* data_home;
    nlohmann::json want;
  };
  const nlohmann::json paths = {"~/Library/Caches",
                                "~/Library/Application Support",
                                "~/Library/Developer/Xcode/DerivedData",
                                "~/.Trash",
                                "~/Library/Containers/com.docker.docker",
                                "node_modules",
                                "~/",
                                "~/../Library/Caches",
                                "/home/ana/Library/Caches"};
  // Answers match the paths by position. The last four paths get null in every case: no "~/" in
  // front, nothing after it, a ".." step, or an absolute path.
  const auto nulls = [](nlohmann::json j) {
    for (int i = 0; i < 4; ++i) j.push_back(nullptr);
    return j;
  };
  const Case cases[] = {
      {"default base folders", nullptr, nullptr,
       nulls({"/home/ana/.cache", nullptr, nullptr, "/home/ana/.local/share/Trash", nullptr})},
      {"XDG folders elsewhere", "/var/cache/ana", "/data/ana",
       nulls({"/var/cache/ana", nullptr, nullptr, "/data/ana/Trash", nullptr})},
      {"relative XDG values are ignored", "cache", "data",
       nulls({"/home/ana/.cache", nullptr, nullptr, "/home/ana/.local/share/Trash", nullptr})},
  };
  EnvVar home("HOME", "/home/ana");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are restored at the end of each round, so one case's folders cannot leak into the next.
    EnvVar cache("XDG_CACHE_HOME", c.cache_home);
    EnvVar data("XDG_DATA_HOME", c.data_home);
    const auto r = resolve(paths);
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(nlohmann::json::parse(r.body), c.want);
  }
}

TEST(ResolveHomePresets, WithoutHome) {
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile.
  for (const char* h : {static_cast<const char*>(nullptr), "", "relative", "/"}) {
    EnvVar home("HOME", h);
    const auto r = resolve(nlohmann::json::array({"~/Library/Caches"}));
    // An unusable HOME fails the whole command instead of answering null for each path.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "HOME not set") << (h ? h : "(unset)");
  }
}

}  // namespace
