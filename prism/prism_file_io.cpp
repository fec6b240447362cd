#include "prism/prism_file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/files.h"

void put_symbol(std::string& out, const std::string& symbol, size_t width) {
  const size_t n = std::min(symbol.size(), width - 1);
  out.append(symbol, 0, n);
  out.append(width - n, '\0');
}

std::string get_symbol(std::string_view in, uint64_t offset, size_t width) {
  std::string_view field = in.substr(offset, width);
  return std::string(field.substr(0, field.find('\0')));
}

bool read_whole_file(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // shrank meanwhile: keep what was read
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return true;
}

bool save_whole_file(const char* component, const std::string& path, std::string_view data,
                     const std::string& tmp_path) {
  const std::string tmp = tmp_path.empty() ? path + ".tmp" : tmp_path;
  errno = 0;
  if (write_file_atomic(path, data, 0644, tmp_path)) return true;
  const int err = errno;
  // The folder or the temporary name is unusable, as opposed to a write that ran out of room
  // or failed half-way.
  const bool not_opened = err == ENOENT || err == EACCES || err == EPERM || err == EROFS ||
                          err == ENOTDIR || err == EISDIR || err == ENAMETOOLONG || err == ELOOP;
  if (not_opened)
    std::fprintf(stderr, "%sCannot open %s for writing\n", component, tmp.c_str());
  else
    std::fprintf(stderr, "%sWriting %s failed (%s); %s is unchanged\n", component, tmp.c_str(),
                 std::strerror(err), path.c_str());
  return false;
}
