// "resources.dat": the index and every entry it names. Property: the readable entries, packed
// anew, read back with the same names and bytes.
#include <string>
#include <utility>
#include <vector>

#include "shell/resource_pack.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
using Entries = std::vector<std::pair<std::string, std::string>>;

// Builds the pack bytes in memory; if build_resource_pack refuses the entries, the run stops.
std::string pack_of(const Entries& entries) {
  std::string out;
  fuzz_require(build_resource_pack(entries, out), "a pack of short names is writable");
  return out;
}

// Every entry whose bytes can be read, by name.
Entries readable_entries(ResourcePack& pack) {
  Entries out;
  for (const auto& [name, entry] : pack.index()) {
    size_t size = 0;
    // get returns null for an entry whose bytes cannot be read; such entries are left out.
    const uint8_t* bytes = pack.get(name, size);
    if (!bytes) continue;
    // Reads bytes[size], the byte just past the entry, which must be zero.
    fuzz_require(size == entry.size && bytes[size] == 0, "an entry's bytes have its size and a closing zero");
    out.emplace_back(name, std::string(reinterpret_cast<const char*>(bytes), size));
  }
  return out;
}
}  // namespace

std::vector<std::string> fuzz_seeds() {
  // Three seeds: several entries including an empty one, a single entry, and an empty pack.
  return {pack_of({{"font", std::string(300, 'F')}, {"icon/logo", "\x89PNG\r\n\x1a\n...."}, {"empty", ""}}),
          pack_of({{"a", "1"}}), pack_of({})};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_dir() + "resources.dat";
  fuzz_write(path, std::string_view(reinterpret_cast<const char*>(data), size));
  ResourcePack pack;
  // Input that does not open is not a failure.
  if (!pack.open(path)) return 0;
  const Entries first = readable_entries(pack);

  const std::string again_path = fuzz_dir() + "again.dat";
  // Only the readable entries are packed again, so the new index may be smaller than the one in
  // the input.
  fuzz_write(again_path, pack_of(first));
  ResourcePack again;
  fuzz_require(again.open(again_path), "a written pack opens");
  const Entries second = readable_entries(again);
  // The index size check also catches a rewritten pack that gained names get cannot read.
  fuzz_require(second == first && again.index().size() == first.size(), "a written pack reads back the same");
  return 0;
}
