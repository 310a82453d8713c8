// The installed-application scan on a fixture laid out as on a Mac: 300
// bundles and their Library data, about 300,000 files in all, made once
// under a scratch folder (never in the repository) and reused.
//
//   app_scan_bench WORK [runs]
//
// Prints the fixture's folders (for the probe), then one line per scan with
// its wall time, and the counts the scan reported.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "uninstaller/app_scan.hpp"

namespace {

namespace fs = std::filesystem;

// A ready fixture is found by its marker alone, so a new count here takes effect only once the old
// scratch folder is gone.
constexpr int kApps = 300;

// Creates or empties one file and fills it with the letter x. The parent folder has to exist
// already, and a failed open or write ends the process, so the fixture is not marked complete.
void file(const std::string& path, std::size_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  const std::string data(bytes, 'x');
  // A short write counts as a failure; a size of zero skips the write and leaves an empty file.
  if (bytes && ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(bytes)) std::exit(1);
  ::close(fd);
}

// Only every fourth file, starting with f0, gets the bytes. With a count of 5 and 512 bytes, f0
// and f4 hold 512 each and f1 to f3 are empty, 1024 bytes in all.
void files(const std::string& dir, int count, std::size_t bytes) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) file(fmt::format("{}/f{}", dir, i), i % 4 == 0 ? bytes : 0);
}

// One bundle of about 760 files and its Library data of about 250.
void make_app(const std::string& apps, const std::string& lib, int n) {
  // Three digits with leading zeros: n = 7 gives App007 and com.example.app007. The Library data
  // below is filed partly under the name and partly under the identifier.
  const std::string name = fmt::format("App{:03}", n);
  const std::string id = fmt::format("com.example.app{:03}", n);
  const std::string app = fmt::format("{}/{}.app", apps, name);
  fs::create_directories(app + "/Contents/Resources");
  fs::create_directories(app + "/Contents/MacOS");
  const std::string plist = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleName</key><string>{}</string><key>CFBundleIdentifier</key><string>{}</string>"
      "<key>CFBundleShortVersionString</key><string>1.{}</string>"
      "<key>CFBundleIconFile</key><string>AppIcon</string></dict></plist>\n",
      name, id, n);
  {
    FILE* f = std::fopen((app + "/Contents/Info.plist").c_str(), "w");
    std::fputs(plist.c_str(), f);
    std::fclose(f);
  }
  file(app + "/Contents/Resources/AppIcon.icns", 4096);
  file(app + "/Contents/MacOS/" + name, 65536);
  for (int f = 0; f < 10; ++f) {
    // Ten frameworks of 65 files make 650, the language folders below add 100, and with the plist,
    // icon and executable a bundle has 753.
    files(fmt::format("{}/Contents/Frameworks/F{}.framework/Versions/A/Resources", app, f), 65, 2048);
  }
  for (int l = 0; l < 20; ++l) files(fmt::format("{}/Contents/Resources/l{}.lproj", app, l), 5, 512);

  files(fmt::format("{}/Caches/{}", lib, id), 100, 8192);
  files(fmt::format("{}/Application Support/{}/db", lib, name), 100, 4096);
  file(fmt::format("{}/Preferences/{}.plist", lib, id), 1024);
  files(fmt::format("{}/Saved Application State/{}.savedState", lib, id), 3, 512);
  // The remainders vary the data between applications: 204 Library files for each, 50 more for
  // every third and 20 more for every fifth, so n = 15 has 274.
  if (n % 3 == 0) files(fmt::format("{}/Containers/{}/Data/Library", lib, id), 50, 1024);
  if (n % 5 == 0) files(fmt::format("{}/Group Containers/group.{}", lib, id), 20, 1024);
}

void make_fixture(const std::string& root) {
  const std::string apps = root + "/Applications";
  const std::string lib = root + "/home/Library";
  // These folders come first because the preference files are written straight into theirs, and
  // file() makes no folders.
  for (const char* f : {"Caches", "Application Support", "Preferences", "Saved Application State",
                        "Containers", "Group Containers"}) {
    fs::create_directories(lib + "/" + f);
  }
  // Entries the scan lists but no application claims.
  for (int i = 0; i < 200; ++i) files(fmt::format("{}/Caches/org.other.tool{}", lib, i), 2, 512);
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    // Worker t takes every eighth application from t on, so t = 3 makes 3, 11, 19 and so on up to
    // 299. No application belongs to two workers, which is why no lock is needed.
    workers.emplace_back([&, t] {
      for (int n = t; n < kApps; n += 8) make_app(apps, lib, n);
    });
  }
  for (auto& w : workers) w.join();
  // Written last, after all workers have joined. A build that stops early leaves no marker, and
  // the next run deletes the remains and starts again.
  file(root + "/.complete", 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: app_scan_bench WORK [runs]\n");
    return 2;
  }
  const std::string root = std::string(argv[1]) + "/app-fixture";
  // Text that is not a number reads as 0 and is raised to one run.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (!fs::exists(root + "/.complete")) {
    fs::remove_all(root);
    make_fixture(root);
  }
  std::printf("applications=%s/Applications\nlibrary=%s/home/Library\n", root.c_str(),
              root.c_str());

  uninstaller::AppRoots roots;
  roots.applications = root + "/Applications";
  // make_fixture creates no such folder; the path keeps this root inside the scratch folder
  // instead of naming the machine's own.
  roots.system_applications = root + "/System/Applications";
  roots.home = root + "/home";
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto out = uninstaller::scan_installed_apps_blocking(roots);
    // The clock is read before the results are checked and counted, so that work stays out of the
    // wall time.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!out.apps) {
      std::fprintf(stderr, "scan failed: %s\n", out.error.c_str());
      return 1;
    }
    std::size_t items = 0;
    for (const auto& a : out.apps->apps) items += a.associated_data.size();
    std::printf("scan wall=%.4f s apps=%zu items=%zu app_bytes=%llu data_bytes=%llu\n", s,
                out.apps->apps.size(), items,
                static_cast<unsigned long long>(out.apps->total_app_size),
                static_cast<unsigned long long>(out.apps->total_data_size));
    std::fflush(stdout);
  }
  return 0;
}
