#include "cleanup/artifact_rules.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/path_text.hpp"

namespace cleanup {

namespace {

constexpr std::string_view kCargo[] = {"Cargo.toml"};
constexpr std::string_view kJavaBuild[] = {"build.gradle", "build.gradle.kts", "pom.xml"};
constexpr std::string_view kDotnet[] = {".csproj", ".sln", ".fsproj"};
constexpr std::string_view kMix[] = {"mix.exs"};
constexpr std::string_view kPackageJson[] = {"package.json"};
constexpr std::string_view kOut[] = {"next.config.js", "next.config.mjs", "next.config.ts",
                                     "tsconfig.json"};
constexpr std::string_view kVendor[] = {"go.mod", "composer.json", "Gemfile"};

bool has_entry_ending_with(const std::string& holder, std::string_view suffix) {
  DIR* d = ::opendir(holder.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name, std::strlen(e->d_name));
    if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

const std::array<ArtifactRule, 32> ARTIFACT_RULES{{
    {"node_modules", "Node Modules", "node_modules", {}},
    {"target", "Rust Build Output", "target", kCargo},
    {".next", "Next.js Cache", "next", {}},
    {"__pycache__", "Python Cache", "pycache", {}},
    {"Pods", "CocoaPods Deps", "pods", {}},
    {".gradle", "Gradle Cache", "gradle", {}},
    {"build", "Build Output", "build", kJavaBuild},
    {".dart_tool", "Dart Cache", "dart_tool", {}},
    {".build", "Swift Build", "swift_build", {}},
    {"obj", ".NET Intermediate", "dotnet_obj", {}},
    {"bin", ".NET Build Output", "dotnet_bin", kDotnet},
    {".vs", "Visual Studio Cache", "vs_cache", {}},
    {"_build", "Mix Build", "mix_build", {}},
    {"deps", "Mix Dependencies", "mix_deps", kMix},
    {".stack-work", "Stack Build", "stack_work", {}},
    {"dist-newstyle", "Cabal Build", "cabal_build", {}},
    {"_opam", "opam Switch", "opam", {}},
    {"zig-cache", "Zig Cache", "zig_cache", {}},
    {"zig-out", "Zig Build Output", "zig_out", {}},
    {".venv", "Python Virtualenv", "venv", {}},
    {".tox", "Tox Environments", "tox", {}},
    {".mypy_cache", "mypy Cache", "mypy_cache", {}},
    {".pytest_cache", "pytest Cache", "pytest_cache", {}},
    {".nuxt", "Nuxt.js Build", "nuxt", {}},
    {".svelte-kit", "SvelteKit Build", "svelte_kit", {}},
    {".angular", "Angular Cache", "angular", {}},
    {".parcel-cache", "Parcel Cache", "parcel_cache", {}},
    {".turbo", "Turborepo Cache", "turbo", {}},
    {".output", "Nitro/Nuxt Output", "nitro_output", {}},
    {"dist", "Distribution Build", "dist", kPackageJson},
    {"out", "Build Output", "out", kOut},
    {"vendor", "Vendor Dependencies", "vendor", kVendor},
}};

const std::array<std::string_view, 32> ARTIFACT_DIR_NAMES{
    "node_modules", "target",        ".next", "__pycache__", "Pods",     ".gradle",       "build",
    ".dart_tool",   ".build",        "obj",   "bin",         ".vs",      "_build",        "deps",
    ".stack-work",  "dist-newstyle", "_opam", "zig-cache",   "zig-out",  ".venv",         ".tox",
    ".mypy_cache",  ".pytest_cache", ".nuxt", ".svelte-kit", ".angular", ".parcel-cache", ".turbo",
    ".output",      "dist",          "out",   "vendor",
};

const ArtifactRule* find_artifact_rule(std::string_view name) {
  for (const auto& r : ARTIFACT_RULES) {
    if (r.dir_name == name) return &r;
  }
  return nullptr;
}

bool artifact_marker_found(const std::string& holder, const ArtifactRule& rule) {
  if (rule.markers.empty()) return true;
  if (holder.find('\0') != std::string::npos) return false;
  for (const auto marker : rule.markers) {
    if (marker.front() == '.') {
      if (has_entry_ending_with(holder, marker)) return true;
    } else {
      struct stat st;
      if (::stat(platform::join_path(holder, marker).c_str(), &st) == 0) return true;
    }
  }
  return false;
}

}  // namespace cleanup
