// Makes a deterministic folder tree for benchmarks: the same seed and sizes
// always give the same names, sizes, links and layout. About a million files
// in about 100,000 folders of varied depth by default, mostly small and many
// empty, a few very large folders, a few large sparse files, two files of real
// (allocated) size above the scanner's large-file threshold, hard links and
// symbolic links (to files, to folders, to ancestors and dangling). Writes the
// tree's description to ROOT.tessaly-dataset.json, beside the tree.
//
//   gen_tree ROOT [--seed N] [--dirs N] [--files N] [--threads N]
//
// ROOT must not exist yet, or be an empty folder: the generator never writes
// into a tree it did not make.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr int kMaxDepth = 40;
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// splitmix64: small, fast and the same everywhere.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() { return mix(s += kGolden); }
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "gen_tree: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";

std::string random_name(const char* prefix, std::uint64_t index, std::uint64_t z, int min_len,
                        int max_len) {
  char head[32];
  std::snprintf(head, sizeof head, "%s%llx", prefix, static_cast<unsigned long long>(index));
  std::string name = head;
  const auto len =
      static_cast<std::size_t>(min_len + static_cast<int>(z % (max_len - min_len + 1)));
  if (len > name.size()) {
    name.push_back('_');
    std::uint64_t bits = mix(z);
    while (name.size() < len) {
      name.push_back(kAlphabet[bits & 63]);
      bits = (bits >> 6) | (bits << 58);
    }
  }
  return name;
}

struct Dir {
  std::string path;
  int depth = 0;
  std::uint64_t nfiles = 0;
  std::uint64_t seed = 0;
};

// File f of a folder: its name and size follow from the folder's seed alone,
// so links made later can name any file without a table of all of them.
struct FileSpec {
  std::string name;
  std::size_t size;
};

FileSpec file_spec(const Dir& d, std::uint64_t f) {
  const std::uint64_t z = mix(d.seed + (f + 1) * kGolden);
  static const char* const kExt[] = {"", ".txt", ".o", ".json", ".js", ".h", ".png", ".dat"};
  FileSpec s{random_name("f", f, z, 4, 40) + kExt[(z >> 40) & 7], 0};
  const double u = static_cast<double>((z >> 11) & 0xFFFFF) / 0x100000;
  if (u < 0.70) {
    s.size = 0;
  } else if (u < 0.95) {
    s.size = 1 + (z >> 33) % 256;
  } else if (u < 0.999) {
    s.size = 257 + (z >> 20) % (32 * 1024 - 257);
  } else {
    s.size = 32 * 1024 + (z >> 20) % (1024 * 1024 - 32 * 1024);
  }
  return s;
}

void write_all(int fd, const char* data, std::size_t n, const std::string& what) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      die(what);
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

std::uint64_t arg_number(const char* text, const char* flag) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') {
    std::fprintf(stderr, "gen_tree: %s needs a number, got %s\n", flag, text);
    std::exit(2);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: gen_tree ROOT [--seed N] [--dirs N] [--files N] [--threads N]\n");
    return 2;
  }
  const std::string root = argv[1];
  std::uint64_t seed = 1, ndirs = 100000, nfiles = 1000000;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 2; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "gen_tree: %s needs a value\n", flag.c_str());
      return 2;
    }
    const std::uint64_t v = arg_number(argv[i + 1], flag.c_str());
    if (flag == "--seed") {
      seed = v;
    } else if (flag == "--dirs") {
      ndirs = std::max<std::uint64_t>(v, 2);
    } else if (flag == "--files") {
      nfiles = v;
    } else if (flag == "--threads") {
      threads = static_cast<unsigned>(std::clamp<std::uint64_t>(v, 1, 256));
    } else {
      std::fprintf(stderr, "gen_tree: unknown option %s\n", flag.c_str());
      return 2;
    }
  }

  std::error_code ec;
  if (std::filesystem::exists(root, ec) && !std::filesystem::is_empty(root, ec)) {
    std::fprintf(stderr, "gen_tree: %s exists and is not empty; refusing to write into it\n",
                 root.c_str());
    return 1;
  }
  if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) die(root);

  Rng rng{seed * kGolden + 0x1234567};

  // Folders: each hangs below a recent one (long chains), one nearby, or any.
  std::vector<Dir> dirs(ndirs);
  dirs[0].path = root;
  for (std::uint64_t i = 1; i < ndirs; ++i) {
    double u = rng.unit();
    std::uint64_t p;
    for (;;) {
      if (u < 0.35) {
        p = i - 1;
      } else if (u < 0.65) {
        const std::uint64_t back = rng.below(std::min<std::uint64_t>(i, 200));
        p = i - 1 - back;
      } else {
        p = rng.below(i);
      }
      if (dirs[p].depth < kMaxDepth) break;
      u = 1.0;
    }
    dirs[i].depth = dirs[p].depth + 1;
    dirs[i].path = dirs[p].path + "/" + random_name("d", i, rng.next(), 3, 24);
    if (::mkdir(dirs[i].path.c_str(), 0755) != 0) die(dirs[i].path);
  }

  // File counts: log-uniform per folder, a few very large folders, then
  // trimmed or topped up to the exact total.
  std::uint64_t total = 0;
  for (Dir& d : dirs) {
    d.nfiles = static_cast<std::uint64_t>(std::floor(std::exp(rng.unit() * std::log(41.0)))) - 1;
    d.seed = rng.next();
    total += d.nfiles;
  }
  const std::uint64_t big[] = {100000, 30000, 30000, 10000, 10000, 10000, 10000,
                               10000,  5000,  5000,  5000,  5000,  5000};
  for (const std::uint64_t b : big) {
    const std::uint64_t n = b * nfiles / 1000000;
    dirs[1 + rng.below(ndirs - 1)].nfiles += n;
    total += n;
  }
  while (total > nfiles) {
    Dir& d = dirs[rng.below(ndirs)];
    if (d.nfiles > 0 && d.nfiles < 1000) {
      --d.nfiles;
      --total;
    }
  }
  while (total < nfiles) {
    ++dirs[rng.below(ndirs)].nfiles;
    ++total;
  }

  std::vector<char> content(1 << 20);
  for (char& c : content) c = static_cast<char>(rng.next() & 0xff);

  std::atomic<std::uint64_t> next_dir{0};
  auto worker = [&] {
    for (;;) {
      const std::uint64_t i = next_dir.fetch_add(1);
      if (i >= ndirs) return;
      const Dir& d = dirs[i];
      if (d.nfiles == 0) continue;
      const int dfd = ::open(d.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dfd < 0) die(d.path);
      for (std::uint64_t f = 0; f < d.nfiles; ++f) {
        const FileSpec s = file_spec(d, f);
        const int fd = ::openat(dfd, s.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) die(d.path + "/" + s.name);
        write_all(fd, content.data(), s.size, d.path + "/" + s.name);
        ::close(fd);
      }
      ::close(dfd);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();

  // Large sparse files: huge apparent sizes, 3 MiB allocated each.
  const std::uint64_t GiB = 1ull << 30;
  const std::uint64_t sparse_sizes[] = {1 * GiB, 10 * GiB, 100 * GiB, 1024 * GiB, 4096 * GiB};
  for (int k = 0; k < 5; ++k) {
    const std::string path =
        dirs[1 + rng.below(ndirs - 1)].path + "/sparse_" + std::to_string(k) + ".img";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) die(path);
    if (::ftruncate(fd, static_cast<off_t>(sparse_sizes[k])) != 0) die(path);
    const std::uint64_t offsets[] = {0, sparse_sizes[k] / 2, sparse_sizes[k] - (1 << 20)};
    for (const std::uint64_t off : offsets) {
      if (::pwrite(fd, content.data(), 1 << 20, static_cast<off_t>(off)) != (1 << 20)) die(path);
    }
    ::close(fd);
  }

  // Two files whose allocated size passes the large-file threshold, reserved
  // without writing (fast); skipped where the file system cannot reserve.
  int large_files = 0;
  for (int k = 0; k < 2; ++k) {
    const std::string path =
        dirs[1 + rng.below(ndirs - 1)].path + "/large_" + std::to_string(k) + ".bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) die(path);
    const off_t len = static_cast<off_t>((600 + 100 * k) * (1ull << 20));
    if (::posix_fallocate(fd, 0, len) == 0) ++large_files;
    ::close(fd);
  }

  // Hard links to existing files, in other folders: counted once by a scan.
  const std::uint64_t hard_links = std::min<std::uint64_t>(2000, nfiles / 100);
  std::uint64_t made_hard = 0;
  for (std::uint64_t k = 0; k < hard_links; ++k) {
    const Dir& from = dirs[rng.below(ndirs)];
    const Dir& to = dirs[rng.below(ndirs)];
    if (from.nfiles == 0) continue;
    const std::string target = from.path + "/" + file_spec(from, rng.below(from.nfiles)).name;
    const std::string link = to.path + "/hl_" + std::to_string(k);
    if (::link(target.c_str(), link.c_str()) != 0) die(link);
    ++made_hard;
  }

  // Symbolic links: to files, to folders, to an ancestor (a loop for anyone
  // who follows links) and dangling ones. A scan must not follow them. The
  // targets are relative, so the tree means the same wherever it lies.
  const auto relative_from = [&](const Dir& at, const std::string& path) {
    std::string up;
    for (int i = 0; i < at.depth; ++i) up += "../";
    std::string rel = path.substr(root.size());
    if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    return rel.empty() ? (up.empty() ? std::string(".") : up) : up + rel;
  };
  const std::uint64_t symlinks = std::min<std::uint64_t>(2000, nfiles / 100);
  for (std::uint64_t k = 0; k < symlinks; ++k) {
    const Dir& at = dirs[rng.below(ndirs)];
    std::string target;
    switch (k % 4) {
      case 0: {
        const Dir& other = dirs[rng.below(ndirs)];
        target = relative_from(
            at, other.nfiles ? other.path + "/" + file_spec(other, 0).name : other.path);
        break;
      }
      case 1:
        target = relative_from(at, dirs[rng.below(ndirs)].path);
        break;
      case 2:
        target = "..";
        break;
      default:
        target = "no-such-target-" + std::to_string(k);
    }
    const std::string link = at.path + "/sl_" + std::to_string(k);
    if (::symlink(target.c_str(), link.c_str()) != 0) die(link);
  }

  int max_depth = 0;
  for (const Dir& d : dirs) max_depth = std::max(max_depth, d.depth);
  nlohmann::ordered_json desc = {
      {"generator", "brenvik bench/gen_tree"},
      {"seed", seed},
      {"dirs", ndirs},
      {"files", nfiles},
      {"sparse_files", 5},
      {"large_files", large_files},
      {"hard_links", made_hard},
      {"symlinks", symlinks},
      {"max_depth", max_depth},
  };
  std::string desc_path = root;
  while (desc_path.size() > 1 && desc_path.back() == '/') desc_path.pop_back();
  desc_path += ".tessaly-dataset.json";
  std::ofstream(desc_path) << desc.dump(2) << '\n';
  std::printf("%s\n", desc.dump().c_str());
  return 0;
}
