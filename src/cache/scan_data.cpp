/*
 * Builds the folder tree of a scan in compact arrays and answers lookups in it. A path is cut into
 * components, each step mixes the component's name into the parent's hash, and a probe of slots_
 * by that hash yields the folder's id. Entries arrive by path, by stored name or by ids the walk
 * gave out itself; each way first makes room in the folder and then writes 8-byte entries. Folder
 * totals come last, either from size_walked_folders or through store_dir_size. Nothing here locks,
 * so one thread adds folders and entries; only the names may be written by several, each with its
 * own NameWriter.
 */
#include "cache/scan_data.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <tuple>

#include "platform/path_text.hpp"

namespace cache {

namespace {

// The two marks share a bit but live in different fields: kDirBit in Entry::name, kBigBit in
// Entry::value.
constexpr std::uint32_t kDirBit = 0x8000'0000u;
constexpr std::uint32_t kBigBit = 0x8000'0000u;
constexpr std::uint64_t kBlock = 512;
constexpr std::size_t kMaxName = 0x7fff;
constexpr std::size_t kEntryBlock = 131'072;  // entries per block: 1 MiB
// A folder needing more room than this gets a span of its own.
constexpr std::size_t kOwnSpanAbove = kEntryBlock / 8;
constexpr std::uint64_t kRootHash = 0x243F'6A88'85A3'08D3ULL;

// Rotating the parent's hash makes the order of names count, so a/b and b/a differ. Equal hashes
// are still possible, which is why child_of also compares parent and name. std::hash is only
// stable within one run, so these values must not be saved.
std::uint64_t mix(std::uint64_t parent, std::string_view name) {
  const std::uint64_t h = std::hash<std::string_view>()(name);
  return ((parent << 5 | parent >> 59) ^ h) * 0x9E37'79B9'7F4A'7C15ULL;
}

// Components of a path: no empty and no "." components.
template <typename F>
void for_each_component(std::string_view p, F&& f) {
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    // After the last slash find gives npos, which min turns into the end of the text.
    const std::size_t j = std::min(p.find('/', i), p.size());
    const std::string_view c = p.substr(i, j - i);
    if (!c.empty() && c != ".") f(c);
    i = j;
  }
}

// The mask keeps only low bits, so higher bits are folded in first. It must be the table size less
// one, with the size a power of two.
std::size_t table_index(std::uint64_t hash, std::size_t mask) {
  return static_cast<std::size_t>(hash ^ (hash >> 29)) & mask;
}

}  // namespace

ScanData::ScanData(std::string root_key) : root_key_(std::move(root_key)) {
  root_rooted_ = !root_key_.empty() && root_key_[0] == '/';
  for_each_component(root_key_, [&](std::string_view c) { root_components_.emplace_back(c); });
  Folder top;
  // A fixed start value makes the hashes depend only on the names below the root, not on the
  // root's own path.
  top.hash = kRootHash;
  folders_.push_back(std::move(top));
  slots_.assign(16, kNoFolder);  // the root is found without the table
}

ScanData::~ScanData() = default;
// The defaulted moves keep own_names_ valid, because it points at the NameStore on the heap, whose
// address does not change when names_ moves. The entry pointers in the folders hold for the same
// reason.
ScanData::ScanData(ScanData&&) noexcept = default;
ScanData& ScanData::operator=(ScanData&&) noexcept = default;

std::pair<char*, std::uint32_t> NameStore::new_block() {
  // Each caller draws a different number, so threads fill different places of blocks_ without a
  // lock. The counter keeps rising after the store is full, and block_count caps it.
  const std::uint32_t i = count_.fetch_add(1, std::memory_order_relaxed);
  if (i >= kMaxBlocks) {
    throw std::length_error("the scan holds more names than one result can keep");
  }
  blocks_[i] = std::make_unique_for_overwrite<char[]>(kBlockSize);
  return {blocks_[i].get(), i};
}

std::uint32_t NameWriter::add(std::string_view name) {
  if (name.size() > kMaxName) name = name.substr(0, kMaxName);
  const std::size_t need = name.size() + (name.size() < 0x80 ? 1 : 2);
  // A name is not split over two blocks; the rest of the old block stays unused. used_ starts at
  // the block size, so the first add comes through here and fetches a block.
  if (used_ + need > NameStore::kBlockSize) {
    std::tie(block_, index_) = store_->new_block();
    used_ = 0;
  }
  char* at = block_ + used_;
  // The block number sits above the 20 offset bits: block 3, offset 5 gives 3 * 1048576 + 5 =
  // 3145733. Block numbers stay below 2048, which leaves the top bit free for kDirBit.
  const auto ref = static_cast<std::uint32_t>(index_ << NameStore::kBlockBits | used_);
  // Lengths up to 127 take one byte. Longer ones take two, high part first, with the top bit as
  // the mark: 300 is stored as 0x81 0x2c.
  if (name.size() < 0x80) {
    *at++ = static_cast<char>(name.size());
  } else {
    *at++ = static_cast<char>(0x80 | name.size() >> 8);
    *at++ = static_cast<char>(name.size() & 0xff);
  }
  std::memcpy(at, name.data(), name.size());
  used_ += need;
  return ref;
}

// The returned entries are uninitialised; a folder's count covers only those already written. As
// requests above 16384 entries get their own span, moving on to a new block wastes fewer than
// 16384 entries of the old one.
ScanData::Entry* ScanData::take_entries(std::size_t n) {
  if (n > kOwnSpanAbove) {
    entry_spans_.push_back(std::make_unique_for_overwrite<Entry[]>(n));
    entry_capacity_ += n;
    return entry_spans_.back().get();
  }
  if (entry_blocks_.empty() || entry_block_used_ + n > kEntryBlock) {
    entry_blocks_.push_back(std::make_unique_for_overwrite<Entry[]>(kEntryBlock));
    entry_capacity_ += kEntryBlock;
    entry_block_used_ = 0;
  }
  Entry* at = entry_blocks_.back().get() + entry_block_used_;
  entry_block_used_ += n;
  return at;
}

// The first request gets exactly what it needs. Later ones at least double: a full folder of 10
// that needs one more moves to room for 20. The move replaces f.entries, so an Entry pointer taken
// before the call may be stale after it.
void ScanData::make_room(Folder& f, std::size_t more) {
  const std::size_t need = f.count + more;
  if (need <= f.capacity) return;
  if (need > UINT32_MAX)
    throw std::length_error("a folder holds more entries than a result can keep");
  // A folder that grows (one read in parts, bundles added later) doubles, so
  // that what it leaves behind stays within its own size.
  const std::size_t cap =
      f.capacity == 0
          ? need
          : std::min<std::size_t>(std::max(need, std::size_t{f.capacity} * 2), UINT32_MAX);
  Entry* fresh = take_entries(cap);
  if (f.count) std::memcpy(fresh, f.entries, f.count * sizeof(Entry));
  // take_entries chose by this same limit, so the capacity alone tells whether the old entries had
  // their own span. Room left behind in a shared block is not reused.
  if (f.capacity > kOwnSpanAbove) {
    // Its old span was its own: give it back.
    for (auto& span : entry_spans_) {
      if (span.get() == f.entries) {
        entry_capacity_ -= f.capacity;
        span.reset();
        break;
      }
    }
    std::erase(entry_spans_, nullptr);
  }
  f.entries = fresh;
  f.capacity = static_cast<std::uint32_t>(cap);
}

std::string_view ScanData::name_at(std::uint32_t ref) const {
  return names_->at(ref);
}

void ScanData::insert_slot(FolderId f) {
  // The table stays at most half full, so a probe always reaches an empty slot and ends. With 16
  // slots the ninth folder, root included, makes 18 > 16 and doubles the table to 32.
  if (folders_.size() * 2 > slots_.size()) {
    // A walk that numbers its folders can give out ids far ahead of those listed.
    std::size_t size = slots_.size() * 2;
    while (folders_.size() * 2 > size) size *= 2;
    std::vector<FolderId> grown(size, kNoFolder);
    const std::size_t mask = grown.size() - 1;
    // Going through the folders in order reads their hashes in memory order,
    // not at random. In the table is every folder with a parent but `f`; an
    // id a walk gave out and nobody listed yet has none, and is not.
    for (FolderId g = 1; g < folders_.size(); ++g) {
      // f is left out here because it is placed after the rebuild; otherwise it would stand in the
      // table twice.
      if (g == f || folders_[g].parent == kNoFolder) continue;
      std::size_t i = table_index(folders_[g].hash, mask);
      while (grown[i] != kNoFolder) i = (i + 1) & mask;
      grown[i] = g;
    }
    slots_.swap(grown);
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = table_index(folders_[f].hash, mask);
  while (slots_[i] != kNoFolder) i = (i + 1) & mask;
  slots_[i] = f;
}

ScanData::FolderId ScanData::child_of(FolderId parent, std::string_view name,
                                      std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  // Slots are not emptied again, so the first empty one proves the folder absent. The hash is
  // compared first, which spares reading the name for most other folders met on the way.
  for (std::size_t i = table_index(hash, mask); slots_[i] != kNoFolder; i = (i + 1) & mask) {
    const Folder& c = folders_[slots_[i]];
    if (c.hash == hash && c.parent == parent && slots_[i] != 0 && name_at(c.name) == name) {
      return slots_[i];
    }
  }
  return kNoFolder;
}

ScanData::FolderId ScanData::add_child(FolderId parent, std::string_view name, std::uint64_t hash,
                                       std::uint32_t ref) {
  Folder c;
  c.hash = hash;
  c.parent = parent;
  c.name = ref == kNoRef ? add_name(name) : ref;
  folders_.push_back(std::move(c));
  const auto id = static_cast<FolderId>(folders_.size() - 1);
  // The record must already have its hash and parent, since insert_slot and later probes read
  // them.
  insert_slot(id);
  return id;
}

// On success rest is the offset just behind the root's last component. With root /a/b and path
// /a//b/c it is 5, and the caller goes on with "/c". A rooted path does not match a relative root,
// nor the reverse.
bool ScanData::root_prefix(std::string_view path, std::size_t& rest) const {
  if ((!path.empty() && path[0] == '/') != root_rooted_) return false;
  std::size_t k = 0;
  bool ok = true;
  std::size_t offset = 0;
  for_each_component(path, [&](std::string_view c) {
    // Once the root's components are used up the rest is ignored, so offset stays at the root's
    // end.
    if (!ok || k >= root_components_.size()) return;
    if (c != root_components_[k]) ok = false;
    ++k;
    offset = static_cast<std::size_t>(c.data() + c.size() - path.data());
  });
  if (!ok || k < root_components_.size()) return false;
  rest = offset;
  return true;
}

ScanData::FolderId ScanData::find(std::string_view path) const {
  std::size_t rest = 0;
  if (!root_prefix(path, rest)) return kNoFolder;
  FolderId f = 0;
  std::uint64_t h = kRootHash;
  for_each_component(path.substr(rest), [&](std::string_view c) {
    // The callback cannot stop the loop, so after a miss the remaining components are skipped
    // here.
    if (f == kNoFolder) return;
    h = mix(h, c);
    f = child_of(f, c, h);
  });
  return f;
}

// Adds each missing folder on the way down, but writes no entry into the parent's list; such a
// folder can be found while its parent does not list it.
ScanData::FolderId ScanData::find_or_add(std::string_view path) {
  std::size_t rest = 0;
  if (!root_prefix(path, rest)) return kNoFolder;
  FolderId f = 0;
  for_each_component(path.substr(rest), [&](std::string_view c) {
    const std::uint64_t h = mix(folders_[f].hash, c);
    const FolderId g = child_of(f, c, h);
    f = g != kNoFolder ? g : add_child(f, c, h);
  });
  return f;
}

std::uint32_t ScanData::file_value(std::uint64_t size) {
  // 4096 bytes become 8 blocks. 1000 bytes are no multiple of 512 and go to big_sizes_, as do
  // sizes from 1 TiB up, where the block count would reach the mark bit.
  if (size % kBlock == 0 && size / kBlock < kBigBit)
    return static_cast<std::uint32_t>(size / kBlock);
  big_sizes_.push_back(size);
  return kBigBit | static_cast<std::uint32_t>(big_sizes_.size() - 1);
}

ScanData::FolderId ScanData::folder_entry(FolderId parent, std::string_view name,
                                          std::uint32_t ref) {
  const std::uint64_t h = mix(folders_[parent].hash, name);
  const FolderId c = child_of(parent, name, h);
  return c != kNoFolder ? c : add_child(parent, name, h, ref);
}

template <class At>
void ScanData::append_entries(FolderId f, std::size_t n, At at) {
  if (f == kNoFolder || n == 0) return;
  make_room(folders_[f], n);
  for (std::size_t i = 0; i < n; ++i) {
    const EntryView e = at(i);
    Entry out;
    if (e.is_dir) {
      const FolderId c = folder_entry(f, e.name, kNoRef);
      // The entry reuses the place of the folder's own name, so that the text is stored once. A
      // folder name appended twice gives two entries with the same id.
      out = {c, folders_[c].name | kDirBit};
    } else {
      out = {file_value(e.size), add_name(e.name)};
    }
    Folder& d = folders_[f];
    d.entries[d.count++] = out;
  }
}

void ScanData::append_stored(FolderId f, std::span<const StoredEntry> entries,
                             std::vector<FolderId>* dirs) {
  if (f == kNoFolder || entries.empty()) return;
  make_room(folders_[f], entries.size());
  for (const StoredEntry& e : entries) {
    Entry out;
    if (e.is_dir) {
      // A folder added before by its path keeps the name it has.
      const FolderId c = folder_entry(f, name_at(e.name), e.name);
      out = {c, folders_[c].name | kDirBit};
      // Ids are added behind what dirs already holds, in the order of the folder entries, ready to
      // be matched with them.
      if (dirs) dirs->push_back(c);
    } else {
      out = {file_value(e.size), e.name};
    }
    Folder& d = folders_[f];
    d.entries[d.count++] = out;
  }
}

std::uint64_t ScanData::root_hash() {
  return kRootHash;
}

std::uint64_t ScanData::folder_hash(std::uint64_t parent_hash, std::string_view name) {
  return mix(parent_hash, name);
}

ScanData::Folder& ScanData::numbered(FolderId f) {
  // Ids skipped by the resize get blank records whose parent is kNoFolder, the sign by which
  // insert_slot and size_walked_folders pass them over.
  if (f >= folders_.size()) folders_.resize(std::size_t{f} + 1);
  return folders_[f];
}

void ScanData::append_walked(FolderId f, std::span<const WalkedEntry> entries) {
  if (f == kNoFolder || entries.empty()) return;
  make_room(numbered(f), entries.size());
  for (const WalkedEntry& e : entries) {
    Entry out;
    if (e.folder != kNoFolder) {
      // The folder's own entries may have come first. Only hash, parent and name are set here, so
      // the count and size it has gathered stay.
      Folder& c = numbered(e.folder);
      c.hash = e.value;
      c.parent = f;
      c.name = e.name;
      insert_slot(e.folder);
      out = {e.folder, e.name | kDirBit};
    } else {
      out = {file_value(e.value), e.name};
      folders_[f].size += e.value;
    }
    Folder& d = folders_[f];
    d.entries[d.count++] = out;
  }
}

void ScanData::add_deep_at(FolderId f, std::uint64_t bytes) {
  if (f != kNoFolder && bytes) numbered(f).deep += bytes;
}

// Must run once, as a second pass would add the same bytes again. If folder 1 has 100 bytes of
// files and its subfolder 2 has 50 plus 10 deep, folder 2 ends at 60, folder 1 at 160, and the
// root receives 160.
void ScanData::size_walked_folders() {
  // A folder's files are in its total already (append_walked).
  for (std::size_t i = folders_.size(); i-- > 1;) {
    Folder& f = folders_[i];
    // An id the walk gave out but never listed (it stopped early) has no parent.
    if (f.parent == kNoFolder) continue;
    f.size += f.deep;
    f.sized = true;
    folders_[f.parent].size += f.size;
  }
  folders_[0].size += folders_[0].deep;
  folders_[0].sized = true;
}

ScanData::FolderId ScanData::add_folder_stored(FolderId parent, std::uint32_t name) {
  const std::string_view text = name_at(name);
  return add_child(parent, text, mix(folders_[parent].hash, text), name);
}

void ScanData::append_listed(FolderId f, std::span<const StoredEntry> entries,
                             std::span<const FolderId> folders) {
  if (f == kNoFolder || entries.empty()) return;
  make_room(folders_[f], entries.size());
  std::size_t k = 0;
  Folder& d = folders_[f];
  for (const StoredEntry& e : entries) {
    if (e.is_dir) {
      // folders must hold an id for each is_dir entry, in the same order; k advances only on
      // those.
      const FolderId c = folders[k++];
      d.entries[d.count++] = {c, folders_[c].name | kDirBit};
    } else {
      d.entries[d.count++] = {file_value(e.size), e.name};
    }
  }
}

void ScanData::append(std::string_view folder, const std::vector<ChildEntry>& entries) {
  // The folder is added even when entries is empty, because find_or_add runs before append_entries
  // looks at the count.
  append_entries(find_or_add(folder), entries.size(), [&](std::size_t i) {
    const ChildEntry& e = entries[i];
    return EntryView{e.name, e.size, e.is_dir};
  });
}

void Listing::add(std::string_view name, std::uint64_t size, bool is_dir) {
  // Names are at most 255 bytes, their path text a few times that; the
  // layout keeps no more than kMaxName of one anyway.
  if (name.size() > kMaxName) name = name.substr(0, kMaxName);
  // An item keeps an offset, not a view, since names_ may move as it grows. The cut above makes
  // the length fit 16 bits.
  items_.push_back({size, static_cast<std::uint32_t>(names_.size()),
                    static_cast<std::uint16_t>(name.size()), is_dir});
  names_.append(name);
}

void ScanData::append_one(std::string_view folder, const ChildEntry& entry) {
  append(folder, std::vector<ChildEntry>{entry});
}

void ScanData::add_deep(std::string_view path, std::uint64_t bytes) {
  // Returns before find_or_add, so zero bytes do not create a folder.
  if (bytes == 0) return;
  const FolderId f = find_or_add(path);
  if (f != kNoFolder) folders_[f].deep += bytes;
}

void ScanData::set_dir_size(std::string_view path, std::uint64_t size) {
  const FolderId f = find_or_add(path);
  if (f != kNoFolder) store_dir_size(f, size);
}

void ScanData::store_dir_size(FolderId f, std::uint64_t size) {
  folders_[f].size = size;
  // The flag tells a recorded total of 0 from no total at all.
  folders_[f].sized = true;
}

std::size_t ScanData::entry_count(FolderId f) const {
  return f == kNoFolder ? 0 : folders_[f].count;
}

std::uint64_t ScanData::file_size(const Entry& e) const {
  // The block count is widened before the multiplication, which would overflow 32 bits from 4 GiB
  // up.
  return e.value & kBigBit ? big_sizes_[e.value & ~kBigBit] : std::uint64_t{e.value} * kBlock;
}

// f must be a real folder and i below entry_count(f). The name is a view into the name blocks and
// lasts only as long as they do.
ScanData::Child ScanData::child(FolderId f, std::size_t i) const {
  const Entry& e = folders_[f].entries[i];
  if (e.name & kDirBit) return {name_at(e.name & ~kDirBit), 0, true, e.value};
  return {name_at(e.name), file_size(e), false, kNoFolder};
}

ScanData::Child ScanData::child_unnamed(FolderId f, std::size_t i) const {
  const Entry& e = folders_[f].entries[i];
  if (e.name & kDirBit) return {{}, 0, true, e.value};
  return {{}, file_size(e), false, kNoFolder};
}

std::optional<std::uint64_t> ScanData::deep_size(std::string_view path) const {
  const FolderId f = find(path);
  if (f == kNoFolder || folders_[f].deep == 0) return std::nullopt;
  return folders_[f].deep;
}

std::uint64_t ScanData::deep_size(FolderId f) const {
  return f == kNoFolder ? 0 : folders_[f].deep;
}

std::optional<std::uint64_t> ScanData::dir_size(FolderId f) const {
  if (f == kNoFolder || !folders_[f].sized) return std::nullopt;
  return folders_[f].size;
}

std::optional<std::uint64_t> ScanData::dir_size(std::string_view text) const {
  const FolderId f = find(text);
  // find accepts any spelling of a path, so the key is rebuilt and compared: with /a/b recorded,
  // /a//b finds the folder but gets no total.
  if (f == kNoFolder || !folders_[f].sized || key_text(f) != text) return std::nullopt;
  return folders_[f].size;
}

std::string ScanData::key_text(FolderId f) const {
  std::vector<std::string_view> names;
  // Climbs to the root, which collects the names last to first; the loop below joins them in
  // reverse.
  for (FolderId g = f; g != 0 && g != kNoFolder; g = folders_[g].parent) {
    names.push_back(name_at(folders_[g].name));
  }
  std::string out = root_key_;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    // A root key of "/" already ends in a slash, so its child becomes /a and not //a.
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(*it);
  }
  return out;
}

std::size_t ScanData::dir_size_count() const {
  return static_cast<std::size_t>(
      std::count_if(folders_.begin(), folders_.end(), [](const Folder& f) { return f.sized; }));
}

std::size_t ScanData::listed_folder_count() const {
  return static_cast<std::size_t>(
      std::count_if(folders_.begin(), folders_.end(), [](const Folder& f) { return f.count > 0; }));
}

std::size_t ScanData::entry_total() const {
  std::size_t n = 0;
  for (const Folder& f : folders_) n += f.count;
  return n;
}

std::vector<std::pair<std::string, std::uint64_t>> ScanData::dir_sizes_list() const {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (std::size_t i = 0; i < folders_.size(); ++i) {
    if (folders_[i].sized) out.emplace_back(key_text(static_cast<FolderId>(i)), folders_[i].size);
  }
  return out;
}

ScanData::Footprint ScanData::footprint() const {
  Footprint fp;
  fp.names = names_->block_count() * NameStore::kBlockSize;
  // Counts room taken, not entries in use, including what grown folders left behind in shared
  // blocks.
  fp.entries = entry_capacity_ * sizeof(Entry);
  fp.folders = folders_.size() * sizeof(Folder);
  fp.table = slots_.size() * sizeof(FolderId) + big_sizes_.capacity() * sizeof(std::uint64_t);
  return fp;
}

}  // namespace cache
