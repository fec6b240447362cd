#pragma once
// A data folder of its own for each test, with one test account and one real account.
#include "shell/accounts.h"
#include "shell/platform.h"
#include "strategies/le_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

inline constexpr const char* kTestOwner = "paper";
inline constexpr const char* kRealOwner = "live";

// A little-endian 32-bit length as the strategy files hold it.
inline std::string u32(uint32_t v) {
  std::string out;
  put_u32_le(out, v);
  return out;
}

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx_strategies_XXXXXX";
    dir = mkdtemp(tmpl);
    set_exe_dir_override(dir);
    reset_accounts_cache();
    Account paper;
    paper.title = kTestOwner;
    paper.testnet = true;
    Account live;
    live.title = kRealOwner;
    live.api_key = "k";
    live.secret = "s";
    save_accounts_file({paper, live});
  }
  void TearDown() override {
    set_exe_dir_override("");
    reset_accounts_cache();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
};
