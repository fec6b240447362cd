/*
 * Packs symbol fields and runs whole-file reads and atomic writes for the PRISM files. A read that
 * finds a file unreadable moves it aside. When that fails too, the path goes into kept_in_place,
 * and every later save to that path is refused so the file is not written over. save_whole_file is
 * save_file_in_pieces fed a single piece.
 */
#include "prism/prism_file_io.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#include "shell/files.h"

void put_symbol(std::string& out, const std::string& symbol, size_t width) {
  // At most width - 1 characters are kept, so at least one NUL always follows: a 30-character
  // symbol in a 24-byte field keeps 23.
  const size_t n = std::min(symbol.size(), width - 1);
  out.append(symbol, 0, n);
  out.append(width - n, '\0');
}

std::string get_symbol(std::string_view in, uint64_t offset, size_t width) {
  std::string_view field = in.substr(offset, width);
  // find gives npos when there is no NUL, and substr then keeps the whole field.
  return std::string(field.substr(0, field.find('\0')));
}

namespace {
// Files found unreadable that could not be moved aside: never written over.
std::mutex kept_mutex;
std::set<std::string> kept_in_place;

bool is_kept_in_place(const std::string& path) {
  std::lock_guard lock(kept_mutex);
  return kept_in_place.count(path) > 0;
}
}  // namespace

bool read_prism_file(const char* component, const std::string& path, std::string& out) {
  std::string reason;
  const FileRead result = read_whole_file(path, out, &reason);
  // Every result other than unreadable, a missing file among them, returns whether it was ok
  // without a report.
  if (result != FileRead::unreadable) return result == FileRead::ok;
  report_unreadable_prism_file(component, path, reason);
  return false;
}

void report_unreadable_prism_file(const char* component, const std::string& path, const std::string& reason) {
  const std::string aside = keep_aside(path);
  // An empty name means the file could not be moved aside.
  if (aside.empty()) {
    std::lock_guard lock(kept_mutex);
    kept_in_place.insert(path);
  }
  std::fprintf(stderr, "%sCannot read %s (%s); %s\n", component, path.c_str(), reason.c_str(),
               aside.empty() ? "it is left in place and will not be overwritten" : ("kept as " + aside).c_str());
}

bool save_whole_file(const char* component, const std::string& path, std::string_view data,
                     const std::string& tmp_path) {
  bool given = false;
  return save_file_in_pieces(
      component, path, [&](std::string_view& piece) { return !given && (given = true, piece = data, true); },
      tmp_path);
}

bool save_file_in_pieces(const char* component, const std::string& path,
                         const std::function<bool(std::string_view&)>& next, const std::string& tmp_path) {
  if (is_kept_in_place(path)) {
    std::fprintf(stderr, "%sNot writing %s: the unreadable file is still in place\n", component, path.c_str());
    return false;
  }
  WriteFailure failure;
  if (write_file_atomic_pieces(path, next, 0644, tmp_path, &failure)) return true;
  const std::string tmp = tmp_path.empty() ? path + ".tmp" : tmp_path;
  std::fprintf(stderr, "%s%s\n", component, describe_write_failure(failure, path, tmp).c_str());
  return false;
}
