#pragma once
// A fresh data folder per test: exe_dir() points at it and the accounts cache starts empty
// (derive a fixture from DataDirTest; path(), read(), write() reach files in the folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/accounts.h"
#include "shell/files.h"
#include "shell/platform.h"

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vx_shell_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    set_exe_dir_override(dir_.string());
    reset_accounts_cache();
  }
  void TearDown() override {
    set_exe_dir_override("");
    reset_accounts_cache();
    std::filesystem::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string read(const std::string& name) const {
    std::string out;
    read_file(path(name), out);
    return out;
  }
  void write(const std::string& name, const std::string& bytes) const {
    ASSERT_TRUE(write_file_atomic(path(name), bytes));
  }
  // Names of files in the folder that start with `prefix`.
  std::vector<std::string> files_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      std::string n = e.path().filename().string();
      if (n.rfind(prefix, 0) == 0) out.push_back(n);
    }
    return out;
  }

  std::filesystem::path dir_;
};
