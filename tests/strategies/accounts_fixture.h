#pragma once
// A data folder of its own for each test, with one test account and one real account.
#include "strategies/le_bytes.h"
#include "tests/support/data_dir.h"

#include <string>

inline constexpr const char* kTestOwner = "paper";
inline constexpr const char* kRealOwner = "live";

// A little-endian 32-bit length as the strategy files hold it.
inline std::string u32(uint32_t v) {
  std::string out;
  put_u32_le(out, v);
  return out;
}

class AccountsDataTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    Account paper;
    paper.title = kTestOwner;
    paper.testnet = true;
    Account live;
    live.title = kRealOwner;
    live.api_key = "k";
    live.secret = "s";
    save_accounts_file({paper, live});
  }
};
