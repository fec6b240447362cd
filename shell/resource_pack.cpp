/*
 * Reads and writes the resource pack: a header of magic and entry count, an index of named offset
 * and size pairs, then the data. open() checks the header, reads only as much index as the file
 * can hold and swaps the new index and path in under the mutex. get() serves an entry from the
 * cache or reads it from disk into a zero-terminated buffer it keeps. build_resource_pack() writes
 * the same layout with all data placed right after the index.
 */
#include "shell/resource_pack.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {

// Reads little-endian values from an in-memory index; every read checks what is left.
class IndexReader {
 public:
  explicit IndexReader(const std::string& bytes) : bytes_(bytes) {}
  // Each read fails without moving the position when too few bytes are left, so a truncated index
  // stops the parse rather than reading past the buffer.
  bool u8(uint8_t& v) {
    if (left() < 1) return false;
    v = static_cast<uint8_t>(bytes_[pos_++]);
    return true;
  }
  bool u32(uint32_t& v) {
    if (left() < 4) return false;
    v = 0;
    // Byte i is shifted by 8*i: the bytes 4B 41 50 52 give 0x5250414B.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool text(size_t n, std::string& v) {
    if (left() < n) return false;
    v.assign(bytes_, pos_, n);
    pos_ += n;
    return true;
  }

 private:
  size_t left() const { return bytes_.size() - pos_; }
  const std::string& bytes_;
  size_t pos_ = 0;
};

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Size of the file, or -1 when it can't be read.
long long file_length(std::ifstream& in) {
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  in.seekg(0, std::ios::beg);
  return end < 0 ? -1 : static_cast<long long>(end);
}

// One entry with an empty name takes nine bytes (length byte, offset, size); a 255-byte name gives
// the largest, 264.
constexpr size_t kSmallestEntry = 1 + 4 + 4;  // empty name, offset, size
constexpr size_t kLargestEntry = kSmallestEntry + 255;

}  // namespace

ResourcePack& ResourcePack::instance() {
  // Deliberately leaked, so code running in other static destructors can still use the pack.
  static ResourcePack* pack = new ResourcePack();  // outlives every static destructor
  return *pack;
}

bool ResourcePack::open(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const long long length = file_length(in);
  std::string header(8, '\0');
  // Files shorter than the eight-byte header, or whose header can't be read, are refused before
  // anything else.
  if (length < 8 || !in.read(header.data(), 8)) return false;
  IndexReader h(header);
  uint32_t magic = 0, count = 0;
  h.u32(magic);
  h.u32(count);
  if (magic != kResourcePackMagic) return false;
  // Every entry takes at least nine bytes: a count the file can't hold is corrupt. Only the
  // bytes the index can occupy are read, never what the count alone would claim.
  const uint64_t rest = static_cast<uint64_t>(length) - 8;
  // Example: a 100-byte file leaves 92 bytes after the header, room for at most 92 / 9 = 10
  // entries, so a count of 11 or more is refused.
  if (count > rest / kSmallestEntry) return false;
  // Reads the smaller of what is left and what `count` entries could take at most. For 3 entries
  // in that file it reads min(92, 3 * 264) = 92 bytes.
  std::string bytes(static_cast<size_t>(std::min<uint64_t>(rest, uint64_t{count} * kLargestEntry)), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;

  IndexReader r(bytes);
  std::map<std::string, Entry> index;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t len = 0;
    std::string name;
    Entry e;
    // Any entry cut off by the end of the read bytes fails the whole open, leaving the previous
    // index in place.
    if (!r.u8(len) || !r.text(len, name) || !r.u32(e.offset) || !r.u32(e.size)) return false;
    index[name] = e;  // a later entry of the same name wins
  }
  // The new index is built outside the lock, so a failed open never changes the index or path that
  // get() uses.
  std::lock_guard lock(mutex_);
  index_ = std::move(index);
  path_ = path;
  return true;
}

const uint8_t* ResourcePack::get(const std::string& name, size_t& size) {
  std::lock_guard lock(mutex_);
  if (auto c = cache_.find(name); c != cache_.end()) {
    // Cached buffers hold one extra zero byte, so the reported size is one less than the buffer's.
    size = c->second.size() - 1;
    return c->second.data();
  }
  auto it = index_.find(name);
  if (it == index_.end()) return nullptr;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return nullptr;
  const Entry e = it->second;
  const long long length = file_length(in);
  // The sum is taken in long long, so an offset and size near the 32-bit limit can't wrap around
  // and pass the check.
  if (length < 0 || static_cast<long long>(e.offset) + e.size > length) return nullptr;
  // The extra zeroed byte makes the data usable as a zero-terminated string.
  std::vector<uint8_t> buffer(static_cast<size_t>(e.size) + 1, 0);
  in.seekg(e.offset);
  if (!in.read(reinterpret_cast<char*>(buffer.data()), e.size)) return nullptr;
  size = e.size;
  // The returned pointer stays valid afterwards: map nodes never move and the cached vector is
  // never changed.
  return cache_.emplace(name, std::move(buffer)).first->second.data();
}

std::map<std::string, ResourcePack::Entry> ResourcePack::index() const {
  std::lock_guard lock(mutex_);
  return index_;
}

// Returns "" on success; on failure it prints the notice on standard error and returns the same
// text.
std::string open_resource_pack(ResourcePack& pack, const std::string& path) {
  if (pack.open(path)) return "";
  const std::string notice = path + " could not be read: no icons, and the built-in font.";
  std::fprintf(stderr, "[Vexalon] %s\n", notice.c_str());
  return notice;
}

bool build_resource_pack(const std::vector<std::pair<std::string, std::string>>& entries, std::string& out) {
  uint64_t index_size = 8;
  uint64_t data_size = 0;
  for (const auto& [name, data] : entries) {
    if (name.size() > 255) return false;
    // Each index entry is nine bytes plus its name, on top of the eight-byte header counted in the
    // starting value.
    index_size += kSmallestEntry + name.size();
    data_size += data.size();
  }
  // The whole pack must fit 32-bit offsets, so that every offset and size cast below is exact.
  if (index_size + data_size > UINT32_MAX) return false;
  std::string pack;
  pack.reserve(static_cast<size_t>(index_size + data_size));
  put_u32(pack, kResourcePackMagic);
  put_u32(pack, static_cast<uint32_t>(entries.size()));
  // Data starts right after the index. Example: entries ("a", "xyz") and ("bb", "") give
  // index_size 8 + 10 + 11 = 29, so the offsets are 29 and 32.
  uint64_t offset = index_size;
  for (const auto& [name, data] : entries) {
    pack.push_back(static_cast<char>(name.size()));
    pack += name;
    put_u32(pack, static_cast<uint32_t>(offset));
    put_u32(pack, static_cast<uint32_t>(data.size()));
    offset += data.size();
  }
  // Data is appended in the same order as the index, which keeps the offsets computed above
  // correct.
  for (const auto& entry : entries) pack += entry.second;
  out = std::move(pack);
  return true;
}
