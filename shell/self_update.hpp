// The signed self-update: the feed, the download and the replacement of the
// program's own file. Blocking; the updater plug-in runs it off the GTK
// thread.
//
// The feed is JSON over HTTPS: {"version": "0.6.0", "notes": "…"?, "pub_date":
// "…"?, "platforms": {"linux-x86_64": {"url": "https://…", "signature":
// base64 of a minisign signature file}}}. Only https is fetched, redirects
// included, with the system's certificate checks, time limits and size caps.
//
// The signature, not the feed, says which version a build is: the release
// signing writes the trusted comment as tab-separated "key:value" fields,
// "timestamp:<unix time>\tfile:<name>\tversion:<version>" (README,
// "Releases"). A build whose signed version is missing, is not the one the
// feed offers, or is not newer than the running program is refused before
// it is downloaded, so an old build signed long ago cannot be replayed.
//
// An install never touches the program until the whole new file is in memory,
// its signature checked and its bytes found to be a program this machine
// runs; it is then written beside the program, flushed, started once as
// `FILE --version` (it must answer with the signed version), found to be
// still the file written with the checked bytes, and renamed over it, so the
// program is either the old file or the new one. Only the file the running
// program was started from is ever replaced. Any failure
// leaves the folder as it was, but for temporary files of earlier,
// interrupted installs, which every install attempt removes first, whatever
// its outcome. A temporary file is locked while it is written, so two
// installs at once never remove each other's, and it goes with the process
// should that end first.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::update {

struct CurlApi;

// A semantic version: major.minor.patch, an optional "-" pre-release and an
// optional "+" build (ignored when comparing), their identifiers dot-separated
// [0-9A-Za-z-]; at most 64 characters in all. A leading "v" is accepted.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};
std::optional<Version> parse_version(std::string_view text);
// <0, 0, >0 as a is older than, equal to, newer than b.
int compare_versions(const Version& a, const Version& b);

struct Limits {
  long connect_seconds = 15;
  long feed_seconds = 30;
  long download_seconds = 30 * 60;
  // Fewer bytes a second than this, for this long, end a transfer.
  long low_speed_bytes = 1024;
  long low_speed_seconds = 30;
  std::size_t feed_bytes = 1 << 20;
  std::size_t download_bytes = std::size_t{512} << 20;
};

struct Source {
  std::string endpoint;    // https URL of the feed
  std::string public_key;  // base64 of a minisign public key file
  std::string ca_file;     // certificate authorities; empty: the system's
  Limits limits;
  const CurlApi* curl = nullptr;  // null: the system's libcurl
};

struct Release {
  std::string version;  // the feed's, equal to the signed one
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;
};

struct CheckResult {
  std::optional<Release> release;  // empty: no newer version
  std::string error;               // non-empty: the check failed
};

// Asks the feed whether a version newer than `current` exists; an offer whose
// signature does not vouch for that version is an error.
CheckResult check(const Source& source, std::string_view current);

// Download progress: the expected byte count once known (nullopt when the
// server does not say), each piece's byte count, and the end of the transfer.
struct Progress {
  std::function<void(std::optional<std::uint64_t>)> started;
  std::function<void(std::uint64_t)> chunk;
  std::function<void()> finished;
};

struct Target {
  std::string program;                            // absolute path of the running program
  std::string package_db = "/var/lib/dpkg/info";  // the package manager's file lists
  // Why the running program's file is not known, when `program` is empty: a
  // phrase that follows "Brenvik cannot update itself: ".
  std::string unknown = {};
};

// The file of the running program, the only file an install replaces: the
// one /proc/self/exe names, when that file is the one this code is mapped
// from. Started through the dynamic loader ("ld-linux-x86-64.so.2 PROGRAM",
// as from a folder where programs may not run), the link names the loader;
// the program's file is then not known, and `unknown` says so.
Target running_target();

// Removes the temporary files earlier installs left beside `program`:
// regular files named ".<program>.update-" and six of mkstemp's characters,
// owned by this user, changed before `before` and not locked by an install
// still writing them. Other entries of such a name (a link, a folder, another
// user's file, a longer name, a live install's file) are left, with why.
struct Leftovers {
  std::vector<std::string> removed;
  std::vector<std::string> left;  // "<name>: <why>"
};
Leftovers remove_leftovers(const std::string& program, const struct timespec& before);

// Why the program's file cannot be replaced, or nullopt when it can: it is
// not known, belongs to a package, or its folder cannot be written to or
// does not let programs run.
std::optional<std::string> replace_refusal(const Target& target);

// Downloads, checks and installs `release` over the target; nullopt on
// success, else the error text (and this install did not change the program).
std::optional<std::string> install(const Source& source, const Release& release,
                                   const Target& target, const Progress& progress);

// Ends the trial starts of this process's installs (the process group of
// each), removes the temporary files they are still writing and lets none
// start; the process is ending. Runs at exit by itself; the program calls it
// as its window goes, before it waits for anything or starts again.
void discard_unfinished_installs();

}  // namespace shell::update
