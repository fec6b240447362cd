// The data folder: the executable's own folder, with its trailing separator.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

#include "shell/platform.h"

// The executable's folder must match what /proc/self/exe reports, cut after its last '/', so
// exe_dir ends in a separator.
TEST(DataFolder, IsTheExecutablesFolderWithTrailingSlash) {
  char buf[PATH_MAX] = {};
  // readlink does not add a terminating zero, so one byte is held back and the zero-filled buffer
  // ends the string.
  ASSERT_GT(readlink("/proc/self/exe", buf, sizeof buf - 1), 0);
  const std::string exe = buf;
  const std::string dir = exe_dir();
  // The expected folder keeps the last '/': an executable at /opt/x/app gives /opt/x/.
  EXPECT_EQ(dir, exe.substr(0, exe.rfind('/') + 1));
  EXPECT_EQ(dir.back(), '/');
}

TEST(DataFolder, OverrideGetsTheSeparatorAndCanBeUndone) {
  const std::string own = exe_dir();
  set_exe_dir_override("/tmp/elsewhere");
  EXPECT_EQ(exe_dir(), "/tmp/elsewhere/");
  set_exe_dir_override("");
  EXPECT_EQ(exe_dir(), own);
}
