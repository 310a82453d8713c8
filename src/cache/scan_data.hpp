// The complete result of one finished scan. An engine builds it once; after
// it is shared (through scan_cache and the scan's caller) it is never written
// again, so any number of threads may read it without a lock.
//
// Layout, built for scans of millions of entries: every name is stored once,
// end to end in large blocks; an entry is 8 bytes (its size in blocks, or for a
// folder the folder's index, and its name's place); a folder is one record holding
// its entries, its parent and its name, never its full path. Paths are
// looked up component by component from the root (so /a/b, /a/b/, /a//b and
// /a/./b find the same folder) through one table of folder hashes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cache {

// Files, bundles and volume leaves of at least this many bytes are "large".
inline constexpr std::uint64_t kLargeFileThreshold = 524'288'000;

// One entry as an engine hands it over.
struct ChildEntry {
  std::string name;        // path text of the entry's name (platform::path_text)
  std::uint64_t size = 0;  // allocated bytes; 0 for folders and repeated hard links
  bool is_dir = false;     // a folder the walk descends into
};

// An entry as an engine hands it over without owning its name.
struct EntryView {
  std::string_view name;  // path text
  std::uint64_t size = 0;
  bool is_dir = false;
};

// A folder's entries with their names packed end to end: one allocation for
// all the names instead of one per name, which is what a walk of millions of
// entries spends its allocator on.
class Listing {
 public:
  void reserve(std::size_t entries, std::size_t name_bytes) {
    items_.reserve(entries);
    names_.reserve(name_bytes);
  }
  void add(std::string_view name, std::uint64_t size, bool is_dir);
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  EntryView operator[](std::size_t i) const {
    const Item& it = items_[i];
    return {std::string_view(names_).substr(it.name, it.len), it.size, it.is_dir};
  }

 private:
  struct Item {
    std::uint64_t size;
    std::uint32_t name;
    std::uint16_t len;
    bool is_dir;
  };
  std::string names_;
  std::vector<Item> items_;
};

// Where a result keeps its names: blocks written end to end, each by one
// writer. Several threads may write at once, each through a NameWriter of
// its own, so that a walk's threads store the names they read rather than
// one thread copying them all.
class NameStore {
 public:
  static constexpr std::size_t kBlockBits = 20;  // 1 MiB blocks
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;
  // A name's place has 31 bits (one is the folder mark): 2 GiB of names.
  static constexpr std::size_t kMaxBlocks = std::size_t{1} << (31 - kBlockBits);

  // A fresh block and its number; throws std::length_error when the store is full.
  std::pair<char*, std::uint32_t> new_block();
  std::string_view at(std::uint32_t ref) const {
    const char* p = blocks_[ref >> kBlockBits].get() + (ref & (kBlockSize - 1));
    std::size_t len = static_cast<unsigned char>(*p++);
    if (len & 0x80) len = (len & 0x7f) << 8 | static_cast<unsigned char>(*p++);
    return {p, len};
  }
  std::size_t block_count() const {
    return std::min<std::size_t>(count_.load(std::memory_order_relaxed), kMaxBlocks);
  }

 private:
  std::atomic<std::uint32_t> count_{0};
  std::unique_ptr<char[]> blocks_[kMaxBlocks];
};

// Stores names in a NameStore; one per writing thread. A name's place is
// good for reading once it has reached the reading thread (through a queue
// or a join, which orders the write before the read).
class NameWriter {
 public:
  explicit NameWriter(NameStore& store) : store_(&store) {}
  // Longer names are cut to their first 0x7fff bytes (a name is at most 255
  // bytes, its path text a few times that).
  std::uint32_t add(std::string_view name);

 private:
  NameStore* store_ = nullptr;
  char* block_ = nullptr;
  std::uint32_t index_ = 0;
  std::size_t used_ = NameStore::kBlockSize;
};

struct LargeFile {
  std::string name;  // display text
  std::string path;  // path text
  std::uint64_t size = 0;
};

class ScanData {
 public:
  using FolderId = std::uint32_t;
  static constexpr FolderId kNoFolder = ~FolderId{0};

  // One stored entry as readers see it. `folder` is the folder an is_dir
  // entry names (kNoFolder for the rest); `size` is 0 for folders.
  struct Child {
    std::string_view name;
    std::uint64_t size;
    bool is_dir;
    FolderId folder;
  };

  // `root_key`: the root's key (path text), which every other key extends.
  explicit ScanData(std::string root_key = {});
  ~ScanData();
  ScanData(ScanData&&) noexcept;
  ScanData& operator=(ScanData&&) noexcept;
  ScanData(const ScanData&) = delete;
  ScanData& operator=(const ScanData&) = delete;

  std::vector<LargeFile> large_files;  // largest first
  std::string root;                    // exactly as the engine was given it (raw bytes)
  std::uint64_t files_found = 0;
  std::uint64_t dirs_found = 0;
  std::uint64_t total_size = 0;
  std::uint64_t compute_dir_sizes_ms = 0;

  // ---- building (before the data is shared) ----
  // Appends entries to the list of `folder` (a key under the root, compared
  // as a path), in their order. Paths outside the root are ignored.
  void append(std::string_view folder, const std::vector<ChildEntry>& entries);
  // The folder whose key is `path`, added when new (kNoFolder outside the
  // root); with it, a walk appends to a folder it already knows without
  // looking its path up again.
  FolderId folder_for(std::string_view path) { return find_or_add(path); }
  // An entry whose name was stored through a writer of this data's names.
  struct StoredEntry {
    std::uint64_t size;
    std::uint32_t name;
    bool is_dir;
  };
  NameWriter name_writer() { return NameWriter(*names_); }
  std::string_view stored_name(std::uint32_t ref) const { return name_at(ref); }
  void append_stored(FolderId f, std::span<const StoredEntry> entries, std::vector<FolderId>* dirs);
  // An entry of a walk that numbers its folders itself: a folder entry names
  // its folder's id, given out by the walk (ids from 1 up, the root is 0),
  // and carries the folder's hash (folder_hash of its parent's and its name),
  // so that a folder is added without looking it up, in any order of its
  // parent's and its own entries.
  struct WalkedEntry {
    std::uint64_t value;  // a file's size; a folder's hash
    std::uint32_t name;   // stored through a writer of this data's names
    FolderId folder;      // kNoFolder for a file
  };
  static std::uint64_t root_hash();
  static std::uint64_t folder_hash(std::uint64_t parent_hash, std::string_view name);
  // Appends to folder f (added when new); a folder entry adds its folder.
  // The walk's ids must be the only folders added until it ends. The
  // files' sizes go into the folder's total as they come.
  void append_walked(FolderId f, std::span<const WalkedEntry> entries);
  // add_deep for a folder known by its id.
  void add_deep_at(FolderId f, std::uint64_t bytes);
  // What compute_dir_sizes records, for data whose entries and deep bytes
  // all came through append_walked and add_deep_at: since a folder's id is
  // above its parent's, one pass over the folders from the last adds each
  // to its parent, without walking the tree.
  void size_walked_folders();
  // A new subfolder of `parent` named by the stored name `name`, for a caller
  // that knows it is not there yet (each folder is added once, by one path of
  // the caller's): no lookup.
  FolderId add_folder_stored(FolderId parent, std::uint32_t name);
  // append_stored for a caller that has the entries' folders already
  // (add_folder_stored): the k-th is_dir entry names folders[k].
  void append_listed(FolderId f, std::span<const StoredEntry> entries,
                     std::span<const FolderId> folders);
  void append_one(std::string_view folder, const ChildEntry& entry);
  // Adds bytes found below the depth limit to the folder `path`.
  void add_deep(std::string_view path, std::uint64_t bytes);
  // Records the total of a folder (its exact key text); compute_dir_sizes
  // records them all.
  void set_dir_size(std::string_view path, std::uint64_t size);

  // ---- reading ----
  const std::string& root_key() const { return root_key_; }
  // The folder at `path`, compared as paths; kNoFolder when none is known.
  FolderId find(std::string_view path) const;
  // The entries of a folder, in walk order (none for kNoFolder).
  std::size_t entry_count(FolderId f) const;
  Child child(FolderId f, std::size_t i) const;
  // child() without the name, which spares a read of the names for a caller
  // that only adds sizes up.
  Child child_unnamed(FolderId f, std::size_t i) const;
  // Whether `path` has recorded entries (a key of the folder-entries map).
  bool has_entries(std::string_view path) const { return entry_count(find(path)) > 0; }
  // Bytes below the depth limit credited to `path`; nullopt when none.
  std::optional<std::uint64_t> deep_size(std::string_view path) const;
  std::uint64_t deep_size(FolderId f) const;
  // The recorded total of the folder whose key is exactly `text`.
  std::optional<std::uint64_t> dir_size(std::string_view text) const;
  std::optional<std::uint64_t> dir_size(FolderId f) const;
  // The key text of a folder: the root's key joined with the names below it.
  std::string key_text(FolderId f) const;

  std::size_t folder_count() const { return folders_.size(); }
  std::size_t dir_size_count() const;
  std::size_t listed_folder_count() const;  // folders with entries
  std::size_t entry_total() const;          // entries of all folders
  // Every recorded total with its key, in no fixed order.
  std::vector<std::pair<std::string, std::uint64_t>> dir_sizes_list() const;

  // For the folder sizing, which writes each folder's total exactly once
  // (from several threads, each folder by one).
  void store_dir_size(FolderId f, std::uint64_t size);

  // Bytes held by the layout itself, for the benchmark's account.
  struct Footprint {
    std::size_t names = 0, entries = 0, folders = 0, table = 0;
  };
  Footprint footprint() const;

 private:
  // 8 bytes. value: a folder's index; a file's size in 512-byte blocks (what
  // the file systems allocate), or with kBigBit the place of its exact size
  // in big_sizes_ when it is no such multiple or too large.
  struct Entry {
    std::uint32_t value;
    std::uint32_t name;  // the name's place; top bit: is_dir
  };
  struct Folder {
    Entry* entries = nullptr;  // in entry_blocks_ or a span of its own
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
    std::uint64_t hash = 0;
    std::uint64_t size = 0;
    std::uint64_t deep = 0;
    FolderId parent = kNoFolder;
    std::uint32_t name = 0;  // the folder's own name (none for the root)
    bool sized = false;
  };

  template <class At>
  void append_entries(FolderId f, std::size_t n, At at);
  std::uint32_t add_name(std::string_view name) { return own_names_.add(name); }
  std::uint32_t file_value(std::uint64_t size);
  // What file_value stored, as bytes.
  std::uint64_t file_size(const Entry& e) const;
  // The folder `name` below `parent`, added when new with the stored name
  // `ref` (or a copy of `name` when kNoRef).
  static constexpr std::uint32_t kNoRef = ~std::uint32_t{0};
  FolderId folder_entry(FolderId parent, std::string_view name, std::uint32_t ref);
  // Room for `more` entries after a folder's present ones.
  void make_room(Folder& f, std::size_t more);
  Entry* take_entries(std::size_t n);
  Folder& numbered(FolderId f);
  std::string_view name_at(std::uint32_t ref) const;
  FolderId find_or_add(std::string_view path);
  FolderId child_of(FolderId parent, std::string_view name, std::uint64_t hash) const;
  FolderId add_child(FolderId parent, std::string_view name, std::uint64_t hash,
                     std::uint32_t ref = kNoRef);
  bool root_prefix(std::string_view path, std::size_t& rest) const;
  void insert_slot(FolderId f);

  std::string root_key_;
  std::vector<std::string> root_components_;
  bool root_rooted_ = false;
  std::unique_ptr<NameStore> names_ = std::make_unique<NameStore>();
  NameWriter own_names_{*names_};  // the building thread's
  // Entries live in blocks, a folder's side by side: one allocation per
  // block rather than one per folder, so that the walk's short-lived
  // allocations cannot leave holes between them.
  std::vector<std::unique_ptr<Entry[]>> entry_blocks_;
  std::size_t entry_block_used_ = 0;
  std::vector<std::unique_ptr<Entry[]>> entry_spans_;  // large folders' own
  std::size_t entry_capacity_ = 0;                     // every block and span
  std::deque<Folder> folders_;
  std::vector<std::uint64_t> big_sizes_;
  std::vector<FolderId> slots_;  // open addressing by folder hash; kNoFolder is empty
};

}  // namespace cache
