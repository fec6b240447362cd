// Whole-file reads that tell "no such file" from "can't read it", and the atomic writer's steps:
// which one failed, and the folder flush after the rename.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/files.h"

namespace {
// Every fsync of this test binary passes through here (the shell library is linked statically,
// so this definition takes the C library's place): it notes what was synced and what the
// target file held at that moment.
struct SyncRecord {
  bool folder;
  std::string target_text;
};
std::vector<SyncRecord> syncs;
std::string watched_target;
}  // namespace

extern "C" int fsync(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) == 0) {
    std::ifstream in(watched_target);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    syncs.push_back({S_ISDIR(st.st_mode), text});
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {
class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vx_files_XXXXXX";
    dir_ = ::mkdtemp(pattern);
    dir_ += '/';
    syncs.clear();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FilesTest, ReadTellsMissingFromUnreadable) {
  std::string out = "untouched", reason;
  EXPECT_EQ(read_whole_file(dir_ + "none", out, &reason), FileRead::missing);
  EXPECT_EQ(out, "untouched");
  // A folder in the file's place opens for reading but holds no file: it must not read as empty.
  std::filesystem::create_directory(dir_ + "folder");
  EXPECT_EQ(read_whole_file(dir_ + "folder", out, &reason), FileRead::unreadable);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(out, "untouched");
  EXPECT_FALSE(read_file(dir_ + "folder", out));
  std::ofstream(dir_ + "file") << "abc";
  EXPECT_EQ(read_whole_file(dir_ + "file", out), FileRead::ok);
  EXPECT_EQ(out, "abc");
}

TEST_F(FilesTest, FolderIsSyncedAfterTheRename) {
  const std::string path = dir_ + "state.txt";
  watched_target = path;
  std::ofstream(path) << "old";
  ASSERT_TRUE(write_file_atomic(path, "new"));
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_FALSE(syncs[0].folder);  // the temporary file, before the rename
  EXPECT_EQ(syncs[0].target_text, "old");
  EXPECT_TRUE(syncs[1].folder);   // the folder, once the new file is in place
  EXPECT_EQ(syncs[1].target_text, "new");
}

TEST_F(FilesTest, FailureNamesTheStepThatFailed) {
  struct Case {
    const char* name;
    std::string path;
    std::string tmp;
    WriteStep step;
    std::string text_start;
  };
  // A non-empty folder in the target's place: the temporary file is written, the move fails.
  std::filesystem::create_directories(dir_ + "busy/inside");
  const std::vector<Case> cases = {
      {"no folder", dir_ + "no/such/file", "", WriteStep::open, "Cannot open " + dir_ + "no/such/file.tmp for writing"},
      {"disk full", dir_ + "full", "/dev/full", WriteStep::write, "Writing /dev/full failed ("},
      {"move refused", dir_ + "busy", "", WriteStep::rename, "Moving " + dir_ + "busy.tmp over " + dir_ + "busy failed ("},
  };
  for (const Case& c : cases) {
    WriteFailure failure;
    EXPECT_FALSE(write_file_atomic(c.path, "data", 0644, c.tmp, &failure)) << c.name;
    EXPECT_EQ(failure.step, c.step) << c.name;
    EXPECT_NE(failure.error, 0) << c.name;
    const std::string text = describe_write_failure(failure, c.path, c.tmp.empty() ? c.path + ".tmp" : c.tmp);
    EXPECT_EQ(text.rfind(c.text_start, 0), 0u) << c.name << ": " << text;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "busy.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "busy/inside"));
}
}  // namespace
