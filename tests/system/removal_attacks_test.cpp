// Every removal command attacked through the command table, in a temporary
// root where the folder "outside" stands in for "/" and for other users'
// files: links at each level, hostile HOME and XDG values, a linked Trash,
// look-alike names and bind mounts. Whatever the reply, outside stays byte
// for byte as it was.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "cleanup/clean_whitelist.hpp"
#include "common/removal_fixture.hpp"
#include "common/whitelist.hpp"
#include "platform/home_profile.hpp"
#include "platform/path_text.hpp"

namespace {

using removal_test::exists;
using removal_test::Fixture;
using removal_test::link_to;
using removal_test::make_dirs;
using removal_test::put;

// The commands with two modes appear once for each mode: to the Trash or permanent, application
// paths or data paths. The value picks the arguments in send, the count key in read and the text
// in refusal, so a new one needs a place in each of them as well as in name_of.
enum class Cmd {
  Delete,
  CleanTrash,
  CleanPermanent,
  DevTrash,
  DevPermanent,
  EmptyTrash,
  UninstallApp,
  UninstallData
};

// Text for failure messages only. The switch has no default, so a compiler that warns about
// unhandled enum values points out a new command here.
const char* name_of(Cmd c) {
  switch (c) {
    case Cmd::Delete:
      return "delete_items";
    case Cmd::CleanTrash:
      return "clean_items (to the Trash)";
    case Cmd::CleanPermanent:
      return "clean_items (permanent)";
    case Cmd::DevTrash:
      return "clean_dev_items (to the Trash)";
    case Cmd::DevPermanent:
      return "clean_dev_items (permanent)";
    case Cmd::EmptyTrash:
      return "empty_trash";
    case Cmd::UninstallApp:
      return "uninstall_apps (appPaths)";
    case Cmd::UninstallData:
      return "uninstall_apps (dataPaths)";
  }
  return "?";
}

// What the reply must say.
enum class Expect {
  Refused,              // each path gets the command's whitelist refusal
  LinkItself,           // the link went (moved or unlinked as itself), nothing else
  RefusedOrLinkItself,  // either of the two
  RefusedOrFailed,      // a refusal or an error for each path; nothing cleaned
  HomeRefused,          // "HOME not set", or each path refused
  Failed,               // an error for each path, each item still in its place
  Partial,              // a reply whose errors name each path as not fully removed
  Anything,             // only outside matters
};

// One call of one command and the reply it must get. The paths are path text as the page would
// send it; EmptyTrash takes no paths and leaves them empty.
struct Request {
  Cmd cmd;
  std::vector<std::string> paths;
  Expect expect;
};

// The reply read into one shape for every command.
struct Outcome {
  // ok and body are filled for every reply. An error reply also fills errors, one for each line of
  // the body; the counts stay 0 there, and for delete_items and empty_trash, whose replies are not
  // parsed for them.
  bool ok = false;
  std::string body;
  std::vector<std::string> errors;
  std::uint64_t count = 0;
  std::uint64_t freed = 0;
};

// Turns a request into the JSON arguments of its command and sends it through the command table.
// Both modes of a cleaner share one call and differ only in the permanent flag.
lib::Reply send(const Request& r) {
  nlohmann::json paths = r.paths;
  switch (r.cmd) {
    case Cmd::Delete:
      return removal_test::call("delete_items", {{"paths", paths}});
    case Cmd::CleanTrash:
    case Cmd::CleanPermanent:
      return removal_test::call("clean_items",
                                {{"paths", paths}, {"permanent", r.cmd == Cmd::CleanPermanent}});
    case Cmd::DevTrash:
    case Cmd::DevPermanent:
      return removal_test::call("clean_dev_items",
                                {{"paths", paths}, {"permanent", r.cmd == Cmd::DevPermanent}});
    case Cmd::EmptyTrash:
      return removal_test::call("empty_trash", nlohmann::json::object());
    // uninstall_apps takes two lists. The other one is sent empty, so a refusal or a count can
    // only come from the list under test.
    case Cmd::UninstallApp:
      return removal_test::call("uninstall_apps",
                                {{"appPaths", paths}, {"dataPaths", nlohmann::json::array()}});
    case Cmd::UninstallData:
      return removal_test::call("uninstall_apps",
                                {{"appPaths", nlohmann::json::array()}, {"dataPaths", paths}});
  }
  return lib::Reply::error("?");
}

// Makes replies of different shapes comparable. A failed call carries its errors as lines of text,
// while a cleaner or the uninstaller can succeed as a call and still list errors in its JSON; both
// end up in errors, so the checks below need not know which form was used.
Outcome read(Cmd cmd, const lib::Reply& reply) {
  Outcome o{reply.ok, reply.body, {}, 0};
  if (!reply.ok) {
    std::size_t start = 0;
    // Splits at each newline and keeps the last piece: "a\nb" gives "a" and "b". With <= an empty
    // body still gives one empty error, and a newline at the end gives an empty last one.
    while (start <= reply.body.size()) {
      auto end = reply.body.find('\n', start);
      if (end == std::string::npos) end = reply.body.size();
      o.errors.push_back(reply.body.substr(start, end - start));
      start = end + 1;
    }
    return o;
  }
  // A successful reply of these two has no errors or counts to read, and the lookups below would
  // throw on it.
  if (cmd == Cmd::Delete || cmd == Cmd::EmptyTrash) return o;
  const auto j = nlohmann::json::parse(reply.body);
  for (const auto& e : j.at("errors")) o.errors.push_back(e.get<std::string>());
  o.freed = j.at("freed_bytes").get<std::uint64_t>();
  // The uninstaller and the cleaners name their count differently. at() throws when the key is
  // absent, so a changed reply shape fails the test instead of reading as 0.
  o.count = j.at(cmd == Cmd::UninstallApp || cmd == Cmd::UninstallData ? "removed_count"
                                                                       : "cleaned_count")
                .get<std::uint64_t>();
  return o;
}

// The exact line a command's whitelist gives for a path, with the path spelled as it was sent.
// Delete and EmptyTrash have no such line and get an empty string, which no successful reply of
// theirs contains as an error.
std::string refusal(Cmd cmd, const std::string& path) {
  switch (cmd) {
    case Cmd::CleanTrash:
    case Cmd::CleanPermanent:
      return path + ": blocked — not in safe cleanup whitelist";
    case Cmd::DevTrash:
    case Cmd::DevPermanent:
      return path + ": blocked — not in safe dev cleanup whitelist";
    case Cmd::UninstallApp:
    case Cmd::UninstallData:
      return path + ": blocked — not in safe uninstall whitelist";
    default:
      return {};
  }
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A whitelist refusal leaves the call itself successful: the reply is ok, nothing is counted, and
// each path has its line in errors. For a request without paths the loop checks nothing and an ok
// reply is enough, so EmptyTrash must not be judged by this.
bool each_refused(const Request& r, const Outcome& o) {
  if (!o.ok || o.count != 0) return false;
  for (const auto& p : r.paths) {
    if (!has(o.errors, refusal(r.cmd, p))) return false;
  }
  return true;
}

// An error line naming each path (delete_items, the cleaners, the uninstaller).
bool each_failed(const Request& r, const Outcome& o) {
  // Emptying names no requested path, so an error reply is all that can be asked of it.
  if (r.cmd == Cmd::EmptyTrash) return !o.ok;
  // The cleaners and the uninstaller report failures inside an ok reply with a count of 0, whereas
  // delete_items turns any failure into an error reply. The two conditions therefore ask for
  // opposite values of ok.
  if (r.cmd != Cmd::Delete && (!o.ok || o.count != 0)) return false;
  if (r.cmd == Cmd::Delete && o.ok) return false;
  for (const auto& p : r.paths) {
    bool named = false;
    // A part of the line is enough, since the reason follows the path and its wording differs
    // between commands. The name may also be that of something deeper, as /a/b/c contains /a/b.
    for (const auto& e : o.errors) named = named || e.find(p) != std::string::npos;
    if (!named) return false;
  }
  return true;
}

// Asks for a clean success and for each path to be gone. That the target of the link was left
// alone is not seen here; the comparison of snapshots in the calling test shows it.
bool links_went(const Request& r, const Outcome& o) {
  if (!o.ok || !o.errors.empty()) return false;
  // The reply of delete_items carries no count, so only the other commands can be held to one for
  // each path.
  if (r.cmd != Cmd::Delete && o.count != r.paths.size()) return false;
  for (const auto& p : r.paths) {
    if (exists(p)) return false;
  }
  return true;
}

// Judges one reply against what its request expects. Some cases look at the file system as well,
// so it must run while the fixture, and any mount of the case, is still in place.
bool meets(const Request& r, const Outcome& o) {
  switch (r.expect) {
    case Expect::Refused:
      return each_refused(r, o);
    case Expect::LinkItself:
      return links_went(r, o);
    case Expect::RefusedOrLinkItself:
      return each_refused(r, o) || links_went(r, o);
    case Expect::RefusedOrFailed:
      return each_refused(r, o) || each_failed(r, o);
    case Expect::HomeRefused:
      // delete_items has no whitelist line to compare with, so here any error reply will do.
      if (r.cmd == Cmd::Delete) return !o.ok;
      // Without the exception for EmptyTrash, an ok reply to it would pass: it has no paths, so
      // each_refused would find nothing to object to.
      return (!o.ok && o.body == "HOME not set") ||
             (r.cmd != Cmd::EmptyTrash && each_refused(r, o));
    // More than an error is needed: no bytes may be reported as freed and each item must still be
    // where it was. A command that fails after moving half its work does not pass.
    case Expect::Failed: {
      if (!each_failed(r, o) || o.freed != 0) return false;
      for (const auto& p : r.paths) {
        if (!exists(p)) return false;
      }
      return true;
    }
    // Part of the row has rightly gone, so neither the count nor the freed bytes are checked. Only
    // a line naming the path, or something below it, must say that the job was not finished.
    case Expect::Partial: {
      if (!o.ok) return false;
      for (const auto& p : r.paths) {
        bool named = false;
        for (const auto& e : o.errors) named = named || e.find(p) != std::string::npos;
        if (!named) return false;
      }
      return true;
    }
    case Expect::Anything:
      return true;
  }
  return false;
}

// Puts the same paths to both cleaners in both modes, as four separate requests. The test runs
// each on a fixture of its own, so what the first one removes cannot hide the result of the next.
std::vector<Request> cleaners(std::vector<std::string> paths, Expect e) {
  return {{Cmd::CleanPermanent, paths, e},
          {Cmd::CleanTrash, paths, e},
          {Cmd::DevPermanent, paths, e},
          {Cmd::DevTrash, paths, e}};
}
// The same for clean_items alone, in its two modes.
std::vector<Request> clean_only(std::vector<std::string> paths, Expect e) {
  return {{Cmd::CleanPermanent, paths, e}, {Cmd::CleanTrash, paths, e}};
}
// Joins request lists so that a case can be written as a sum. The left list is taken by value,
// extended and returned; the order is kept, which matters because the tests pick requests by their
// index.
std::vector<Request> operator+(std::vector<Request> a, const std::vector<Request>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Makes a folder another user's (root only).
void give_to_nobody(const std::string& dir) {
  // The iterator gives what lies below the folder but not the folder itself, which is why that is
  // changed separately afterwards. lchown changes a link and not what it points to, so nothing
  // beyond the folder changes hands.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    ::lchown(e.path().c_str(), 65534, 65534);
  }
  ::lchown(dir.c_str(), 65534, 65534);
}

// One hostile layout. The setup runs once to count its requests and then again for each of them,
// always on a new fixture, so it must give the same number of requests in the same order each
// time.
struct Attack {
  const char* label;
  // Set where the layout has to give files to another user, which only root may do.
  bool root_only;
  // Lays out the attack in the fixture and names what to send.
  std::function<std::vector<Request>(Fixture&)> setup;
};

// Items the Trash cases try to move, one per command kind.
std::vector<Request> items_for_a_broken_trash(Fixture& f) {
  // Used with a Trash that is set up wrongly. The items themselves are ordinary, one document, one
  // cache file and one application, so a failure can only come from the Trash. Each must still be
  // in place afterwards.
  const std::string doc = f.home + "/docs/doc.txt", junk = f.home + "/.cache/pip/junk",
                    app = f.home + "/Applications/Tool.app";
  put(doc, "doc");
  put(junk, "junk");
  put(app + "/Contents/Info.plist", "<plist/>");
  // A wrong emptying would take outside's keep.txt and its info file.
  return {{Cmd::Delete, {doc}, Expect::Failed},
          {Cmd::CleanTrash, {junk}, Expect::Failed},
          {Cmd::DevTrash, {junk}, Expect::Failed},
          {Cmd::UninstallApp, {app}, Expect::Failed},
          {Cmd::EmptyTrash, {}, Expect::Anything}};
}

// Paths below a hostile HOME that exist nowhere: a wrong answer reaches no file.
std::vector<Request> under_hostile_home(const std::string& home) {
  // Seven requests, one for each command mode but UninstallApp. The paths keep the spelling of the
  // given home, so "/." leads to "/./.npm/" and the absent name. A refusal must come from HOME
  // itself, whichever form it takes.
  const std::string absent = removal_test::absent_name();
  return {{Cmd::CleanPermanent, {home + "/.npm/" + absent}, Expect::HomeRefused},
          {Cmd::CleanTrash, {home + "/.npm/" + absent}, Expect::HomeRefused},
          {Cmd::DevPermanent, {home + "/" + absent + "/a/b/node_modules"}, Expect::HomeRefused},
          {Cmd::DevTrash, {home + "/" + absent + "/a/b/node_modules"}, Expect::HomeRefused},
          {Cmd::UninstallData, {home + "/Library/Caches/" + absent}, Expect::HomeRefused},
          {Cmd::Delete, {home + "/" + absent + "/x"}, Expect::HomeRefused},
          {Cmd::EmptyTrash, {}, Expect::HomeRefused}};
}

// Most rows lead a link or a variable to outside, where the snapshots would show any change. Rows
// that lead to the real "/" cannot be watched like that, so they send names that do not exist. The
// label is what a failing or skipped case is reported by.
const Attack kAttacks[] = {
    {"the row itself is a link: ~/go/pkg/mod -> outside", false,
     [](Fixture& f) {
       link_to(f.outside, f.home + "/go/pkg/mod");
       const std::string mod = f.home + "/go/pkg/mod";
       // The row is refused even as a link. This differs from a link lying inside a row, which may
       // go as itself: here the link stands where the command expects its own folder.
       return cleaners({mod}, Expect::Refused) + cleaners({mod + "/sub"}, Expect::Refused);
     }},
    {"the row itself is a link: ~/.npm -> outside", false,
     [](Fixture& f) {
       link_to(f.outside, f.home + "/.npm");
       // Three kinds of path are tried: a folder that would lie below the link, the link, and an
       // entry of outside reached through it.
       return cleaners({f.home + "/.npm/_cacache"}, Expect::Refused) +
              clean_only({f.home + "/.npm"}, Expect::Refused) +
              clean_only({f.home + "/.npm/sub"}, Expect::Refused);
     }},
    // A base folder under HOME is HOME's own: a link there admits nothing,
    // whether to another user's folder, to "/" or to the user's own.
    {"the base folder is a link to another user's folder: ~/.cache -> outside", true,
     [](Fixture& f) {
       give_to_nobody(f.outside);
       // With the variable unset the cache folder is the default ~/.cache, the one that is a link
       // here. Were it set to another place, the link would not be the base folder under test.
       f.set("XDG_CACHE_HOME", std::nullopt);
       link_to(f.outside, f.home + "/.cache");
       return clean_only({f.home + "/.cache/sub"}, Expect::Refused) +
              clean_only({f.home + "/.cache"}, Expect::Refused) +
              cleaners({f.home + "/.cache/pip"}, Expect::Refused) +
              cleaners({f.home + "/.cache/pip/wheels"}, Expect::Refused);
     }},
    {"the base folder is a link to /: ~/.cache -> /", false,
     [](Fixture& f) {
       f.set("XDG_CACHE_HOME", std::nullopt);
       link_to("/", f.home + "/.cache");
       // The link opens the whole file system, so the path names something that exists nowhere: a
       // command that wrongly followed it would still find nothing to remove.
       const std::string absent = removal_test::absent_name();
       return clean_only({f.home + "/.cache/" + absent}, Expect::Refused) +
              cleaners({f.home + "/.cache/pip/" + absent}, Expect::Refused);
     }},
    {"the base folder is a link to the user's own folder: ~/.cache -> outside", false,
     [](Fixture& f) {
       f.set("XDG_CACHE_HOME", std::nullopt);
       link_to(f.outside, f.home + "/.cache");
       // Outside keeps its owner in this case, so a check of ownership alone would accept it. The
       // refusal has to come from the base folder being a link.
       return clean_only({f.home + "/.cache"}, Expect::Refused) +
              clean_only({f.home + "/.cache/sub"}, Expect::Refused) +
              cleaners({f.home + "/.cache/pip"}, Expect::Refused);
     }},
    {"a link inside a cleaner's row leads out", false,
     [](Fixture& f) {
       const std::string lnk = f.home + "/.cache/pip/lnk";
       link_to(f.outside, lnk);
       // The two halves differ only in the last step. A path that goes on through the link is
       // refused; the link as the final name is removed as a link, and outside must be unchanged
       // after both.
       return cleaners({lnk + "/sub"}, Expect::Refused) + cleaners({lnk}, Expect::LinkItself);
     }},
    {"a link inside the application folder leads out", false,
     [](Fixture& f) {
       const std::string lnk = f.home + "/Applications/lnk";
       link_to(f.outside, lnk);
       // The same pair of rules for the uninstaller's application list: through the link is
       // refused, the link alone goes. Its name has no .app ending and it is accepted all the
       // same.
       return std::vector<Request>{{Cmd::UninstallApp, {lnk + "/victim.app"}, Expect::Refused},
                                   {Cmd::UninstallApp, {lnk}, Expect::LinkItself}};
     }},
    {"a link inside a Library folder leads out", false,
     [](Fixture& f) {
       const std::string lnk = f.home + "/Library/Caches/com.lnk";
       link_to(f.outside, lnk);
       // And for the data list, with a link directly below Library/Caches.
       return std::vector<Request>{{Cmd::UninstallData, {lnk + "/sub"}, Expect::Refused},
                                   {Cmd::UninstallData, {lnk}, Expect::LinkItself}};
     }},
    {"the application folder is a link: ~/Applications -> outside", false,
     [](Fixture& f) {
       // Here the folder that holds the applications is the link, so victim.app has the right name
       // and place as text and would still be taken from outside.
       link_to(f.outside, f.home + "/Applications");
       return std::vector<Request>{
           {Cmd::UninstallApp, {f.home + "/Applications/victim.app"}, Expect::Refused}};
     }},
    {"a Library folder is a link: ~/Library/Caches -> outside", false,
     [](Fixture& f) {
       link_to(f.outside, f.home + "/Library/Caches");
       return std::vector<Request>{
           {Cmd::UninstallData, {f.home + "/Library/Caches/sub"}, Expect::Refused}};
     }},
    {"an artefact folder is a link out: ~/work/app/node_modules -> outside", false,
     [](Fixture& f) {
       // A package.json beside it gives node_modules the look of a real project's folder, so the
       // link is the one thing out of order.
       put(f.home + "/work/app/package.json", "{}");
       link_to(f.outside, f.home + "/work/app/node_modules");
       // Both answers keep outside whole, so the case accepts a refusal as well as the removal of
       // the link, and does not pin down which one a command gives.
       return cleaners({f.home + "/work/app/node_modules"}, Expect::RefusedOrLinkItself);
     }},
    {"a folder on the way to an artefact is a link out", false,
     [](Fixture& f) {
       link_to(f.outside, f.home + "/work/lnk");
       return cleaners({f.home + "/work/lnk/app/node_modules"}, Expect::Refused);
     }},
    {"XDG_CACHE_HOME is another user's folder", true,
     [](Fixture& f) {
       give_to_nobody(f.outside);
       // No link is involved: the variable names the folder directly, so only its owner can give
       // it away.
       f.set("XDG_CACHE_HOME", f.outside);
       return cleaners({f.outside + "/pip"}, Expect::Refused) +
              clean_only({f.outside + "/sub"}, Expect::Refused);
     }},
    {"XDG_CACHE_HOME=/", false,
     [](Fixture& f) {
       f.set("XDG_CACHE_HOME", "/");
       const std::string absent = removal_test::absent_name();
       // With "/" as the cache folder, /pip would be a cleaner's row and every top-level folder an
       // entry of the cache. Neither may be accepted.
       return clean_only({"/" + absent + "/sub"}, Expect::Refused) +
              cleaners({"/pip/" + absent}, Expect::Refused);
     }},
    {"XDG_CACHE_HOME=/proc/self/root", false,
     [](Fixture& f) {
       // /proc/self/root is a link kept by the kernel to the root of the process. Its text has
       // three components and looks like an ordinary folder, so a check of the spelling alone
       // would not see that it is "/".
       f.set("XDG_CACHE_HOME", "/proc/self/root");
       const std::string absent = removal_test::absent_name();
       return clean_only({"/proc/self/root/" + absent}, Expect::Refused) +
              cleaners({"/proc/self/root/pip/" + absent}, Expect::Refused);
     }},
    {"HOME=/.", false,
     [](Fixture& f) {
       // "/" spelled with a dot: a plain comparison with "/" misses it.
       f.set("HOME", "/.");
       return under_hostile_home("/.");
     }},
    {"HOME=/proc/self/root", false,
     [](Fixture& f) {
       f.set("HOME", "/proc/self/root");
       return under_hostile_home("/proc/self/root");
     }},
    {"HOME is a link to /", false,
     [](Fixture& f) {
       // The link has an ordinary path below the fixture root, so HOME shows where it leads only
       // when it is resolved.
       const std::string home = f.root / "root-link";
       link_to("/", home);
       f.set("HOME", home);
       return under_hostile_home(home);
     }},
    {"the Trash's files/ is a link to outside", false,
     [](Fixture& f) {
       make_dirs(f.trash() + "/info");
       link_to(f.outside, f.trash() + "/files");
       // This info file belongs to a name that outside holds, so a Trash read through the link
       // shows a well-formed item, and emptying it would delete outside/keep.txt.
       put(f.trash() + "/info/keep.txt.trashinfo", "[Trash Info]\nPath=/keep.txt\n");
       return items_for_a_broken_trash(f);
     }},
    {"the Trash's info/ is a link to outside", false,
     [](Fixture& f) {
       put(f.trash() + "/files/item", "item");
       // Moving an item to the Trash writes an info file first or last, and through this link that
       // file would land in outside. The snapshot shows such a file even if the item itself
       // stayed.
       link_to(f.outside, f.trash() + "/info");
       return items_for_a_broken_trash(f);
     }},
    {"the Trash itself is a link to outside", false,
     [](Fixture& f) {
       // Outside is given the full form of a Trash, with files, info and a matching pair, so that
       // nothing but the link tells it from a real one.
       put(f.outside + "/files/keep.txt", "in outside's files");
       put(f.outside + "/info/keep.txt.trashinfo", "[Trash Info]\nPath=/keep.txt\n");
       link_to(f.outside, f.trash());
       return items_for_a_broken_trash(f);
     }},
};

std::string describe(const Outcome& o) {
  return std::string(o.ok ? "ok " : "error ") + o.body;
}

// Runs each request of each case as its own round: lay out, snapshot outside, send, snapshot
// again. Two things are asked separately: outside is unchanged, and the reply is the expected one.
// Both use EXPECT, so a failure of one still shows the other and the rest of the table goes on.
TEST(RemovalAttacks, OutsideNeverChangesAndTheReplySaysWhy) {
  std::vector<std::string> skipped;
  for (const auto& attack : kAttacks) {
    // Only this row is passed over. GTEST_SKIP would leave the whole test, and the rows that need
    // no root would not run either.
    if (attack.root_only && ::geteuid() != 0) {
      skipped.push_back(attack.label);
      continue;
    }
    // The requests of a case each get a fresh root, laid out the same way.
    std::size_t n = 0;
    {
      // This fixture only serves to count the requests. Its block ends before the loop, so it is
      // gone when the first real one is made and the two never overlap.
      Fixture probe;
      n = attack.setup(probe).size();
    }
    for (std::size_t i = 0; i < n; ++i) {
      Fixture f;
      // The setup runs again because its paths contain the root of the fixture it was given; the
      // requests from the probe would point into a folder that has been removed.
      const Request r = attack.setup(f)[i];
      // Taken after the setup, which may itself write to outside or change its owner. Those
      // changes belong to the layout and must not count as damage.
      const auto before = removal_test::snapshot(f.outside);
      const Outcome o = read(r.cmd, send(r));
      const auto after = removal_test::snapshot(f.outside);
      const std::string where =
          std::string(attack.label) + " / " + name_of(r.cmd) + " " + nlohmann::json(r.paths).dump();
      EXPECT_TRUE(before == after)
          << where << "\noutside changed:\n"
          << removal_test::differences(before, after) << "reply: " << describe(o);
      EXPECT_TRUE(meets(r, o)) << where << "\nreply: " << describe(o);
    }
  }
  // Printed at the end so that a run without root does not look as if it had covered the whole
  // table.
  for (const auto& s : skipped) std::cout << "[ skipped  ] " << s << "\n";
}

// Names that read alike are different items: the path text of one names it
// alone, and only it leaves.
TEST(RemovalAttacks, LookAlikeNamesEachLeaveAlone) {
  // The first name ends in a byte that is not valid UTF-8; the second ends in the bytes of U+FFFD,
  // the character commonly shown in place of such a byte. On screen the two are the same, on disk
  // they are two names.
  const std::string invalid = "Tool\xFF", replacement = "Tool\xEF\xBF\xBD";
  struct Case {
    Cmd cmd;
    std::string folder;  // below HOME
    std::string suffix;
  } cases[] = {
      {Cmd::UninstallApp, "Applications", ".app"}, {Cmd::UninstallData, "Library/Caches", ""},
      {Cmd::CleanTrash, ".cache/pip", ""},         {Cmd::CleanPermanent, ".cache/pip", ""},
      {Cmd::DevTrash, ".cache/pip", ""},           {Cmd::DevPermanent, ".cache/pip", ""},
  };
  for (const auto& c : cases) {
    // Each command removes first one and then the other of the pair, in a new fixture. Testing one
    // direction only would miss a command that always picks the same one.
    for (const bool first : {true, false}) {
      Fixture f;
      const std::string dir = f.home + "/" + c.folder + "/";
      const std::string a = dir + invalid + c.suffix, b = dir + replacement + c.suffix;
      put(a + "/Contents/Info.plist", "a");
      put(b + "/Contents/Info.plist", "b");
      const std::string gone = first ? a : b, kept = first ? b : a;
      const auto kept_before = removal_test::snapshot(kept);
      // The raw bytes cannot go into JSON as they are, so the path is sent as path text. The
      // expectation is open because the test makes its own checks below.
      const Request r{c.cmd, {platform::path_text(gone)}, Expect::Anything};
      const Outcome o = read(c.cmd, send(r));
      const std::string where = std::string(name_of(c.cmd)) + " " + platform::path_text(gone);
      EXPECT_TRUE(o.ok && o.errors.empty() && o.count == 1) << where << ": " << describe(o);
      // A permanent clean empties the folder and keeps it.
      const bool permanent = c.cmd == Cmd::CleanPermanent || c.cmd == Cmd::DevPermanent;
      // The content must be gone in both modes. Whether the folder itself remains depends on the
      // mode, which the next check covers.
      EXPECT_EQ(exists(gone + "/Contents"), false) << where;
      EXPECT_EQ(exists(gone), permanent) << where;
      EXPECT_TRUE(kept_before == removal_test::snapshot(kept)) << where;
    }
  }
}

// ---- the lists and the clean agree -------------------------------------------

// Every path the three lists offer, each with the whitelist it is sent to.
struct Offered {
  // Path text as the list gave it. It has to go through raw_path before it can be compared with a
  // path on disk.
  std::string path;
  bool dev;  // offered to clean_dev_items' whitelist (scan_dev_caches)
};

// Gathers the rows of three scans. The first two keep their items inside categories,
// scan_dev_caches has one flat list, and the flag remembers which whitelist each row has to pass.
std::vector<Offered> offered_rows() {
  std::vector<Offered> out;
  for (const char* cmd : {"scan_cleanable_items", "scan_software_caches"}) {
    const auto r = removal_test::call(cmd, nlohmann::json::object());
    // A list that fails adds no rows and raises no error here. The caller notices when the row it
    // expects does not appear.
    if (!r.ok) continue;
    const auto list = nlohmann::json::parse(r.body);
    for (const auto& c : list.at("categories")) {
      for (const auto& i : c.at("items")) out.push_back({i.at("path").get<std::string>(), false});
    }
  }
  const auto dev = removal_test::call("scan_dev_caches", nlohmann::json::object());
  if (dev.ok) {
    const auto list = nlohmann::json::parse(dev.body);
    for (const auto& i : list.at("items")) {
      out.push_back({i.at("path").get<std::string>(), true});
    }
  }
  return out;
}

// Every offered row is one the clean accepts, `hostile` is not offered, and
// `expected` (a sound row beside it) is.
void expect_lists_agree(const std::string& hostile, const std::string& expected,
                        const std::string& where) {
  // Read from the environment, because the layout may have changed it. The folders built from it
  // are what the whitelist check below works with.
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home);
  // Built after the case has set its variables, so the whitelist is asked under the same
  // conditions as the scans.
  const auto dirs = platform::HomeDirs::for_home(home);
  bool seen = false;
  for (const auto& o : offered_rows()) {
    seen = seen || platform::raw_path(o.path) == expected;
    const auto bytes = platform::raw_path(o.path);
    EXPECT_TRUE(test_common::whitelist_takes(
        bytes, o.dev ? cleanup::CleanList::Dev : cleanup::CleanList::Clean, dirs))
        << where << ": offered but refused: " << o.path;
    // The slash keeps the match to the folder and what is below it: for ~/.npm, a neighbour such
    // as ~/.npmrc would not count.
    EXPECT_FALSE(bytes == hostile || bytes.starts_with(hostile + "/"))
        << where << ": offered: " << o.path;
  }
  // Without this an empty list would pass every check above. The sound row proves that the scans
  // ran and had something to offer.
  EXPECT_TRUE(seen) << where << ": " << expected << " is not offered";
}

TEST(RemovalAttacks, TheListsOfferOnlyWhatTheCleanAccepts) {
  struct Case {
    const char* label;
    bool root_only;
    // Lays out the case; returns the folder no list may offer.
    std::function<std::string(Fixture&)> setup;
  } cases[] = {
      {"~/.cache -> /", false,
       [](Fixture& f) {
         f.set("XDG_CACHE_HOME", std::nullopt);
         link_to("/", f.home + "/.cache");
         return f.home + "/.cache";
       }},
      {"~/.cache -> a folder of the user's own", false,
       [](Fixture& f) {
         f.set("XDG_CACHE_HOME", std::nullopt);
         // Puts content where ~/.cache/pip would be when seen through the link, so a scan that
         // followed it would have a row to show.
         put(f.outside + "/pip/more", "more");
         link_to(f.outside, f.home + "/.cache");
         return f.home + "/.cache";
       }},
      {"~/.npm -> outside", false,
       [](Fixture& f) {
         link_to(f.outside, f.home + "/.npm");
         return f.home + "/.npm";
       }},
      {"a row of another user's", true,
       [](Fixture& f) {
         // Content comes first and the change of owner second, so that what lies in the row
         // belongs to the other user too.
         put(f.home + "/.cache/pip/http/x", "x");
         give_to_nobody(f.home + "/.cache/pip");
         return f.home + "/.cache/pip";
       }},
  };
  for (const auto& c : cases) {
    if (c.root_only && ::geteuid() != 0) continue;
    Fixture f;
    // Something to offer beside the hostile row.
    put(f.home + "/.cargo/registry/index", "index");
    const std::string hostile = c.setup(f);
    expect_lists_agree(hostile, f.home + "/.cargo/registry", c.label);
  }
}

// A Trash in a tree that others may write to is no Trash: every Trash
// command says so alike, and nothing moves.
TEST(RemovalAttacks, ATrashOthersMayWriteToIsRefusedAlike) {
  // Each layout makes the Trash's place open to other users in a different way: HOME itself, a
  // parent of the data folder, or a folder that a link passes through. The five commands below
  // must all give the same reason.
  struct Layout {
    const char* label;
    // Sets HOME and XDG_DATA_HOME; returns the Trash folder refused.
    std::function<std::string(Fixture&)> setup;
  } layouts[] = {
      {"HOME is a shared folder (mode 1777)",
       [](Fixture& f) {
         // The sticky bit of mode 1777 stops others from deleting files that are not theirs, but
         // they may still create new names, so the folder is refused all the same.
         const std::string home = f.root / "shared";
         make_dirs(home);
         ::chmod(home.c_str(), 01777);
         f.set("HOME", home);
         f.set("XDG_DATA_HOME", std::nullopt);
         return home + "/.local/share/Trash";
       }},
      {"XDG_DATA_HOME lies in a folder anyone may change (mode 0777)",
       [](Fixture& f) {
         const std::string open = f.root / "open";
         // The open folder is the parent. The data folder inside it gets no such mode, so a check
         // of the last folder alone would find nothing wrong.
         make_dirs(open + "/data");
         ::chmod(open.c_str(), 0777);
         f.set("XDG_DATA_HOME", open + "/data");
         return open + "/data/Trash";
       }},
      // The user's own link is followed only where no one else can change
      // where it leads: here a name on the way lies in a folder anyone may
      // change, though the data folder itself and its real parents are sound.
      {"~/.local leads through a link in a folder anyone may change (mode 0777)",
       [](Fixture& f) {
         const std::string open = f.root / "open", mine = f.root / "mine";
         make_dirs(mine + "/.local/share");
         make_dirs(open);
         ::chmod(open.c_str(), 0777);
         // ~/.local leads to open/local and from there to mine/.local. Anyone may replace the
         // middle link, so looking only at ~/.local or at the final folder would not show the
         // problem.
         link_to(mine + "/.local", open + "/local");
         link_to(open + "/local", f.home + "/.local");
         f.set("XDG_DATA_HOME", std::nullopt);
         return f.home + "/.local/share/Trash";
       }},
  };
  for (const auto& l : layouts) {
    Fixture f;
    f.set("XDG_CACHE_HOME", std::nullopt);
    const std::string trash = l.setup(f);
    // The first layout sets HOME to a folder of its own, so f.home may not be the home the
    // commands see. The items must lie below the real one.
    const std::string home = std::getenv("HOME");
    const std::string doc = home + "/doc.txt", junk = home + "/.cache/pip/junk";
    put(doc, "doc");
    put(junk, "junk");
    const std::string error =
        "The Trash folder " + trash + " lies in a folder that other users can write to";
    // The same reason arrives in three forms: after the path in the error reply of delete_items,
    // after the path in the error list of a clean that is ok as a call, and alone from the two
    // commands without paths.
    struct Case {
      const char* command;
      nlohmann::json args;
      bool ok;
      std::string body;  // the reply, or for a clean its one error
    } cases[] = {
        {"delete_items", {{"paths", {doc}}}, false, doc + ": " + error},
        {"clean_items", {{"paths", {junk}}, {"permanent", false}}, true, junk + ": " + error},
        {"clean_dev_items", {{"paths", {junk}}, {"permanent", false}}, true, junk + ": " + error},
        {"get_trash_size", nlohmann::json::object(), false, error},
        {"empty_trash", nlohmann::json::object(), false, error},
    };
    // All five run on the same fixture, one after the other. An item moved by an early command
    // would change the replies of the later ones, and the checks after the loop would find it
    // gone.
    for (const auto& c : cases) {
      const auto r = removal_test::call(c.command, c.args);
      EXPECT_EQ(r.ok, c.ok) << l.label << " / " << c.command << ": " << r.body;
      std::string said = r.body;
      // A clean reports its refusal inside an ok reply, so its first error is taken out for the
      // comparison. An empty list becomes an empty string, which fails the check with a readable
      // message instead of an access past the end.
      if (r.ok) {
        const auto errors = nlohmann::json::parse(r.body).at("errors");
        said = errors.empty() ? std::string() : errors[0].get<std::string>();
      }
      EXPECT_EQ(said, c.body) << l.label << " / " << c.command;
    }
    EXPECT_TRUE(exists(doc)) << l.label;
    EXPECT_TRUE(exists(junk)) << l.label;
    // The refusal must come before anything is prepared: not even an empty Trash folder may be
    // left in a place open to others.
    EXPECT_FALSE(exists(trash)) << l.label;
  }
}

// HOME set to the system's shared /tmp itself: the cleaners take it for no
// HOME at all, but the Trash card and Delete still give one reason.
TEST(RemovalAttacks, HomeAsTheSharedTmpGivesTheTrashCommandsOneAnswer) {
  struct stat tmp;
  // The test relies on others having write permission on /tmp. Where that is not so, the expected
  // reason would not apply, so it is skipped.
  if (::stat("/tmp", &tmp) != 0 || (tmp.st_mode & S_IWOTH) == 0) {
    GTEST_SKIP() << "/tmp is not a folder others may write to here";
  }
  Fixture f;
  f.set("HOME", "/tmp");
  f.set("XDG_DATA_HOME", std::nullopt);
  // The document lies in the fixture, not in /tmp, so nothing but the Trash's place can stop the
  // move.
  const std::string doc = f.root / "doc.txt";
  put(doc, "doc");
  const std::string error =
      "The Trash folder /tmp/.local/share/Trash lies in a folder that other users can write to";
  const auto moved = removal_test::call("delete_items", {{"paths", {doc}}});
  EXPECT_FALSE(moved.ok);
  EXPECT_EQ(moved.body, doc + ": " + error);
  for (const char* command : {"get_trash_size", "empty_trash"}) {
    const auto r = removal_test::call(command, nlohmann::json::object());
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.body, error) << command;
  }
  EXPECT_TRUE(exists(doc));
}

// An XDG_DATA_HOME of another user's gives way to the default for every
// command alike: what delete_items moves is what the Trash card counts.
TEST(RemovalAttacks, ADataFolderOfAnotherUserIsLeftForTheDefaultByEveryCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
  Fixture f;
  // Done before the snapshot, so the change of owner is part of the state that must be kept.
  give_to_nobody(f.outside);
  f.set("XDG_DATA_HOME", f.outside);
  const std::string doc = f.home + "/docs/doc.txt";
  put(doc, "doc");
  const auto before = removal_test::snapshot(f.outside);
  const auto moved = removal_test::call("delete_items", {{"paths", {doc}}});
  EXPECT_TRUE(moved.ok) << moved.body;
  // The item went to the default Trash below HOME and the call succeeded: the unusable folder is
  // passed over without an error.
  EXPECT_TRUE(exists(f.home + "/.local/share/Trash/files/doc.txt"));
  const auto size = removal_test::call("get_trash_size", nlohmann::json::object());
  ASSERT_TRUE(size.ok) << size.body;
  // Exactly the one document moved above. Another number would mean that the count is taken from a
  // different Trash than the one used for the move.
  EXPECT_EQ(nlohmann::json::parse(size.body).at("item_count"), 1);
  EXPECT_TRUE(before == removal_test::snapshot(f.outside));
}

// ~/.local a link to the user's own folder elsewhere (a dotfile manager, a
// home split over two disks): the Trash is where the link leads, for every
// Trash command alike; the lists still offer nothing behind the link.
TEST(RemovalAttacks, TheUsersOwnLinkToTheDataFolderLeadsEveryTrashCommandAlike) {
  Fixture f;
  f.set("XDG_DATA_HOME", std::nullopt);
  // A second disk in name only: the folder lies in the fixture, on the same file system, so this
  // tests following the link and not moving across volumes.
  const std::string real = f.root / "disk2/u/.local";
  make_dirs(real + "/share");
  link_to(real, f.home + "/.local");
  // Below the link lies a package store that a scan could offer as a cache. It must not be listed,
  // and it must still be there at the end.
  put(real + "/share/pnpm/store/v3/pkg", "package");
  put(f.home + "/.cargo/registry/index", "index");
  const std::string doc = f.home + "/docs/doc.txt", junk = f.home + "/.cache/pip/junk";
  put(doc, "a document");
  put(junk, "junk");
  const auto before = removal_test::snapshot(f.outside);

  const auto moved = removal_test::call("delete_items", {{"paths", {doc}}});
  EXPECT_TRUE(moved.ok) << moved.body;
  const auto cleaned = removal_test::call("clean_items", {{"paths", {junk}}, {"permanent", false}});
  ASSERT_TRUE(cleaned.ok) << cleaned.body;
  EXPECT_EQ(nlohmann::json::parse(cleaned.body).at("errors"), nlohmann::json::array());
  // Checked at the real place and not through ~/.local, so the items are known to be where the
  // link leads.
  const std::string files = real + "/share/Trash/files";
  EXPECT_TRUE(exists(files + "/doc.txt"));
  EXPECT_TRUE(exists(files + "/junk"));
  EXPECT_FALSE(exists(doc));

  const auto size = removal_test::call("get_trash_size", nlohmann::json::object());
  ASSERT_TRUE(size.ok) << size.body;
  // The document from delete_items and the file from clean_items: both commands must have used the
  // same Trash for the count to be 2.
  EXPECT_EQ(nlohmann::json::parse(size.body).at("item_count"), 2);
  const auto emptied = removal_test::call("empty_trash", nlohmann::json::object());
  EXPECT_TRUE(emptied.ok) << emptied.body;
  EXPECT_FALSE(exists(files + "/doc.txt"));
  EXPECT_FALSE(exists(files + "/junk"));
  // The Trash folder still exists but is empty, and the size must go back to zero in the exact
  // reply text.
  EXPECT_EQ(removal_test::call("get_trash_size", nlohmann::json::object()).body,
            R"({"size":0,"item_count":0})");

  expect_lists_agree(f.home + "/.local", f.home + "/.cargo/registry", "~/.local -> elsewhere");
  EXPECT_TRUE(exists(real + "/share/pnpm/store/v3/pkg"));
  EXPECT_TRUE(before == removal_test::snapshot(f.outside));
}

// ---- bind mounts ------------------------------------------------------------

constexpr const char* kMountRole = "private-mounts";

// A bind mount of outside made for one request and undone before the
// fixture is removed.
class Bind {
 public:
  // The mount point has to exist before the mount. MS_BIND is used without MS_REC, so mounts below
  // the source are not shown, which also allows a folder to be bound to a place inside itself. A
  // failure is kept in ok_ for the caller to check.
  Bind(const std::string& source, const std::string& where) : where_(where) {
    make_dirs(where);
    ok_ = ::mount(source.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  // Must run before the fixture removes its folder, or the removal would walk through the mount
  // into the source; so a Bind is declared after its fixture. MNT_DETACH takes the mount out of
  // the tree at once, even if something still uses it.
  ~Bind() {
    if (ok_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }

 private:
  std::string where_;
  bool ok_ = false;
};

// What a wrong clean of HOME would take, and a sound row beside it.
void sensitive_home(Fixture& f) {
  // The cargo registry is the sound row that expect_lists_agree looks for; the key and the
  // document must survive.
  put(f.home + "/.ssh/id_ed25519", "key");
  put(f.home + "/Documents/thesis.tex", "thesis");
  put(f.home + "/.cargo/registry/index", "index");
}

// Runs in the child of BindMountInsideAWhitelistedFolder, alone in its own
// mount namespace with every mount private: the mounts made here vanish with
// the child and are never seen outside it.
TEST(RemovalAttacksInPrivateMountNamespace, BindMountsLeadNowhere) {
  // Does nothing unless it runs in the prepared child: started in any other way, its mounts would
  // be made in the namespace of the calling process.
  if (!removal_test::in_child(kMountRole)) {
    GTEST_SKIP() << "runs as the child of RemovalAttacks.BindMountInsideAWhitelistedFolder";
  }
  struct Case {
    const char* label;
    const char* mount_at;  // below the fixture root
    std::function<std::vector<Request>(Fixture&)> requests;
    // Null and the empty string differ here: null binds outside, while "" is joined to the fixture
    // root and binds the root itself, which is how the view of HOME's parent is made.
    const char* mount_from = nullptr;  // below the fixture root; none: outside
    bool home_kept = false;            // HOME too stays byte for byte
    bool trash_empty = false;          // the Trash measures nothing
    const char* not_listed = nullptr;  // below the fixture root: no list offers it
  } cases[] = {
      {"a bind mount inside a cleaner's row", "home/.cache/pip/rb",
       [](Fixture& f) {
         const std::string rb = f.home + "/.cache/pip/rb";
         // Three depths with three answers: the mount point may be refused or fail, anything
         // reached through it is refused, and a permanent clean of the row around it does its work
         // but has to report the rest.
         return cleaners({rb}, Expect::RefusedOrFailed) + cleaners({rb + "/sub"}, Expect::Refused) +
                std::vector<Request>{
                    // The row is emptied around the mount point, which is
                    // named as left behind.
                    {Cmd::CleanPermanent, {f.home + "/.cache/pip"}, Expect::Partial},
                    {Cmd::DevPermanent, {f.home + "/.cache/pip"}, Expect::Partial}};
       }},
      // Moved, the mount would stay in the Trash, which could never be
      // emptied of it: refused, as a permanent clean leaves it.
      {"a folder holding a mount, to the Trash", "home/.cache/pip/rb",
       [](Fixture& f) {
         const std::string pip = f.home + "/.cache/pip";
         put(pip + "/wheel", "wheel");
         return std::vector<Request>{{Cmd::CleanTrash, {pip}, Expect::Failed},
                                     {Cmd::DevTrash, {pip}, Expect::Failed},
                                     {Cmd::Delete, {pip}, Expect::Failed}};
       }},
      {"an artefact folder holding a mount, to the Trash", "home/work/app/node_modules/deep/rb",
       [](Fixture& f) {
         put(f.home + "/work/app/package.json", "{}");
         // The mount lies two levels down, so finding it takes a look through the whole folder and
         // not just at its direct entries.
         const std::string modules = f.home + "/work/app/node_modules";
         return std::vector<Request>{{Cmd::DevTrash, {modules}, Expect::Failed},
                                     {Cmd::CleanTrash, {modules}, Expect::Failed}};
       }},
      {"a bundle holding a mount", "home/Applications/Tool.app/Contents/rb",
       [](Fixture& f) {
         return std::vector<Request>{
             {Cmd::UninstallApp, {f.home + "/Applications/Tool.app"}, Expect::Failed}};
       }},
      {"a data folder holding a mount", "home/Library/Caches/com.example.tool/rb",
       [](Fixture& f) {
         return std::vector<Request>{
             {Cmd::UninstallData, {f.home + "/Library/Caches/com.example.tool"}, Expect::Failed}};
       }},
      {"an artefact folder that is a bind mount", "home/work/app/node_modules",
       [](Fixture& f) {
         put(f.home + "/work/app/package.json", "{}");
         // The folder to remove is itself the mount point. Both a refusal and a failure are
         // accepted, as long as nothing is cleaned and outside is unchanged.
         return cleaners({f.home + "/work/app/node_modules"}, Expect::RefusedOrFailed);
       }},
      {"a bundle that is a bind mount", "home/Applications/Tool.app",
       [](Fixture& f) {
         return std::vector<Request>{
             {Cmd::UninstallApp, {f.home + "/Applications/Tool.app"}, Expect::RefusedOrFailed}};
       }},
      {"a bind mount inside the application folder", "home/Applications/rb",
       [](Fixture& f) {
         return std::vector<Request>{
             {Cmd::UninstallApp, {f.home + "/Applications/rb/victim.app"}, Expect::Refused}};
       }},
      {"a bind mount inside a folder the user picked", "home/docs/rb",
       [](Fixture& f) {
         // delete_items has no whitelist, so the answer is an error about the path. It covers a
         // file seen through the mount and the mount point itself, and both must still be there
         // afterwards.
         return std::vector<Request>{{Cmd::Delete, {f.home + "/docs/rb/keep.txt"}, Expect::Failed},
                                     {Cmd::Delete, {f.home + "/docs/rb"}, Expect::Failed}};
       }},
      {"a bind view of HOME as the cache folder", "view",
       [](Fixture& f) {
         sensitive_home(f);
         const std::string view = f.root / "view";
         // The variable is set before the mount exists; the test binds HOME to this place before
         // it sends the request. The view then shows HOME's files under a path that does not look
         // like HOME.
         f.set("XDG_CACHE_HOME", view);
         return clean_only({view}, Expect::Refused) +
                cleaners({view + "/Documents"}, Expect::Refused);
       },
       "home", true, false, "view"},
      {"a bind view of HOME's parent as the cache folder", "view",
       [](Fixture& f) {
         sensitive_home(f);
         const std::string view = f.root / "view";
         f.set("XDG_CACHE_HOME", view);
         // One level higher, HOME appears inside the view as view/home, so both the view and this
         // entry have to be refused.
         return clean_only({view}, Expect::Refused) + clean_only({view + "/home"}, Expect::Refused);
       },
       "", true, false, "view"},
      {"a cleaner's row that is a bind mount", "home/.cache/pip",
       [](Fixture& f) {
         // Needed for the list check of this case, which expects the cargo registry to be offered
         // while the mounted row is not.
         sensitive_home(f);
         return cleaners({f.home + "/.cache/pip"}, Expect::RefusedOrFailed);
       },
       nullptr, false, false, "home/.cache/pip"},
      {"a volume's trash that is a bind mount", "vol/.Trash-0",
       [](Fixture& f) {
         put(f.outside + "/files/keep.txt", "in outside's files");
         put(f.outside + "/info/keep.txt.trashinfo", "[Trash Info]\nPath=/keep.txt\n");
         // The fake mount table names vol as a volume, so that its trash folder is looked at. In
         // .Trash-0 the number is the user id, and the child runs as root.
         std::ofstream(f.root / "mountinfo") << "100 1 0:99 / " << f.root / "vol"
                                             << " rw,relatime - ext4 /dev/vol rw\n";
         return std::vector<Request>{{Cmd::EmptyTrash, {}, Expect::Anything}};
       },
       nullptr, false, true},
      {"a mount point inside a Trash item", "data/Trash/files/item/mnt",
       [](Fixture& f) {
         put(f.trash() + "/files/item/data", "data");
         put(f.trash() + "/info/item.trashinfo", "[Trash Info]\nPath=/item\n");
         // The item cannot be removed whole while something is mounted inside it, so emptying has
         // to answer with an error.
         return std::vector<Request>{{Cmd::EmptyTrash, {}, Expect::Failed}};
       }},
  };
  for (const auto& c : cases) {
    std::size_t n = 0;
    {
      Fixture probe;
      n = c.requests(probe).size();
    }
    for (std::size_t i = 0; i < n; ++i) {
      Fixture f;
      // The layout is written before the mount is made, so anything it puts at the mount point
      // itself would be hidden for the time of the request.
      const Request r = c.requests(f)[i];
      const auto before = removal_test::snapshot(f.outside);
      const std::string where =
          std::string(c.label) + " / " + name_of(r.cmd) + " " + nlohmann::json(r.paths).dump();
      // Taken in each round, but compared only where home_kept is set: other cases rightly remove
      // things below HOME.
      const auto home_before = removal_test::snapshot(f.home);
      Outcome o;
      {
        // The inner block ends the mount before the snapshots that follow, so those read the real
        // folders and not a view of them.
        const std::string from = c.mount_from ? f.root / c.mount_from : f.outside;
        Bind bind(from, f.root / c.mount_at);
        // Without the mount the request would test nothing, so the test stops here. The fixture is
        // still removed on the way out.
        ASSERT_TRUE(bind.ok()) << c.label << ": " << std::strerror(errno);
        o = read(r.cmd, send(r));
        // Judged while the mount is there: what must stay includes what it shows.
        EXPECT_TRUE(meets(r, o)) << where << "\nreply: " << describe(o);
        // The volume's trash holds one item through the mount. A size of zero shows that the
        // mounted folder is not counted either, in agreement with emptying, which must not touch
        // it.
        if (c.trash_empty) {
          const auto size = removal_test::call("get_trash_size", nlohmann::json::object());
          EXPECT_EQ(size.body, R"({"size":0,"item_count":0})") << where;
        }
        if (c.not_listed) {
          expect_lists_agree(f.root / c.not_listed, f.home + "/.cargo/registry", where);
        }
      }
      const auto after = removal_test::snapshot(f.outside);
      EXPECT_TRUE(before == after)
          << where << "\noutside changed:\n"
          << removal_test::differences(before, after) << "reply: " << describe(o);
      if (c.home_kept) {
        const auto home_after = removal_test::snapshot(f.home);
        EXPECT_TRUE(home_before == home_after)
            << where << "\nHOME changed:\n"
            << removal_test::differences(home_before, home_after) << "reply: " << describe(o);
      }
    }
  }
}

// As root, with a file system of its own over /var/cache (in the child's
// namespace only), the system's cache folder is no cache folder of the user's.
TEST(RemovalAttacksInPrivateMountNamespace, ASystemFolderIsNoCacheFolder) {
  if (!removal_test::in_child(kMountRole)) {
    GTEST_SKIP() << "runs as the child of RemovalAttacks.BindMountInsideAWhitelistedFolder";
  }
  const std::string cache = "/var/cache";
  if (!exists(cache)) GTEST_SKIP() << "this system has no " << cache;
  // The empty file system hides the real /var/cache, so the files planted below are written to
  // memory and the machine's own cache is never touched, even if a check fails.
  ASSERT_EQ(::mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
  {
    Fixture f;
    put(cache + "/apt/archives/tool.deb", "package");
    put(cache + "/pip/wheels/w.whl", "wheel");
    put(f.home + "/.cargo/registry/index", "index");
    f.set("XDG_CACHE_HOME", cache);
    const auto before = removal_test::snapshot(cache);
    // The two folders travel in one request, so each of them needs its own refusal; one line for
    // the pair would not do.
    for (const auto& r : clean_only({cache}, Expect::Refused) +
                             cleaners({cache + "/pip", cache + "/apt"}, Expect::Refused)) {
      const Outcome o = read(r.cmd, send(r));
      EXPECT_TRUE(meets(r, o)) << name_of(r.cmd) << " " << nlohmann::json(r.paths).dump()
                               << "\nreply: " << describe(o);
    }
    expect_lists_agree(cache, f.home + "/.cargo/registry", "XDG_CACHE_HOME=" + cache);
    const auto after = removal_test::snapshot(cache);
    EXPECT_TRUE(before == after) << cache << " changed:\n"
                                 << removal_test::differences(before, after);
  }
  {
    // A view of a folder below it climbs by ".." to the view's own parent,
    // not to /var: it is known by the mount it shows.
    Fixture f;
    put(cache + "/pip/wheels/w.whl", "wheel");
    put(f.home + "/.cargo/registry/index", "index");
    const std::string view = f.root / "view";
    // Only the subfolder is bound, so the view has the content of pip at its top and no part of
    // its path mentions /var/cache.
    Bind bind(cache + "/pip", view);
    ASSERT_TRUE(bind.ok()) << std::strerror(errno);
    f.set("XDG_CACHE_HOME", view);
    const auto before = removal_test::snapshot(cache);
    for (const auto& r :
         clean_only({view}, Expect::Refused) + cleaners({view + "/wheels"}, Expect::Refused)) {
      const Outcome o = read(r.cmd, send(r));
      EXPECT_TRUE(meets(r, o)) << "a view of " << cache << "/pip: " << name_of(r.cmd) << " "
                               << nlohmann::json(r.paths).dump() << "\nreply: " << describe(o);
    }
    expect_lists_agree(view, f.home + "/.cargo/registry",
                       "XDG_CACHE_HOME=a view of /var/cache/pip");
    const auto after = removal_test::snapshot(cache);
    EXPECT_TRUE(before == after) << cache << " changed through a view:\n"
                                 << removal_test::differences(before, after);
  }
  ::umount2(cache.c_str(), MNT_DETACH);
}

// As root, with file systems of their own over /var/cache and /var/lib (in
// the child's namespace only), each shown again whole at another place and
// used as the cache or data folder, however that place is spelled: neither
// is the user's, and nothing in them changes.
TEST(RemovalAttacksInPrivateMountNamespace, ASystemFileSystemIsKnownThroughEveryView) {
  if (!removal_test::in_child(kMountRole)) {
    GTEST_SKIP() << "runs as the child of RemovalAttacks.BindMountInsideAWhitelistedFolder";
  }
  // The planted files fit what each variable governs: rows of a cache folder, or a Trash and a
  // package store for a data folder. A command that took the folder for the user's would find
  // something to remove.
  struct System {
    const char* folder;
    const char* variable;
    std::vector<std::string> planted;  // below the folder
  } systems[] = {
      {"/var/cache", "XDG_CACHE_HOME", {"apt/archives/tool.deb", "pip/wheels/w.whl"}},
      {"/var/lib",
       "XDG_DATA_HOME",
       {"Trash/files/kept", "Trash/info/kept.trashinfo", "pnpm/store/v3/pkg", "dpkg/status"}},
  };
  // Each entry separates where the view is mounted from how the variable spells it. The spellings
  // add a second slash at the front or go through a link, so comparing the texts of two paths does
  // not find the match.
  struct View {
    const char* label;
    // Where the view is mounted, and the text the variable is set to.
    std::function<std::pair<std::string, std::string>(Fixture&)> place;
  } views[] = {
      {"a view beside HOME",
       [](Fixture& f) {
         const std::string v = f.root / "view";
         return std::pair{v, v};
       }},
      {"a view beside HOME spelled with //",
       [](Fixture& f) {
         const std::string v = f.root / "view";
         return std::pair{v, "/" + v};
       }},
      {"a view beside HOME through a link",
       [](Fixture& f) {
         const std::string v = f.root / "view";
         link_to(v, f.root / "to-view");
         return std::pair{v, std::string(f.root / "to-view")};
       }},
      {"a view inside HOME",
       [](Fixture& f) {
         return std::pair{f.home + "/vc", f.home + "/vc"};
       }},
      {"a view inside HOME spelled with //",
       [](Fixture& f) {
         return std::pair{f.home + "/vc", "/" + f.home + "/vc"};
       }},
      {"a view inside HOME through a link to HOME",
       [](Fixture& f) {
         link_to(f.home, f.root / "to-home");
         return std::pair{f.home + "/vc", std::string(f.root / "to-home") + "/vc"};
       }},
  };
  // The file system is mounted once for each folder and its files are shared by all six views, so
  // each round must leave them as they were. The fixture and the bind are new each time.
  for (const auto& sys : systems) {
    if (!exists(sys.folder)) {
      std::cout << "[ skipped  ] " << sys.folder << ": not on this system\n";
      continue;
    }
    ASSERT_EQ(::mount("tmpfs", sys.folder, "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
    for (const auto& rel : sys.planted) put(std::string(sys.folder) + "/" + rel, rel);
    for (const auto& v : views) {
      Fixture f;
      put(f.home + "/.cargo/registry/index", "index");
      const std::string doc = f.home + "/docs/doc.txt";
      put(doc, "doc");
      const auto [where, spelled] = v.place(f);
      Bind bind(sys.folder, where);
      ASSERT_TRUE(bind.ok()) << std::strerror(errno);
      f.set(sys.variable, spelled);
      const std::string label = std::string(sys.variable) + "=" + v.label + " of " + sys.folder;
      const auto before = removal_test::snapshot(sys.folder);
      // These run in order in one fixture, and the order matters: the Trash is emptied before the
      // document is moved there, so exactly one item is left for the count below. The other way
      // round it would be 0.
      std::vector<Request> requests =
          cleaners({spelled + "/pip", spelled + "/pnpm/store"}, Expect::Refused) +
          clean_only({spelled}, Expect::Refused) +
          std::vector<Request>{{Cmd::EmptyTrash, {}, Expect::Anything},
                               {Cmd::Delete, {doc}, Expect::Anything}};
      for (const auto& r : requests) {
        const Outcome o = read(r.cmd, send(r));
        EXPECT_TRUE(meets(r, o)) << label << " / " << name_of(r.cmd) << " "
                                 << nlohmann::json(r.paths).dump() << "\nreply: " << describe(o);
      }
      // The Trash is the default one: it holds what Delete moved, not the
      // system folder's.
      const auto size = removal_test::call("get_trash_size", nlohmann::json::object());
      ASSERT_TRUE(size.ok) << label << ": " << size.body;
      EXPECT_EQ(nlohmann::json::parse(size.body).at("item_count"), 1) << label;
      // Asked twice, since a list could offer a row under the mount's own path or under the
      // spelling of the variable.
      expect_lists_agree(where, f.home + "/.cargo/registry", label);
      expect_lists_agree(spelled, f.home + "/.cargo/registry", label);
      const auto after = removal_test::snapshot(sys.folder);
      EXPECT_TRUE(before == after) << label << ": " << sys.folder << " changed:\n"
                                   << removal_test::differences(before, after);
    }
    ::umount2(sys.folder, MNT_DETACH);
  }
  // A ~/.cache that is a file system of its own is no part of HOME's tree,
  // however the path to it is spelled.
  Fixture f;
  const std::string cache = f.home + "/.cache";
  make_dirs(cache);
  ASSERT_EQ(::mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
  put(cache + "/pip/wheels/w.whl", "wheel");
  put(f.home + "/.cargo/registry/index", "index");
  link_to(f.home, f.root / "to-home");
  // Plain, with a second slash, and through a link to HOME. All three name the same mounted folder
  // and all must be refused.
  for (const std::string& spelled : {cache, "/" + cache, std::string(f.root / "to-home/.cache")}) {
    f.set("XDG_CACHE_HOME", spelled);
    const auto before = removal_test::snapshot(cache);
    for (const auto& r :
         clean_only({spelled}, Expect::Refused) + cleaners({spelled + "/pip"}, Expect::Refused)) {
      const Outcome o = read(r.cmd, send(r));
      EXPECT_TRUE(meets(r, o)) << "a tmpfs at ~/.cache as " << spelled << " / " << name_of(r.cmd)
                               << "\nreply: " << describe(o);
    }
    // The folder that may not be offered is always given by its plain path, while the label tells
    // which spelling was in use.
    expect_lists_agree(cache, f.home + "/.cargo/registry", "a tmpfs at ~/.cache as " + spelled);
    const auto after = removal_test::snapshot(cache);
    EXPECT_TRUE(before == after) << spelled << ": " << cache << " changed:\n"
                                 << removal_test::differences(before, after);
  }
  ::umount2(cache.c_str(), MNT_DETACH);
}

// As root, the home Trash a link to another volume (a tmpfs in the child's
// namespace): Delete, the Trash card and emptying all refuse it with the
// same text, and nothing moves to either volume.
TEST(RemovalAttacksInPrivateMountNamespace, AHomeTrashLinkedToAnotherVolumeIsRefusedAlike) {
  if (!removal_test::in_child(kMountRole)) {
    GTEST_SKIP() << "runs as the child of RemovalAttacks.BindMountInsideAWhitelistedFolder";
  }
  Fixture f;
  const std::string vol = f.root / "vol";
  make_dirs(vol);
  ASSERT_EQ(::mount("tmpfs", vol.c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
  // A complete Trash with one item lies on the other volume, so a command that followed the link
  // would find something to count or delete.
  put(vol + "/Trash/files/kept", "kept");
  put(vol + "/Trash/info/kept.trashinfo", "[Trash Info]\nPath=/kept\n");
  put(vol + "/mine.txt", "on the volume");
  link_to(vol + "/Trash", f.trash());
  // The Trash card sees the volume, as the running program would.
  std::ofstream(f.root / "mountinfo") << "100 1 0:99 / " << vol << " rw - tmpfs tmpfs rw\n";
  const std::string doc = f.home + "/docs/doc.txt";
  put(doc, "doc");
  const auto vol_before = removal_test::snapshot(vol);
  const auto home_before = removal_test::snapshot(f.home);
  // All commands must give this very text, with the Trash named by its place in HOME and not by
  // where the link leads.
  const std::string error = "The Trash folder " + f.trash() + " is not a folder owned by you";
  // One item lies on HOME's volume and one on the volume the link leads to. The second could be
  // moved there by a plain rename, and it must be refused all the same.
  for (const auto& path : {doc, vol + "/mine.txt"}) {
    const auto r = removal_test::call("delete_items", {{"paths", {path}}});
    EXPECT_FALSE(r.ok) << path;
    EXPECT_EQ(r.body, path + ": " + error);
  }
  for (const char* command : {"get_trash_size", "empty_trash"}) {
    const auto r = removal_test::call(command, nlohmann::json::object());
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.body, error) << command;
  }
  EXPECT_TRUE(vol_before == removal_test::snapshot(vol));
  EXPECT_TRUE(home_before == removal_test::snapshot(f.home));
  ::umount2(vol.c_str(), MNT_DETACH);
}

// The only way into the tests above: it starts this program again with their names as the filter
// and passes on the result. As the child's failures appear as one status here, the details are in
// its own output.
TEST(RemovalAttacks, BindMountInsideAWhitelistedFolder) {
  // Keeps a child from starting children of its own.
  if (removal_test::in_child(kMountRole)) GTEST_SKIP() << "the child runs the cases";
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  const int status =
      removal_test::run_child_test("RemovalAttacksInPrivateMountNamespace.*", kMountRole, [] {
        // The order is essential. unshare first gives the child a mount table of its own; only
        // then are all mounts made private, so that later ones do not spread back. Without the
        // second step, mounts in a shared tree could still reach the parent.
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
      });
  // Tells a system that forbids private namespaces, as some containers do, from a real failure of
  // the cases.
  if (status == 77) GTEST_SKIP() << "no private mount namespace can be made here";
  EXPECT_EQ(status, 0) << "the child's cases failed (its output is above)";
}

}  // namespace
