// Where the data-set description is looked for, and what counts as one.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "dataset.hpp"
#include "test_files.hpp"

namespace poltrane {
namespace {

using poltrane_test::TempDir;
using poltrane_test::write_text;

const std::string kBeside = R"({"where": "beside"})";
const std::string kInside = R"({"where": "inside"})";

TEST(DatasetFile, Locations) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> setup;
    std::string root;  // relative to the temporary folder
    nlohmann::json expected;
  };
  const auto beside = [](const TempDir& t) {
    write_text(t / "set1.tessaly-dataset.json", kBeside);
  };
  const auto inside = [](const TempDir& t) {
    write_text(t / "set1/.tessaly-dataset.json", kInside);
  };
  const Case cases[] = {
      {"beside only", beside, "set1", {{"where", "beside"}}},
      {"inside only", inside, "set1", {{"where", "inside"}}},
      {"both: beside wins",
       [&](const TempDir& t) {
         beside(t);
         inside(t);
       },
       "set1",
       {{"where", "beside"}}},
      // With a trailing "/" the first candidate is the file inside.
      {"trailing slash",
       [&](const TempDir& t) {
         beside(t);
         inside(t);
       },
       "set1/",
       {{"where", "inside"}}},
      {"neither", [](const TempDir&) {}, "set1", nullptr},
      // A first candidate that exists but is no file: null, the inside one is not tried.
      {"beside is a folder",
       [&](const TempDir& t) {
         std::filesystem::create_directories(t / "set1.tessaly-dataset.json");
         inside(t);
       },
       "set1", nullptr},
      {"beside is a fifo",
       [&](const TempDir& t) {
         ASSERT_EQ(mkfifo((t / "set1.tessaly-dataset.json").c_str(), 0644), 0);
         inside(t);
       },
       "set1", nullptr},
      {"beside is broken, inside is fine",
       [&](const TempDir& t) {
         write_text(t / "set1.tessaly-dataset.json", "{oops");
         inside(t);
       },
       "set1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    std::filesystem::create_directories(t / "set1");
    c.setup(t);
    EXPECT_EQ(read_dataset_metadata(t / c.root), c.expected);
  }
}

nlohmann::json nested(int levels) {
  nlohmann::json v = nlohmann::json::array();
  for (int i = 1; i < levels; ++i) v = nlohmann::json::array({std::move(v)});
  return v;
}

TEST(DatasetFile, Contents) {
  struct Case {
    std::string text;
    nlohmann::json expected;
  };
  const Case cases[] = {
      {" \n\t{\"files\": 1000000}\r\n ", {{"files", 1000000}}},
      {"[1, \"two\", null]", nlohmann::json::array({1, "two", nullptr})},
      {"42", 42},
      {"\"just text\"", "just text"},
      {"null", nullptr},
      {"{\"a\": 1, \"a\": 2}", {{"a", 2}}},  // the last of a repeated key
      {"", nullptr},
      {"   ", nullptr},
      {"1 2", nullptr},
      {"{\"a\": 1} x", nullptr},
      {"{\"a\": 1,}", nullptr},
      {"// note\n{}", nullptr},
      {"\xEF\xBB\xBF{}", nullptr},        // a byte-order mark is not white space
      {"{\"name\": \"\xff\"}", nullptr},  // not UTF-8
      // Nesting: 64 levels are read, deeper ones are unreadable.
      {std::string(64, '[') + std::string(64, ']'), nested(64)},
      {std::string(65, '[') + std::string(65, ']'), nullptr},
      {std::string(100'000, '[') + std::string(100'000, ']'), nullptr},
      {"[\"" + std::string(1000, '[') + "\"]", nlohmann::json::array({std::string(1000, '[')})},
      // At most 1 MiB.
      {"\"" + std::string((1 << 20) - 2, 'x') + "\"", std::string((1 << 20) - 2, 'x')},
      {"\"" + std::string((1 << 20) - 1, 'x') + "\"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir t;
    std::filesystem::create_directories(t / "root");
    write_text(t / "root/.tessaly-dataset.json", c.text);
    EXPECT_EQ(read_dataset_metadata(t / "root"), c.expected);
  }
}

// A link is not read, even to a good description.
TEST(DatasetFile, LinkIsUnreadable) {
  TempDir t;
  std::filesystem::create_directories(t / "root");
  write_text(t / "real.json", kInside);
  std::filesystem::create_symlink(t / "real.json", t / "root/.tessaly-dataset.json");
  EXPECT_EQ(read_dataset_metadata(t / "root"), nullptr);
}

}  // namespace
}  // namespace poltrane
