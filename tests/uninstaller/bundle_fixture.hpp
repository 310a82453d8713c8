// Fixture bundles and Library items laid out as on a Mac, built in a
// temporary folder: property lists written with libplist in either form.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <variant>

#include <plist/plist.h>

#include "system/fixtures.hpp"
#include "uninstaller/app_scan.hpp"

namespace bundle_fixture {

using fixtures::write_file;

// A property-list value for the fixtures: text, an integer or a boolean.
using Value = std::variant<std::string, int, bool>;
using Dict = std::map<std::string, Value>;

inline std::string plist_bytes(const Dict& dict, bool binary) {
  plist_t root = plist_new_dict();
  for (const auto& [k, v] : dict) {
    plist_t node = nullptr;
    if (auto s = std::get_if<std::string>(&v)) node = plist_new_string(s->c_str());
    if (auto i = std::get_if<int>(&v)) node = plist_new_uint(static_cast<uint64_t>(*i));
    if (auto b = std::get_if<bool>(&v)) node = plist_new_bool(*b ? 1 : 0);
    plist_dict_set_item(root, k.c_str(), node);
  }
  char* out = nullptr;
  uint32_t len = 0;
  if (binary) {
    plist_to_bin(root, &out, &len);
  } else {
    plist_to_xml(root, &out, &len);
  }
  std::string bytes(out, len);
  free(out);
  plist_free(root);
  return bytes;
}

// A file of `bytes` bytes that are not zero (so no file system keeps it sparse).
inline void sized_file(const std::string& path, std::size_t bytes) {
  write_file(path, std::string(bytes, 'x'));
}

// dir/<name> as a bundle with an Info.plist and `payload` bytes of code.
inline std::string make_bundle(const std::string& dir, const std::string& name, const Dict& info,
                               bool binary = false, std::size_t payload = 8192) {
  const std::string app = dir + "/" + name;
  std::filesystem::create_directories(app + "/Contents/Resources");
  write_file(app + "/Contents/Info.plist", plist_bytes(info, binary));
  sized_file(app + "/Contents/MacOS/" + name + "-bin", payload);
  return app;
}

// The application folders of a fixture below `t`: Applications and
// System/Applications.
inline uninstaller::AppRoots app_roots(const fixtures::TempDir& t) {
  uninstaller::AppRoots r;
  r.applications = t / "Applications";
  r.system_applications = t / "System/Applications";
  return r;
}

}  // namespace bundle_fixture
