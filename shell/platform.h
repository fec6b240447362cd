#pragma once
// The few operating-system services the application needs, behind one small layer.
#include <string>

// Folder of the running executable with its trailing '/', or "" when it can't be read
// (files are then looked up relative to the working directory).
std::string exe_dir();

// Overrides exe_dir() for the rest of the process (tests and the local-exchange run
// use a data folder of their own). An empty text restores the executable's folder.
void set_exe_dir_override(const std::string& dir);

// The computer's name as the system reports it, cut to 15 characters; "" when unknown.
std::string computer_name();

// Moves `from` over `to`, replacing an existing file. False on failure.
bool replace_file(const std::string& from, const std::string& to);

// Renames `from` to `to` only when `to` does not exist yet. False on failure.
bool rename_file_no_replace(const std::string& from, const std::string& to);

// Creates a folder and its parents; true when it exists afterwards.
bool make_dirs(const std::string& path);

bool file_exists(const std::string& path);

// Appends `data` to the file (created when missing) with one write call, so that a
// process killed meanwhile leaves either none of it or a cut tail, never interleaved pieces.
// False when the file can't be opened or not all of `data` was written.
bool append_file(const std::string& path, const std::string& data);

// Cuts the file to its first `size` bytes. False on failure.
bool truncate_file(const std::string& path, unsigned long long size);
bool remove_file(const std::string& path);
