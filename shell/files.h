#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What reading a whole file found. `missing` is only "no such file": a file that exists but
// can't be read (no permission, an I/O error, a folder in its place) is `unreadable`, so that
// callers never mistake it for a fresh start and save over it.
enum class FileRead { ok, missing, unreadable };

// Reads the whole regular file into `out`; `reason` (optional) gets the system's error text
// when the result is not `ok`. `out` is untouched unless the result is `ok`.
FileRead read_whole_file(const std::string& path, std::string& out, std::string* reason = nullptr);

// Opens a regular file for reading: `fd` (close it yourself) and its size when the result is
// `ok`; otherwise as read_whole_file (a folder or a device in its place is `unreadable`).
FileRead open_for_reading(const std::string& path, int& fd, uint64_t& size, std::string* reason = nullptr);

// Reads the whole file into `out`. False when it is missing or can't be read.
bool read_file(const std::string& path, std::string& out);

// Flushes the folder holding `path` to disk, so that a rename into it survives a power cut.
bool sync_folder_of(const std::string& path);
// Tests make the flush fail through this: while set, sync_folder_of calls it instead (null: the
// real flush again).
void set_folder_sync_for_tests(bool (*sync)(const std::string& path));

// Writes `data` to `path` + ".tmp", flushes it to disk, moves it over `path` and flushes the
// folder. When writing or moving fails the old file is left untouched, the temporary file is
// removed and false is returned (also when only the folder flush failed: the new file is then in
// place but may not survive a power cut). `mode` gives the permission bits of a newly written
// file. `tmp_path` overrides the temporary file's name (tests point it at /dev/full).
// `failure` (optional) tells which step failed and why.
enum class WriteStep { none, open, write, rename, sync_folder };
struct WriteFailure {
  WriteStep step = WriteStep::none;
  int error = 0;  // errno of the failed step
};
bool write_file_atomic(const std::string& path, std::string_view data, unsigned mode = 0644,
                       const std::string& tmp_path = "", WriteFailure* failure = nullptr);

// As write_file_atomic, with the data handed over piece by piece: `next` sets `piece` to the
// next piece (valid until the next call) and returns false when there are no more.
bool write_file_atomic_pieces(const std::string& path, const std::function<bool(std::string_view&)>& next,
                              unsigned mode = 0644, const std::string& tmp_path = "",
                              WriteFailure* failure = nullptr);

// One line saying what failed: "Cannot open <tmp> for writing", "Writing <tmp> failed (…); <path>
// is unchanged", "Moving <tmp> over <path> failed (…); …" or the folder flush.
std::string describe_write_failure(const WriteFailure& failure, const std::string& path, const std::string& tmp);

// Moves an unreadable file aside as `path` + ".bad-<unix seconds>" so that it is never
// overwritten; returns the new name, or "" when the move failed.
std::string keep_aside(const std::string& path);
