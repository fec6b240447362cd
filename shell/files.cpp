#include "shell/files.h"

#include "shell/platform.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = std::move(ss).str();
  return true;
}

bool write_file_atomic(const std::string& path, std::string_view data, unsigned mode,
                       const std::string& tmp_path) {
  const std::string tmp = tmp_path.empty() ? path + ".tmp" : tmp_path;
  const bool special_tmp = !tmp_path.empty();
  int fd = special_tmp ? ::open(tmp.c_str(), O_WRONLY | O_CLOEXEC)
                       : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  if (!special_tmp) ::fchmod(fd, mode);
  bool ok = true;
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = replace_file(tmp, path);
  if (!ok && !special_tmp) ::unlink(tmp.c_str());
  return ok;
}

std::string keep_aside(const std::string& path) {
  std::string target = path + ".bad-" + std::to_string(static_cast<long long>(std::time(nullptr)));
  for (int i = 1; file_exists(target); ++i)
    target = path + ".bad-" + std::to_string(static_cast<long long>(std::time(nullptr))) + "-" + std::to_string(i);
  return rename_file_no_replace(path, target) ? target : "";
}
