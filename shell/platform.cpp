/*
 * Answers the program's operating-system questions on Linux: the executable's folder (or a
 * process-wide override of it), the host name, and file moves, appends, truncation and removal.
 * exe_dir() and set_exe_dir_override() share one mutex-guarded override folder, so a folder set at
 * start-up applies to every later lookup from any thread. The file helpers keep no state and
 * report failure as false.
 */
#include "shell/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>  // renameat2, RENAME_NOREPLACE (glibc)
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {
// Function-local, so that globals constructed before main may already ask for exe_dir().
struct DirOverride {
  std::mutex mutex;
  std::string dir;
};
DirOverride& dir_override() {
  static DirOverride d;
  return d;
}
}  // namespace

std::string exe_dir() {
  {
    DirOverride& o = dir_override();
    std::lock_guard lock(o.mutex);
    // An override, once set, always wins; readlink is used only while none is set.
    if (!o.dir.empty()) return o.dir;
  }
  char buf[PATH_MAX];
  // readlink does not add a terminating zero, so the text is built from the returned length, with
  // one byte kept spare.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return "";
  // The cut keeps the separator, so "/opt/app/bin/vexalon" gives "/opt/app/bin/".
  return path.substr(0, cut + 1);
}

void set_exe_dir_override(const std::string& dir) {
  DirOverride& o = dir_override();
  std::lock_guard lock(o.mutex);
  o.dir = dir;
  // A trailing '/' is added so callers can append a file name directly: "/tmp/data" is stored as
  // "/tmp/data/".
  if (!o.dir.empty() && o.dir.back() != '/') o.dir += '/';
}

std::string computer_name() {
  char buf[256] = {};
  if (gethostname(buf, sizeof(buf) - 1) != 0) return "";
  std::string name(buf);
  // Longer host names are cut to their first 15 characters.
  if (name.size() > 15) name.resize(15);
  return name;
}

bool replace_file(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool rename_file_no_replace(const std::string& from, const std::string& to) {
  // renameat2 refuses an existing target atomically and moves folders too; on a file system
  // without it, link + unlink does the same for files.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL and ENOSYS mean the file system or kernel lacks renameat2, so only then is the link
  // fallback tried; any other error, such as an existing target, fails here.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // link fails when `to` already exists, so the fallback keeps the no-replace rule.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

bool make_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // Creation errors are ignored; the result comes from whether a folder is there afterwards, so an
  // existing folder also gives true.
  return std::filesystem::is_directory(path, ec);
}

bool file_exists(const std::string& path) {
  struct stat st{};
  // True for anything stat can see, folders included.
  return stat(path.c_str(), &st) == 0;
}

bool remove_file(const std::string& path) { return unlink(path.c_str()) == 0; }

bool append_file(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A write cut short by a signal is retried; any other error or a zero-byte write ends the
    // loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  // Success needs every byte written and a clean close.
  return done == data.size() && closed;
}

bool truncate_file(const std::string& path, unsigned long long size) {
  return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}
