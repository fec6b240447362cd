// Writes "resources.dat": resource-pack OUTPUT FILE... ; each file is stored under its own
// file name (the part after the last '/').
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "shell/files.h"
#include "shell/resource_pack.h"

// Needs the output path and at least one input. With fewer arguments it prints the usage line and
// exits with 2; read, pack and write failures exit with 1.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: resource-pack OUTPUT FILE...\n");
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    std::string data;
    if (!read_file(path, data)) {
      std::fprintf(stderr, "[resource-pack] cannot read %s\n", path.c_str());
      return 1;
    }
    // Only the base name is kept, so two inputs with the same name in different folders give two
    // entries with one name. A path without '/' is used whole.
    const size_t slash = path.find_last_of('/');
    entries.emplace_back(slash == std::string::npos ? path : path.substr(slash + 1), std::move(data));
  }
  std::string pack;
  if (!build_resource_pack(entries, pack)) {
    std::fprintf(stderr, "[resource-pack] a name is longer than 255 bytes or the pack exceeds 4 GB\n");
    return 1;
  }
  // Nothing is written unless every file was read and packed.
  if (!write_file_atomic(argv[1], pack)) {
    std::fprintf(stderr, "[resource-pack] cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
