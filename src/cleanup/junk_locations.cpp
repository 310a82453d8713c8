/*
 * Holds the constant tables behind the junk scan and the clean whitelist. Categories refer to
 * locations by position, so adding, removing or moving a location means adjusting first_row and
 * row_count as well.
 */
#include "cleanup/junk_locations.hpp"

namespace cleanup {

const std::array<CleanLocation, 15> JUNK_LOCATIONS{{
    {"Library/Caches", "Library Caches"},
    {"Library/Developer/Xcode/DerivedData", "Xcode DerivedData"},
    {"Library/Developer/Xcode/Archives", "Xcode Archives"},
    {"Library/Developer/CoreSimulator/Caches", "Simulator Caches"},
    {".npm/_cacache", "npm Cache"},
    {".cargo/registry", "Cargo Cache"},
    {".cocoapods", "CocoaPods"},
    {".gradle/caches", "Gradle Cache"},
    {"Library/Caches/Google/Chrome", "Chrome Cache"},
    {"Library/Caches/Firefox", "Firefox Cache"},
    {"Library/Caches/com.apple.Safari", "Safari Cache"},
    {"Library/Caches/Microsoft Edge", "Edge Cache"},
    {"Library/Caches/BraveSoftware", "Brave Cache"},
    {"Library/Logs", "System Logs"},
    {"Library/Logs/DiagnosticReports", "Diagnostic Reports"},
}};

// The two numbers are first_row and row_count: browsers, with 8 and 5, takes indices 8 to 12, and
// logs starts at 13. The counts 1, 7, 5 and 2 add up to the 15 locations.
const std::array<JunkCategory, 4> JUNK_CATEGORIES{{
    {"system_caches", "System Caches", "cached", 0, 1},
    {"developer", "Developer Tools", "code", 1, 7},
    {"browsers", "Browser Caches", "language", 8, 5},
    {"logs", "Logs", "description", 13, 2},
}};

// The npm location .npm/_cacache has no entry of its own here; it lies below "/.npm".
const std::array<std::string_view, 17> SAFE_CLEAN_FOLDERS{
    "/Library/Caches",
    "/Library/Logs",
    "/Library/Developer",
    "/.Trash",
    "/.npm",
    "/.cargo/registry",
    "/.gradle/caches",
    "/.cocoapods",
    "/Library/Developer/Xcode/DerivedData",
    "/Library/Developer/Xcode/Archives",
    "/Library/Developer/CoreSimulator/Caches",
    "/Library/Caches/Google/Chrome",
    "/Library/Caches/Firefox",
    "/Library/Caches/com.apple.Safari",
    "/Library/Caches/Microsoft Edge",
    "/Library/Caches/BraveSoftware",
    "/Library/Logs/DiagnosticReports",
};

}  // namespace cleanup
