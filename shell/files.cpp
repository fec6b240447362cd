#include "shell/files.h"

#include "shell/platform.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileRead open_for_reading(const std::string& path, int& fd, uint64_t& size, std::string* reason) {
  auto fail = [&](int error) {
    if (reason) *reason = std::strerror(error);
    return error == ENOENT ? FileRead::missing : FileRead::unreadable;
  };
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat st{};
  const int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (error != 0) {
    ::close(fd);
    fd = -1;
    return fail(error);
  }
  size = static_cast<uint64_t>(st.st_size);
  return FileRead::ok;
}

FileRead read_whole_file(const std::string& path, std::string& out, std::string* reason) {
  int fd = -1;
  uint64_t size = 0;
  if (const FileRead opened = open_for_reading(path, fd, size, reason); opened != FileRead::ok) return opened;
  std::string data;
  data.reserve(static_cast<size_t>(size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      if (reason) *reason = std::strerror(error);
      return FileRead::unreadable;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  out = std::move(data);
  return FileRead::ok;
}

bool read_file(const std::string& path, std::string& out) { return read_whole_file(path, out) == FileRead::ok; }

namespace {
std::atomic<bool (*)(const std::string&)> folder_sync_for_tests{nullptr};
}  // namespace

void set_folder_sync_for_tests(bool (*sync)(const std::string& path)) { folder_sync_for_tests.store(sync); }

bool sync_folder_of(const std::string& path) {
  if (auto sync = folder_sync_for_tests.load()) return sync(path);
  const size_t cut = path.find_last_of('/');
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  ::close(fd);
  return ok;
}

namespace {

// Writes all of `data` to `fd`; 0, or the errno of the failed write.
int write_all(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

bool write_file_atomic(const std::string& path, std::string_view data, unsigned mode,
                       const std::string& tmp_path, WriteFailure* failure) {
  bool given = false;
  return write_file_atomic_pieces(
      path, [&](std::string_view& piece) { return !given && (given = true, piece = data, true); }, mode, tmp_path,
      failure);
}

bool write_file_atomic_pieces(const std::string& path, const std::function<bool(std::string_view&)>& next,
                              unsigned mode, const std::string& tmp_path, WriteFailure* failure) {
  const std::string tmp = tmp_path.empty() ? path + ".tmp" : tmp_path;
  const bool special_tmp = !tmp_path.empty();
  auto fail = [&](WriteStep step, int error) {
    if (failure) *failure = {step, error};
    if (!special_tmp && step != WriteStep::open) ::unlink(tmp.c_str());
    return false;
  };
  int fd = special_tmp ? ::open(tmp.c_str(), O_WRONLY | O_CLOEXEC)
                       : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(WriteStep::open, errno);
  if (!special_tmp) ::fchmod(fd, mode);
  std::string_view piece;
  while (next(piece)) {
    if (const int error = write_all(fd, piece); error != 0) {
      ::close(fd);
      return fail(WriteStep::write, error);
    }
  }
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    const int error = errno;
    ::close(fd);
    return fail(WriteStep::write, error);
  }
  if (::close(fd) != 0) return fail(WriteStep::write, errno);
  if (!replace_file(tmp, path)) return fail(WriteStep::rename, errno);
  // The rename lives in the folder: until the folder is synced too, a power cut can bring back
  // the old file although the save reported success.
  if (!sync_folder_of(path)) {
    if (failure) *failure = {WriteStep::sync_folder, errno};
    return false;
  }
  return true;
}

std::string describe_write_failure(const WriteFailure& failure, const std::string& path, const std::string& tmp) {
  const std::string reason = failure.error ? std::strerror(failure.error) : "unknown error";
  switch (failure.step) {
    case WriteStep::open:
      return "Cannot open " + tmp + " for writing";
    case WriteStep::write:
      return "Writing " + tmp + " failed (" + reason + "); " + path + " is unchanged";
    case WriteStep::rename:
      return "Moving " + tmp + " over " + path + " failed (" + reason + "); " + path + " is unchanged";
    case WriteStep::sync_folder:
      return "Flushing the folder of " + path + " failed (" + reason + "); the new file may not survive a power cut";
    case WriteStep::none:
      break;
  }
  return "Writing " + path + " failed";
}

std::string keep_aside(const std::string& path) {
  std::string target = path + ".bad-" + std::to_string(static_cast<long long>(std::time(nullptr)));
  for (int i = 1; file_exists(target); ++i)
    target = path + ".bad-" + std::to_string(static_cast<long long>(std::time(nullptr))) + "-" + std::to_string(i);
  return rename_file_no_replace(path, target) ? target : "";
}
