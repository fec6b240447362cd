/*
 * Gives every fuzz target a private data folder for the process, file helpers, and a check that
 * stops the run. LLVMFuzzerInitialize creates the folder before any input runs, stores it in the
 * static that fuzz_dir() returns, and points exe_dir() at it, so the code under test writes only
 * there; fuzz_dir() is empty before that call. A --write-seeds= argument writes the target's seeds
 * into a folder and exits instead of running inputs. A failed write or check aborts the process.
 */
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/accounts.h"
#include "shell/platform.h"

namespace {

// A function-local static, so it exists before its first use by any caller.
std::string& dir_storage() {
  static std::string dir;
  return dir;
}

std::string make_private_dir() {
  std::string base;
  // A non-empty VEXALON_FUZZ_TMP wins, then /dev/shm when it exists, then the system temp folder.
  if (const char* env = std::getenv("VEXALON_FUZZ_TMP"); env && *env) base = env;
  else if (std::filesystem::is_directory("/dev/shm")) base = "/dev/shm";
  else base = std::filesystem::temp_directory_path().string();
  std::string pattern = base + "/vexalon-fuzz-XXXXXX";
  // mkdtemp replaces the six X's in place and creates the folder, so pattern then holds the real
  // path.
  if (!::mkdtemp(pattern.data())) {
    std::perror("[fuzz] cannot create a data folder");
    std::abort();
  }
  // The trailing '/' lets callers join names directly, as fuzz_dir() + "seed.bin".
  return pattern + "/";
}

void remove_private_dir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal at exit from throwing.
  std::filesystem::remove_all(dir_storage(), ignored);
}

void write_seeds(const std::string& folder) {
  std::filesystem::create_directories(folder);
  int n = 0;
  for (const std::string& seed : fuzz_seeds()) {
    char name[32];
    // Gives "/seed-000", "/seed-001" and so on, appended to the folder given.
    std::snprintf(name, sizeof(name), "/seed-%03d", n++);
    fuzz_write(folder + name, seed);
  }
  std::printf("[fuzz] %d seeds written to %s\n", n, folder.c_str());
}

}  // namespace

const std::string& fuzz_dir() { return dir_storage(); }

void fuzz_write(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, so a failure while flushing is caught too.
  if (!out) {
    std::fprintf(stderr, "[fuzz] cannot write %s\n", path.c_str());
    std::abort();
  }
}

std::string fuzz_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void fuzz_clear_dir() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir_storage(), ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

void fuzz_require(bool ok, const char* what, std::string_view first, std::string_view second) {
  if (ok) return;
  auto show = [](const char* label, std::string_view text) {
    if (text.empty()) return;
    // A 5000-byte text prints its first 2000 bytes, then "[...]".
    const size_t cut = std::min<size_t>(text.size(), 2000);
    std::fprintf(stderr, "--- %s (%zu bytes)\n%.*s%s\n", label, text.size(), static_cast<int>(cut), text.data(),
                 cut < text.size() ? "\n[...]" : "");
  };
  std::fprintf(stderr, "[fuzz] property broken: %s\n", what);
  show("first", first);
  show("second", second);
  std::abort();
}

void fuzz_add_test_account() {
  Account account;
  account.title = kFuzzOwner;
  account.testnet = true;
  if (!save_accounts_file({account})) fuzz_require(false, "the test account could not be saved");
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  dir_storage() = make_private_dir();
  // abort() runs no atexit handlers, so a broken property leaves the folder in place.
  std::atexit(remove_private_dir);
  set_exe_dir_override(dir_storage());
  for (int i = 1; i < *argc; ++i) {
    const char* arg = (*argv)[i];
    if (std::strncmp(arg, "--write-seeds=", 14) == 0) {
      // Seed builders write their own files under fuzz_dir(), which already exists by this point;
      // 14 is the length of "--write-seeds=".
      write_seeds(arg + 14);
      std::exit(0);
    }
  }
  return 0;
}
