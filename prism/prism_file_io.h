#pragma once
// Byte packing and whole-file I/O shared by "prism.bin" and the PRISM settings files.
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

static_assert(std::endian::native == std::endian::little, "PRISM files are little-endian, written as in memory");

// Appends the bytes of a plain value.
template <class T>
void put_raw(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Reads a plain value at `offset`; the caller has checked that it fits.
template <class T>
T get_raw(std::string_view in, uint64_t offset) {
  T value;
  std::memcpy(&value, in.data() + offset, sizeof(T));
  return value;
}

// A symbol field of `width` bytes, NUL-padded, holding at most width - 1 characters.
void put_symbol(std::string& out, const std::string& symbol, size_t width);
// The text of a symbol field up to its first NUL (the whole field when it has none).
std::string get_symbol(std::string_view in, uint64_t offset, size_t width);

// Reads a whole PRISM file. False when it is missing or can't be read. A file that exists but
// can't be read is moved aside as <path>.bad-<time> and reported on stderr (prefixed with
// `component`); when it can't be moved either, save_whole_file refuses to write over it for the
// rest of the process.
bool read_prism_file(const char* component, const std::string& path, std::string& out);
// What read_prism_file does with a file that exists but can't be read (`reason` says why).
void report_unreadable_prism_file(const char* component, const std::string& path, const std::string& reason);

// Writes `data` through a temporary file and moves it over `path`. On failure the old file
// stays, the temporary file is removed and one line prefixed with `component`, saying which
// step failed, goes to stderr.
bool save_whole_file(const char* component, const std::string& path, std::string_view data,
                     const std::string& tmp_path);
// The same with the data handed over piece by piece (see write_file_atomic_pieces).
bool save_file_in_pieces(const char* component, const std::string& path,
                         const std::function<bool(std::string_view&)>& next, const std::string& tmp_path);
