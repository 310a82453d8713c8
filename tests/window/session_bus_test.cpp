// The program starts no message bus of its own where the session has none.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "shell/session_bus.hpp"

namespace {

namespace fs = std::filesystem;

// A runtime folder with a listening bus socket, one with a plain file named
// "bus", and an empty one.
class RuntimeDirs : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen name into its argument, hence the writable array. The bind() call
  // creates the socket file at with-bus/bus, so the folders have to exist first; the zeroed
  // address and a copy of one byte less than the field keep the path NUL-terminated.
  void SetUp() override {
    char tmpl[] = "/tmp/brenvik-bus-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const char* d : {"with-bus", "with-file", "empty"}) fs::create_directories(root_ / d);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (root_ / "with-bus" / "bus").string();
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::FILE* f = std::fopen((root_ / "with-file" / "bus").c_str(), "w");
    std::fclose(f);
  }
  void TearDown() override {
    ::close(fd_);
    // Closing a bound socket leaves its file behind; removing the whole tree takes it along.
    fs::remove_all(root_);
  }
  std::string dir(const char* name) const { return (root_ / name).string(); }

  fs::path root_;
  int fd_ = -1;
};

// An override is due only when neither source gives a bus: a non-empty address wins outright, then
// a socket named "bus" in the runtime folder. Empty strings count as unset, and a plain file of
// that name does not count.
TEST_F(RuntimeDirs, SetsAnAddressOnlyWhereTheSessionHasNoBus) {
  const std::string with_bus = dir("with-bus"), with_file = dir("with-file"), empty = dir("empty");
  struct Case {
    const char* what;
    const char* address;
    const char* runtime;
    bool overridden;
  } cases[] = {
      {"an address", "unix:path=/run/user/1000/bus", nullptr, false},
      {"an address and a runtime bus", "unix:path=/x", with_bus.c_str(), false},
      {"a runtime bus socket", nullptr, with_bus.c_str(), false},
      {"an empty address and a runtime bus", "", with_bus.c_str(), false},
      {"no address, no runtime folder", nullptr, nullptr, true},
      {"an empty address and an empty runtime folder", "", "", true},
      {"a runtime folder without a bus", nullptr, empty.c_str(), true},
      {"a plain file named bus", nullptr, with_file.c_str(), true},
      {"a runtime folder that does not exist", nullptr, "/nonexistent/brenvik", true},
  };
  for (const auto& c : cases) {
    const auto got = shell::session_bus_override(c.address, c.runtime);
    EXPECT_EQ(got.has_value(), c.overridden) << c.what;
    if (got) {
      EXPECT_EQ(*got, "disabled:") << c.what;
    }
  }
}

TEST(SessionBus, TheProcessEnvironmentKeepsAGivenAddress) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied at once, since a later setenv may invalidate the pointer getenv gave. From then on
  // `runtime` just tells set from unset, so a variable that was empty is restored as empty rather
  // than removed.
  const std::string saved = runtime ? runtime : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/given", 1);
  shell::keep_from_launching_a_bus();
  EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/tmp/given");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent/brenvik", 1);
  shell::keep_from_launching_a_bus();
  EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (runtime) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
