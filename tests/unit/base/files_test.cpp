#include "base/files.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using base::files::make_dirs;
using base::files::read_all;
using base::files::write_atomic;

class Files : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "verdle-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void put(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(Files, ReadAllGivesBytesOrNothing) {
  const std::string bytes("a\0\xFF\r\nb", 6);
  put(dir_ / "f", bytes);
  EXPECT_EQ(read_all(dir_ / "f"), bytes);
  put(dir_ / "empty", "");
  EXPECT_EQ(read_all(dir_ / "empty"), "");
  EXPECT_EQ(read_all(dir_ / "missing"), std::nullopt);
  EXPECT_EQ(read_all(dir_), std::nullopt);  // a folder cannot be read as a file
}

TEST_F(Files, WriteAtomicCreatesAndReplaces) {
  const fs::path p = dir_ / "launcher.json";
  ASSERT_TRUE(write_atomic(p, "first\n").has_value());
  EXPECT_EQ(read_all(p), "first\n");
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  ASSERT_TRUE(write_atomic(p, "second, longer than the first\n").has_value());
  EXPECT_EQ(read_all(p), "second, longer than the first\n");
  ASSERT_TRUE(write_atomic(p, "").has_value());
  EXPECT_EQ(read_all(p), "");
  EXPECT_EQ(names(dir_), std::vector<std::string>{"launcher.json"});
}

TEST_F(Files, WriteAtomicKeepsTheOldMode) {
  const fs::path p = dir_ / "secret";
  put(p, "old");
  ASSERT_EQ(chmod(p.c_str(), 0600), 0);
  ASSERT_TRUE(write_atomic(p, "new").has_value());
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Files, WriteAtomicRelativePath) {
  const fs::path old = fs::current_path();
  fs::current_path(dir_);
  auto r = write_atomic("here.txt", "x");
  fs::current_path(old);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_all(dir_ / "here.txt"), "x");
}

// The failures below also hit root, which the tests may run as.

TEST_F(Files, FailedRenameLeavesNoTemporary) {
  const fs::path target = dir_ / "taken";
  fs::create_directory(target);
  put(dir_ / "other", "keep");
  auto r = write_atomic(target, "data");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"other", "taken"}));
}

TEST_F(Files, ParentIsAFile) {
  put(dir_ / "plain", "keep");
  auto r = write_atomic(dir_ / "plain" / "x.json", "data");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Not a directory");
  EXPECT_EQ(read_all(dir_ / "plain"), "keep");
}

TEST_F(Files, FailedWriteLeavesOldFileWhole) {
  const fs::path p = dir_ / "windows.json";
  const std::string old = "{\n  \"frames\": {}\n}\n";
  put(p, old);

  // A file size limit makes write() fail with EFBIG for everyone, root included.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = write_atomic(p, std::string(4096, 'x'));
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "File too large");
  EXPECT_EQ(read_all(p), old);
  EXPECT_EQ(names(dir_), std::vector<std::string>{"windows.json"});
}

TEST_F(Files, APlacingGuardHoldsBackTheReplacement) {
  const fs::path p = dir_ / "f";
  put(p, "old");
  std::mutex placing;
  std::unique_lock hold(placing);
  std::expected<void, std::string> written;
  std::thread writer([&] { written = write_atomic(p, "new", 0600, placing); });
  // However far the writer has got, the old file stays while the guard is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_all(p), "old");
  hold.unlock();
  writer.join();
  EXPECT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read_all(p), "new");
}

TEST_F(Files, MakeDirs) {
  ASSERT_TRUE(make_dirs(dir_ / "a" / "b" / "c").has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b" / "c"));
  EXPECT_TRUE(make_dirs(dir_ / "a" / "b").has_value());  // already there

  put(dir_ / "file", "");
  auto below = make_dirs(dir_ / "file" / "sub");
  ASSERT_FALSE(below.has_value());
  EXPECT_EQ(below.error(), "Not a directory");
  auto over = make_dirs(dir_ / "file");
  ASSERT_FALSE(over.has_value());
  EXPECT_FALSE(over.error().empty());
}

}  // namespace
