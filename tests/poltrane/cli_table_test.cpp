// Every message and exit code of the command line, checked in a real process:
// the real program, and the program with a scripted run function for rows
// that need known run figures or failures.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.hpp"
#include "subprocess.hpp"
#include "test_files.hpp"

namespace poltrane_test {
namespace {

// Runs the command-line program as a child process for each fitting row of a table, and compares
// its exit code, both output streams and the files it leaves. rows() writes paths with a "{tmp}"
// placeholder, and check_rows() builds one folder tree, picks the rows that suit the program, and
// expands the placeholder in arguments and expectations alike. Out selects how standard output is
// judged: the whole usage text, nothing, or the row's own text. One table serves both the real and
// the scripted program. The layout of the usage text is checked separately at the end.
enum class Out { usage, none, exact };

// Rows are filled by position, so a new field belongs at the end; anywhere else it would shift the
// values of existing rows. The fields after out_kind have defaults, and an empty report or
// no_report switches that file check off.
struct Row {
  std::string name;
  std::vector<std::string> args;
  int exit_code;
  std::string err;  // exact standard error
  Out out_kind;
  std::string out = {};        // exact standard output when out_kind is exact
  std::string fake_runs = {};  // non-empty: scripted runs, fake program only
  std::string report = {};     // a file that must exist afterwards
  std::string no_report = {};  // a file that must not exist afterwards
  bool real_only = false;      // needs the real engines
};

std::string expand(std::string s, const std::string& tmp) {
  // The search starts again from the front after each replacement, so several placeholders in one
  // string are handled. It also means tmp must not contain "{tmp}" itself, or the loop would never
  // end.
  for (std::size_t at; (at = s.find("{tmp}")) != std::string::npos;) s.replace(at, 5, tmp);
  return s;
}

// The file, folder, byte and post-walk figures repeat the constants that the scripted run function
// reports, so the two must change together. The index starts at 1 again for each phase.
std::string run_line(const char* phase, int index, int ms) {
  return std::string(phase) + " run " + std::to_string(index) + ": " + std::to_string(ms) +
         " ms | files 1200 | dirs 140 | total 4915200 bytes | post-walk 3 ms\n";
}

// In fake_runs the items are used up in run order, cold runs first. "7,10,40,20,30" with one
// default cold run and four warm ones gives cold 7, then warm 10, 40, 20 and 30. "5,6,!Scan
// cancelled" with two cold runs fails at the first warm run: the two cold lines stay printed and
// no report is written.
std::vector<Row> rows() {
  const std::string zero_runs[] = {"--cold-runs", "0", "--warm-runs", "0"};
  // Sets both run counts to zero, so a row can test the report path without any engine running.
  // The vector is taken by value because it is extended and returned.
  auto no_runs = [&](std::vector<std::string> a) {
    a.insert(a.end(), std::begin(zero_runs), std::end(zero_runs));
    return a;
  };
  // The usage text goes to standard output both for help and for argument errors, while the error
  // line goes to standard error. Arguments are taken in order and the first decisive one wins:
  // "--bogus --help" is an error, "-h --bogus" is help. The root is checked only after parsing, so
  // --help still wins after a missing root. Argument and root errors exit with 2; failures while
  // running or writing exit with 1.
  std::vector<Row> r = {
      {"no_arguments", {}, 2, "error: --root is required\n", Out::usage},
      {"help", {"--help"}, 0, "", Out::usage},
      {"short_help", {"-h"}, 0, "", Out::usage},
      {"help_before_missing_root", {"--root", "{tmp}/missing", "--help"}, 0, "", Out::usage},
      {"help_ends_parsing", {"-h", "--bogus"}, 0, "", Out::usage},
      {"error_before_help_wins",
       {"--bogus", "--help"},
       2,
       "error: unknown flag: --bogus\n",
       Out::usage},
      {"bare_path", {"{tmp}/tree"}, 2, "error: unknown flag: {tmp}/tree\n", Out::usage},
      {"single_dash", {"-"}, 2, "error: unknown flag: -\n", Out::usage},
      {"root_value_looks_like_flag",
       {"--root", "--help"},
       2,
       "error: root path does not exist: --help\n",
       Out::usage},
      {"missing_root",
       {"--root", "{tmp}/missing"},
       2,
       "error: root path does not exist: {tmp}/missing\n",
       Out::usage},
      {"dangling_link_root",
       {"--root", "{tmp}/dangling"},
       2,
       "error: root path does not exist: {tmp}/dangling\n",
       Out::usage},
      {"file_root",
       {"--root", "{tmp}/afile"},
       2,
       "error: root path is not a directory: {tmp}/afile\n",
       Out::usage},
      {"no_root_among_options",
       {"--engine", "parallel", "--exclude", "/x"},
       2,
       "error: --root is required\n",
       Out::usage},
      {"non_utf8_argument",
       {"--root", "{tmp}/\xff"},
       2,
       "error: argument is not valid UTF-8: {tmp}/\xEF\xBF\xBD\n",
       Out::usage},
      // An unknown engine is no error when nothing runs.
      {"report_without_runs",
       no_runs({"--root", "{tmp}/treelink", "--engine", "no-such", "--output", "{tmp}/o/r.json"}),
       0, "", Out::exact, "report written to {tmp}/o/r.json\n", "", "{tmp}/o/r.json"},
      {"output_dir_under_a_file",
       no_runs({"--root", "{tmp}/tree", "--output-dir", "{tmp}/afile/sub"}), 1,
       "failed to create output directory {tmp}/afile/sub: Not a directory (os error 20)\n",
       Out::none},
      {"output_is_a_folder", no_runs({"--root", "{tmp}/tree", "--output", "{tmp}/tree"}), 1,
       "failed to write report {tmp}/tree: Is a directory (os error 21)\n", Out::none},
      {"unknown_engine_fails_first_run",
       {"--root", "{tmp}/tree", "--engine", "Parallel", "--output", "{tmp}/u.json"},
       1,
       "cold run failed: Unsupported scanner engine: Parallel\n",
       Out::none,
       "",
       "",
       "",
       "{tmp}/u.json",
       true},
      {"bulk_engine_on_another_file_system",
       {"--root", "/proc", "--engine", "bulk-attrs", "--output", "{tmp}/p.json"},
       1,
       "cold run failed: bulk-attrs is unsupported on this volume (expected apfs/hfs)\n",
       Out::none,
       "",
       "",
       "",
       "{tmp}/p.json",
       true},
      {"scripted_runs",
       {"--root", "{tmp}/tree", "--warm-runs", "4", "--output", "{tmp}/s.json"},
       0,
       "",
       Out::exact,
       run_line("cold", 1, 7) + run_line("warm", 1, 10) + run_line("warm", 2, 40) +
           run_line("warm", 3, 20) + run_line("warm", 4, 30) + "report written to {tmp}/s.json\n",
       "7,10,40,20,30",
       "{tmp}/s.json"},
      {"failed_warm_run_keeps_earlier_lines",
       {"--root", "{tmp}/tree", "--cold-runs", "2", "--output", "{tmp}/w.json"},
       1,
       "warm run failed: Scan cancelled\n",
       Out::exact,
       run_line("cold", 1, 5) + run_line("cold", 2, 6),
       "5,6,!Scan cancelled",
       "",
       "{tmp}/w.json"},
      {"failed_cold_run",
       {"--root", "{tmp}/tree", "--output", "{tmp}/c.json"},
       1,
       "cold run failed: Scan already in progress\n",
       Out::none,
       "",
       "!Scan already in progress",
       "",
       "{tmp}/c.json"},
  };
  // Each flag stands last, with a valid root before it, so the missing value is the only thing
  // wrong. Options that take text and options that take an integer word this error differently.
  for (const char* flag :
       {"--root", "--engine", "--label", "--output", "--output-dir", "--exclude"}) {
    r.push_back({std::string("last_") + flag,
                 {"--root", "{tmp}/tree", flag},
                 2,
                 std::string("error: ") + flag + " requires a value\n",
                 Out::usage});
  }
  for (const char* flag : {"--tree-depth", "--cold-runs", "--warm-runs"}) {
    r.push_back({std::string("last_") + flag,
                 {"--root", "{tmp}/tree", flag},
                 2,
                 std::string("error: missing value for ") + flag + "\n",
                 Out::usage});
    // These cover a minus sign, trailing text, an empty value, a leading space, hexadecimal, a
    // doubled plus, and 2^64, one more than the largest unsigned 64-bit value.
    for (const char* bad : {"-1", "5x", "", " 5", "0x5", "++5", "18446744073709551616"}) {
      r.push_back({std::string("invalid_") + flag + "_" + bad,
                   {"--root", "{tmp}/tree", flag, bad},
                   2,
                   std::string("error: invalid integer for ") + flag + ": " + bad + "\n",
                   Out::usage});
    }
  }
  return r;
}

// The folder is shared by all rows and not emptied between them, so a file named in no_report must
// not be one that an earlier row writes. The function returns void because the ASSERT macros need
// that.
void check_rows(const std::string& program, bool scripted) {
  TempDir tmp;
  write_text(tmp / "tree/a.txt", "a");
  write_text(tmp / "afile", "x");
  // The target "nowhere" is never created, so this link exists but leads to nothing and must be
  // reported as a missing root. The second link leads to a real folder and is accepted.
  ASSERT_EQ(symlink((tmp / "nowhere").c_str(), (tmp / "dangling").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "tree").c_str(), (tmp / "treelink").c_str()), 0);

  for (const Row& row : rows()) {
    // The scripted program skips rows that need the real engines, and the real program skips rows
    // with scripted figures. The remaining rows run against both.
    if (scripted ? row.real_only : !row.fake_runs.empty()) continue;
    SCOPED_TRACE("row " + row.name);
    std::vector<std::string> args;
    for (const auto& a : row.args) args.push_back(expand(a, tmp.path()));
    std::vector<std::pair<std::string, std::string>> env;
    if (!row.fake_runs.empty()) env.emplace_back("POLTRANE_FAKE_RUNS", row.fake_runs);
    const Outcome o = run_program(program, args, tmp.path(), env);

    EXPECT_EQ(o.exit_code, row.exit_code);
    EXPECT_EQ(o.err, expand(row.err, tmp.path()));
    switch (row.out_kind) {
      case Out::usage:
        // The expected text comes from the library linked into this test, so the row proves only
        // that the program prints it whole and adds nothing.
        EXPECT_EQ(o.out, poltrane::usage_text());
        break;
      case Out::none:
        EXPECT_EQ(o.out, "");
        break;
      case Out::exact:
        EXPECT_EQ(o.out, expand(row.out, tmp.path()));
        break;
    }
    if (!row.report.empty()) {
      EXPECT_TRUE(std::filesystem::is_regular_file(expand(row.report, tmp.path())));
    }
    if (!row.no_report.empty()) {
      EXPECT_FALSE(std::filesystem::exists(expand(row.no_report, tmp.path())));
    }
  }
  // Nothing was written into the working folder by default.
  EXPECT_FALSE(std::filesystem::exists(tmp / "bench-results"));
}

TEST(CliTable, ScriptedProgram) {
  check_rows(POLTRANE_FAKE_BIN, true);
}

TEST(CliTable, RealProgram) {
  check_rows(POLTRANE_BIN, false);
}

TEST(CliUsage, LinesAndColumns) {
  const std::string& u = poltrane::usage_text();
  // The first 41 characters are the 39 of the usage line and two line ends, which leaves one blank
  // line after it.
  EXPECT_EQ(u.substr(0, 41), "Usage: poltrane --root <path> [options]\n\n");
  EXPECT_EQ(u.back(), '\n');
  // The descriptions start after 27 characters.
  std::size_t at = u.find("Options:\n") + 9;
  int option_lines = 0;
  while (at < u.size()) {
    const std::size_t end = u.find('\n', at);
    const std::string line = u.substr(at, end - at);
    EXPECT_EQ(line.substr(0, 4), "  --") << line;
    // This must stop the test on failure, since the next checks read the characters at 26 and 27
    // and need a line of at least 28.
    ASSERT_GT(line.size(), 27u) << line;
    EXPECT_EQ(line[26], ' ') << line;
    EXPECT_NE(line[27], ' ') << line;
    ++option_lines;
    at = end + 1;
  }
  // Nine equals the six text options and three integer options tried as last arguments in rows();
  // a new option line changes this count.
  EXPECT_EQ(option_lines, 9);
}

}  // namespace
}  // namespace poltrane_test
