#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <string>
#include <string_view>

// Reads the whole file into `out`. False when it can't be opened or read.
bool read_file(const std::string& path, std::string& out);

// Writes `data` to `path` + ".tmp", flushes it to disk, then moves it over `path`.
// On any failure the old file is left untouched, the temporary file is removed and
// false is returned. `mode` gives the permission bits of a newly written file.
// `tmp_path` overrides the temporary file's name (tests point it at /dev/full).
bool write_file_atomic(const std::string& path, std::string_view data, unsigned mode = 0644,
                       const std::string& tmp_path = "");

// Moves an unreadable file aside as `path` + ".bad-<unix seconds>" so that it is never
// overwritten; returns the new name, or "" when the move failed.
std::string keep_aside(const std::string& path);
