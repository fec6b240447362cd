#pragma once
// Shared pieces of the file readers' fuzz targets. Each target defines fuzz_seeds() (files our
// own writers make: its seed corpus) and LLVMFuzzerTestOneInput(); this file gives them a private
// data folder and the check that stops a run when what was read does not write back the same.
//
// A target runs under libFuzzer in the fuzz build (scripts/fuzz), or as a plain program in the
// ordinary build that replays its seeds and the saved inputs of tests/fuzz/regressions/.
// `<target> --write-seeds=DIR` writes the seed corpus into DIR and exits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

std::vector<std::string> fuzz_seeds();

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The process's own data folder (exe_dir() points at it), with its trailing '/'. Under
// $VEXALON_FUZZ_TMP, else /dev/shm (no disk writes for the atomic writers' syncs), else /tmp.
const std::string& fuzz_dir();

// Writes `bytes` to `path` (replacing it); stops the run when that fails.
void fuzz_write(const std::string& path, std::string_view bytes);
// The whole file, or "" when it can't be read.
std::string fuzz_read(const std::string& path);

// Removes everything in fuzz_dir() (files kept aside by a reader, the last input's files).
void fuzz_clear_dir();

// Stops the run with a report when `ok` is false; `first`/`second` are shown (cut) when given.
void fuzz_require(bool ok, const char* what, std::string_view first = {}, std::string_view second = {});

// Makes "fuzz" a test account, whose strategy files and run logs stay plain (unscrambled).
inline constexpr const char* kFuzzOwner = "fuzz";
void fuzz_add_test_account();
