// The folders under the home folder that the cleaners' tables name, on the
// platform the program runs on. One table, two profiles:
//  - the macOS profile places a row's path under HOME exactly as the tables
//    spell it ("Library/Caches/pip" is HOME + "/Library/Caches/pip");
//  - the Linux profile places it where the same tool keeps the same
//    re-creatable data here: the freedesktop base folders ($XDG_CACHE_HOME,
//    default ~/.cache; $XDG_DATA_HOME, default ~/.local/share) or the dot
//    folders that are the same on both ("Library/Caches/pip" is
//    ~/.cache/pip). Only folders that hold nothing but data the tool rebuilds
//    are mapped; a row without such a folder keeps its macOS path (and is
//    simply absent here). ".Trash" is the home trash, $XDG_DATA_HOME/Trash.
// Rows resolve to absolute folders by joining text: nothing is looked up on
// disk, and a HOME ending in "/" gives a double slash, as the tables join it.
//
// The user's environment is read here and nowhere else: HOME (read_home), the
// XDG base folders (HomeDirs::for_home) and the user (user_id). A command
// reads them once per call and hands the answer down; the shell places its
// own folders from the same answer.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class HomeProfile { MacOS, Linux };

// The profile of the running program.
HomeProfile platform_profile();

// The base folders: HOME, the cache base and the data base.
enum class HomeBase { Home, Cache, Data };

// The folders a profile resolves rows against.
struct HomeDirs {
  HomeProfile profile = HomeProfile::Linux;
  std::string home;        // the text of HOME, unchanged
  std::string cache_home;  // $XDG_CACHE_HOME when absolute, else home + "/.cache"
  std::string data_home;   // $XDG_DATA_HOME when absolute, else home + "/.local/share"
  std::string state_home;  // $XDG_STATE_HOME when absolute, else home + "/.local/state"

  // For the given home folder, reading XDG_CACHE_HOME, XDG_DATA_HOME and
  // XDG_STATE_HOME.
  static HomeDirs for_home(std::string home, HomeProfile profile = platform_profile());

  // The text of one base folder.
  const std::string& base_folder(HomeBase base) const;
};

// A base folder's default under `home`: home + "/.cache" for the cache base,
// home + "/.local/share" for the data base, `home` itself for HOME.
std::string default_base_folder(const std::string& home, HomeBase base);

// HOME as every command takes it: set, valid
// UTF-8, absolute, and where it exists, really neither "/" nor a system
// folder (so "/." and "/proc/self/root" fail as "/" does). nullopt means
// "HOME not set"; `as_set` then gets the value as it was set, if any.
std::optional<std::string> read_home(std::string* as_set = nullptr);

// The user every command acts for and whose folders count as "the user's
// own": the effective user id, the one the kernel checks and gives the files
// this process makes (the real id differs only in a set-user-id start).
uid_t user_id();

// The Linux folder of a macOS path relative to HOME (as the tables spell it,
// without a leading "/"), or nullopt when the Linux profile maps no folder
// to it. Used where a row without a folder here must not be offered.
std::optional<std::string> linux_home_folder(std::string_view mac_rel, const HomeDirs& dirs);

// The base folder a row lies in, and its path below that base ("" for the
// base itself).
struct HomeFolder {
  HomeBase base = HomeBase::Home;
  std::string rel;
};
HomeFolder locate_home_folder(std::string_view mac_rel, const HomeDirs& dirs);

// The absolute folder of a row in the profile of `dirs`: the macOS path under
// HOME, or on Linux the mapped folder (the macOS path when none is mapped).
std::string resolve_home_folder(std::string_view mac_rel, const HomeDirs& dirs);

}  // namespace platform
