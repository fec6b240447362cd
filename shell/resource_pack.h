#pragma once
// "resources.dat": the UI font and the icons in one file beside the executable.
// Layout (little-endian, packed): magic "KAPR" (0x5250414B), entry count, then per entry a
// one-byte name length, the name, the data's absolute offset and its size; the data may lie
// anywhere after that, in any order.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

inline constexpr uint32_t kResourcePackMagic = 0x5250414B;

class ResourcePack {
 public:
  struct Entry {
    uint32_t offset = 0;
    uint32_t size = 0;
  };

  // The process's pack, created on first use and never destroyed.
  static ResourcePack& instance();

  // Reads the header and index. False when the file can't be opened, its magic is wrong or its
  // index doesn't fit in the file; the previous index and path are then kept.
  bool open(const std::string& path);

  // The bytes of entry `name` (read from disk on first use, then cached for the life of this
  // object), or null when there is no such entry or its data lies beyond the end of the file.
  // The buffer holds one extra zero byte after the `size` bytes.
  const uint8_t* get(const std::string& name, size_t& size);

  const std::string& path() const { return path_; }
  std::map<std::string, Entry> index() const;

 private:
  mutable std::mutex mutex_;
  std::string path_;
  std::map<std::string, Entry> index_;
  std::map<std::string, std::vector<uint8_t>> cache_;
};

// Start-up's open of the pack. When it can't be read the program runs without icons and with
// the GUI's built-in font: the file is named on standard error, and the returned sentence is
// for the About panel ("" when the pack opened).
std::string open_resource_pack(ResourcePack& pack, const std::string& path);

// The bytes of a pack holding these entries, in this order, data right after the index.
// False (and `out` untouched) when a name is longer than 255 bytes or the pack would not fit
// the 32-bit offsets.
bool build_resource_pack(const std::vector<std::pair<std::string, std::string>>& entries, std::string& out);
