#pragma once
// A fresh folder under /tmp for one test, removed with its files afterwards.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/files.h"

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vx_prism_XXXXXX";
    path_ = ::mkdtemp(pattern);
    path_ += '/';
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }
  std::string read(const std::string& name) const {
    std::string out;
    read_file(file(name), out);
    return out;
  }

 private:
  std::string path_;
};

// Little-endian bytes of a plain value.
template <class T>
std::string le(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof(T));
}
