/*
 * Builds a size-sorted tree of a folder down to a given depth from recorded scan data, and writes
 * such trees and whole scan results as JSON. assemble_shallow looks the path up, decides whether
 * its spelling matches the recorded key and calls assemble, which recurses into subfolders with
 * one level less each time. Folder sizes are read from totals recorded beforehand, not summed
 * here, so a folder at the depth limit still shows its full total. A folder with more than
 * kMaxChildren entries keeps the largest ones and folds the rest into one closing node. The JSON
 * writers append to the caller's string and leave its earlier contents in place.
 */
#include "cache/result_tree.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/path_text.hpp"

namespace cache {

namespace {

// Adds a slash only where one is missing: "/" and "a" give "/a", "/a" and "b" give "/a/b". An
// empty path counts as the root.
std::string child_path(std::string_view path, std::string_view name) {
  std::string p;
  p.reserve(path.size() + name.size() + 1);
  p.append(path);
  if (p.empty() || p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

TreeNode leaf(const ScanData::Child& c, std::string path) {
  return TreeNode{platform::display_text(c.name), std::move(path), c.size, false, {}};
}

bool by_size_desc(const TreeNode& a, const TreeNode& b) {
  return a.size > b.size;
}

using FolderId = ScanData::FolderId;

// The node of folder `f` at `path`. `exact`: `path` spells the folder's key
// text, so the folders below are found by their records; totals belong to
// exact key texts only, so below a path spelled otherwise they are 0.
TreeNode assemble(std::string_view path, FolderId f, bool exact, const ScanData& data,
                  std::uint32_t depth);

// A folder without a recorded total counts as 0, the same as one reached through another spelling.
std::uint64_t folder_size(FolderId f, bool exact, const ScanData& data) {
  if (!exact) return 0;
  return data.dir_size(f).value_or(0);
}

TreeNode assemble(std::string_view path, FolderId f, bool exact, const ScanData& data,
                  std::uint32_t depth) {
  TreeNode node;
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path ending in "/" has nothing after its last slash, so "/" is shown as the whole path and
  // not as an empty name.
  node.name = platform::display_text(name.empty() ? path : name);
  node.path = std::string(path);
  node.size = folder_size(f, exact, data);
  node.is_dir = true;
  if (depth == 0) return node;
  const std::size_t count = data.entry_count(f);
  if (count == 0) return node;

  if (count <= kMaxChildren) {
    node.children.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const auto c = data.child(f, i);
      if (c.is_dir) {
        node.children.push_back(
            assemble(child_path(path, c.name), c.folder, exact, data, depth - 1));
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      const auto c = data.child(f, i);
      if (!c.is_dir) node.children.push_back(leaf(c, child_path(path, c.name)));
    }
    // Sorting mixes folders and files by size alone; entries of equal size have no fixed order.
    std::sort(node.children.begin(), node.children.end(), by_size_desc);
    return node;
  }

  // More than 200: only the 200 largest of each kind can be kept. Find them
  // with small heaps in one pass (no list as long as the folder), total the
  // rest, and build only the children that are kept.
  struct Ranked {
    std::uint64_t size;
    std::size_t index;
  };
  const auto desc = [](const Ranked& a, const Ranked& b) { return a.size > b.size; };
  struct Top {
    std::vector<Ranked> kept;  // a heap whose front is the smallest kept
    std::uint64_t total = 0;
    std::size_t count = 0;
  };
  // Every entry is counted in total and count, kept or not, since the folded node is worked out
  // from them. With room for two, sizes 5, 9 and 7 first keep 5 and 9; then 7 beats the front, 5,
  // and replaces it, while total reaches 21. An entry equal to the front is not taken.
  const auto offer = [&](Top& t, Ranked r) {
    t.total += r.size;
    ++t.count;
    if (t.kept.size() < kMaxChildren) {
      t.kept.push_back(r);
      std::push_heap(t.kept.begin(), t.kept.end(), desc);
    } else if (r.size > t.kept.front().size) {
      std::pop_heap(t.kept.begin(), t.kept.end(), desc);
      t.kept.back() = r;
      std::push_heap(t.kept.begin(), t.kept.end(), desc);
    }
  };
  // Each kind needs a full heap of its own, because all the places may go to folders or all to
  // files.
  Top dirs, files;
  dirs.kept.reserve(kMaxChildren);
  files.kept.reserve(kMaxChildren);
  for (std::size_t i = 0; i < count; ++i) {
    const auto c = data.child(f, i);
    if (c.is_dir) {
      offer(dirs, {folder_size(c.folder, exact, data), i});
    } else {
      offer(files, {c.size, i});
    }
  }
  std::sort(dirs.kept.begin(), dirs.kept.end(), desc);
  std::sort(files.kept.begin(), files.kept.end(), desc);
  std::size_t i = 0, j = 0;
  std::uint64_t taken_size = 0;
  node.children.reserve(kMaxChildren + 1);
  // Merges the two sorted lists, largest first, with the folder ahead on equal sizes. Only a
  // folder taken here is assembled, so the subtrees of folded folders are never built.
  while (node.children.size() < kMaxChildren && (i < dirs.kept.size() || j < files.kept.size())) {
    const bool take_dir =
        j >= files.kept.size() || (i < dirs.kept.size() && dirs.kept[i].size >= files.kept[j].size);
    if (take_dir) {
      taken_size += dirs.kept[i].size;
      const auto c = data.child(f, dirs.kept[i].index);
      node.children.push_back(assemble(child_path(path, c.name), c.folder, exact, data, depth - 1));
      ++i;
    } else {
      taken_size += files.kept[j].size;
      const auto c = data.child(f, files.kept[j].index);
      node.children.push_back(leaf(c, child_path(path, c.name)));
      ++j;
    }
  }
  // With 150 folders and 100 files, 200 children are kept and 50 folded. Their node comes last
  // whatever its size, has no path, and holds the total of all entries less the sizes taken.
  const std::size_t folded = dirs.count + files.count - node.children.size();
  if (folded > 0) {
    node.children.push_back(TreeNode{fmt::format("({} other items)", folded),
                                     std::string(),
                                     dirs.total + files.total - taken_size,
                                     false,
                                     {}});
  }
  return node;
}

}  // namespace

TreeNode assemble_shallow(std::string_view path, const ScanData& data, std::uint32_t depth) {
  const FolderId f = data.find(path);
  // The path's own spelling decides whether totals are found (exact key
  // text); children joined to a path ending in "/" spell their keys exactly.
  bool exact = false;
  if (f != ScanData::kNoFolder) {
    const std::string key = data.key_text(f);
    // Joining the same name to both ignores one closing slash, so "/a/" matches the key "/a",
    // while "/a/./b" does not match "/a/b".
    exact = child_path(path, "x") == child_path(key, "x");
  }
  TreeNode node = assemble(path, f, exact, data, depth);
  const std::string key = f == ScanData::kNoFolder ? std::string() : data.key_text(f);
  // Replaces the size set by assemble with a stricter test: for "/a/" and the key "/a" the folders
  // below keep their totals, but this node gets 0.
  node.size = f != ScanData::kNoFolder && key == path ? data.dir_size(f).value_or(0) : 0;
  return node;
}

void append_json_string(std::string_view s, std::string& out) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    // The unsigned type matters: as negative chars, bytes from 0x80 up would fail the test below
    // and be escaped instead of copied through.
    const auto ch = static_cast<unsigned char>(s[k]);
    if (ch >= 0x20 && ch != '"' && ch != '\\') continue;
    // Plain text is copied in stretches; run marks where the uncopied part starts, and the append
    // after the loop adds the last stretch.
    out.append(s.substr(run, k - run));
    run = k + 1;
    switch (ch) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        static const char* hex = "0123456789abcdef";
        out.append("\\u00");
        out.push_back(hex[ch >> 4]);
        out.push_back(hex[ch & 15]);
      }
    }
  }
  out.append(s.substr(run));
  out.push_back('"');
}

namespace {
// Fills the buffer from its end, last digit first. The largest value has 20 digits, so 24 bytes
// are enough, and testing after the first digit makes 0 come out as "0".
void append_u64(std::uint64_t v, std::string& out) {
  char buf[24];
  char* e = buf + sizeof buf;
  char* p = e;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  out.append(p, e);
}
}  // namespace

// Recurses once per tree level, so the depth given to assemble_shallow bounds it. Files also get a
// "children" array, which is empty for the leaves built here.
void tree_node_to_json(const TreeNode& n, std::string& out) {
  out.append("{\"name\":");
  append_json_string(n.name, out);
  out.append(",\"path\":");
  append_json_string(n.path, out);
  out.append(",\"size\":");
  append_u64(n.size, out);
  out.append(n.is_dir ? ",\"is_dir\":true,\"children\":[" : ",\"is_dir\":false,\"children\":[");
  for (std::size_t i = 0; i < n.children.size(); ++i) {
    if (i) out.push_back(',');
    tree_node_to_json(n.children[i], out);
  }
  out.append("]}");
}

void scan_result_to_json(const ScanResult& r, std::string& out) {
  out.append("{\"tree\":");
  tree_node_to_json(r.tree, out);
  out.append(",\"large_files\":[");
  for (std::size_t i = 0; i < r.large_files.size(); ++i) {
    if (i) out.push_back(',');
    out.append("{\"name\":");
    append_json_string(r.large_files[i].name, out);
    out.append(",\"path\":");
    append_json_string(r.large_files[i].path, out);
    out.append(",\"size\":");
    append_u64(r.large_files[i].size, out);
    out.push_back('}');
  }
  out.append("],\"hidden_space\":");
  append_u64(r.hidden_space, out);
  out.push_back('}');
}

}  // namespace cache
