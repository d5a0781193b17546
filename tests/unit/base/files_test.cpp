/*
 * Tests the file helpers the launcher uses for settings, logs and window frames: whole-file reads,
 * appends, atomic replacement, the sweep of stale temporaries and folder creation. Each test works
 * in a fresh mkdtemp folder that is removed afterwards. Crashes and failures are forced from
 * outside: a file size limit either makes a write fail with EFBIG or kills a forked child with
 * SIGXFSZ. In a child, a seccomp filter refuses O_TMPFILE opens so that write_atomic takes its
 * named-temporary path. names() lists a folder sorted, and that is how the tests check that no
 * temporary is left behind.
 */
#include "base/files.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unit/base/planted_files.h"

namespace {

namespace fs = std::filesystem;
using base::files::append;
using base::files::make_dirs;
using base::files::read_all;
using base::files::remove_stale_temporaries;
using base::files::write_atomic;

// lstat reports a link itself, and the mask keeps the permission bits, setuid, setgid and sticky
// included.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// In a child about to write: the file size limit kills it with SIGXFSZ in the middle of
// its write, as a crash or a kill -9 would.
void die_while_writing(const fs::path& p) {
  struct rlimit small {};
  // A 4096-byte limit against a 1 MiB write: the limit is hit partway, and with SIGXFSZ at its
  // default the process is killed there. _exit only runs if the write never reached the limit.
  small.rlim_cur = small.rlim_max = 4096;
  std::signal(SIGXFSZ, SIG_DFL);
  ::setrlimit(RLIMIT_FSIZE, &small);
  (void)write_atomic(p, std::string(1 << 20, 'n'));
  ::_exit(0);
}

// In a child: the kernel refuses unnamed files from here on, as some file systems do.
bool refuse_unnamed_files() {
#if defined(__x86_64__)
  constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  // On another architecture the filter allows everything, and it allows any syscall but openat. An
  // openat whose flags hold the O_TMPFILE bits other than O_DIRECTORY fails with EOPNOTSUPP, and
  // any other openat is allowed. O_DIRECTORY is masked out because it is part of O_TMPFILE and
  // plain directory opens set it too.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // the flags' low half
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  // Without no_new_privs an unprivileged process may not install a filter; once installed, the
  // filter lasts for the rest of the child's life.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Returns the raw wait status for the WIF macros.
int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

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
  // The length argument keeps the NUL and every byte after it in the string.
  const std::string bytes("a\0\xFF\r\nb", 6);
  put(dir_ / "f", bytes);
  EXPECT_EQ(read_all(dir_ / "f"), bytes);
  put(dir_ / "empty", "");
  EXPECT_EQ(read_all(dir_ / "empty"), "");
  EXPECT_EQ(read_all(dir_ / "missing"), std::nullopt);
  EXPECT_EQ(read_all(dir_), std::nullopt);  // a folder cannot be read as a file
  fs::create_symlink(dir_ / "f", dir_ / "link");
  EXPECT_EQ(read_all(dir_ / "link"), bytes);  // a link to a file reads as the file

  put(dir_ / "four", "abcd");
  // The second argument is a size limit: a file longer than it gives nothing rather than a
  // truncated read.
  EXPECT_EQ(read_all(dir_ / "four", 4), "abcd");
  EXPECT_EQ(read_all(dir_ / "four", 3), std::nullopt);
}

class NotAFileOfOurs : public testing::TestWithParam<planted::Kind> {
 protected:
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_ = fs::path(::mkdtemp((fs::temp_directory_path() / "verdle-planted-XXXXXX").string().data()));
};

TEST_P(NotAFileOfOurs, IsUnreadableAndNeverWaitedOn) {
  const fs::path p = dir_ / "launcher.json";
  planted::plant(p, GetParam(), "{}");
  ASSERT_FALSE(HasFatalFailure());
  // Each planted kind at the settings path must read as nothing.
  EXPECT_TRUE(planted::in_child([&] { return !read_all(p); }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotAFileOfOurs, testing::ValuesIn(planted::all_kinds),
                         [](const auto& kind) { return planted::name(kind.param); });

TEST_F(Files, AppendAddsToAFileAndMakesItWithTheMode) {
  const fs::path p = dir_ / "launcher.log";
  // umask 0 makes the 0640 apply as given; the old umask is put back at once.
  const mode_t saved = ::umask(0);
  ASSERT_TRUE(append(p, "one\n", 0640).has_value());
  ::umask(saved);
  // The mode only applies when the file is made, so the second append with 0600 leaves 0640.
  ASSERT_TRUE(append(p, "two\n", 0600).has_value());
  EXPECT_EQ(read_all(p), "one\ntwo\n");
  EXPECT_EQ(mode_of(p), 0640u);
}

TEST_F(Files, AppendNeverGoesThroughALinkOrIntoAnythingButAFile) {
  const fs::path p = dir_ / "launcher.log";
  const fs::path target = dir_ / "elsewhere";
  struct Case {
    std::string what;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"link to a file", [&] { put(target, "keep"); fs::create_symlink(target, p); }},
      {"link to nothing yet", [&] { fs::create_symlink(target, p); }},
      {"fifo nobody reads", [&] { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"folder", [&] { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(p);
    fs::remove_all(target);
    c.plant();
    EXPECT_TRUE(planted::in_child([&] { return !append(p, "line\n", 0644); }));
    // The target must be as the case left it: still "keep" behind the link to a file, still absent
    // behind the dangling link. So append neither wrote through a link nor created its target.
    EXPECT_EQ(read_all(target).value_or("<missing>"), fs::exists(target) ? "keep" : "<missing>");
  }
  // A FIFO that someone reads is still no log.
  fs::remove_all(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  const int reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // With a reader present the open would not block, so this checks the file type itself; the
  // reader then gets no bytes.
  EXPECT_EQ(append(p, "line\n", 0644), std::unexpected(std::string("not a regular file")));
  char got[8];
  EXPECT_LE(::read(reader, got, sizeof got), 0);
  ::close(reader);
}

TEST_F(Files, WriteAtomicCreatesAndReplaces) {
  const fs::path p = dir_ / "launcher.json";
  ASSERT_TRUE(write_atomic(p, "first\n").has_value());
  EXPECT_EQ(read_all(p), "first\n");
  // A new file gets rw-r--r--.
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  ASSERT_TRUE(write_atomic(p, "second, longer than the first\n").has_value());
  EXPECT_EQ(read_all(p), "second, longer than the first\n");
  ASSERT_TRUE(write_atomic(p, "").has_value());
  EXPECT_EQ(read_all(p), "");
  // Neither a replacement nor an empty write leaves a temporary behind.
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
  // The working directory is restored before any assertion, so a failure does not leave later
  // tests inside dir_.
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
  // The error is the system's message for the failing call; the folder and the other file stay as
  // they were.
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
  // With SIGXFSZ ignored, the oversized write fails with EFBIG instead of killing the test; the
  // limit and the handler are restored before the checks.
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
  // The mutex is held here, so write_atomic has to wait for it before it can replace the file.
  std::thread writer([&] { written = write_atomic(p, "new", 0600, placing); });
  // However far the writer has got, the old file stays while the guard is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_all(p), "old");
  hold.unlock();
  writer.join();
  EXPECT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read_all(p), "new");
}

TEST_F(Files, KilledWhileWritingLeavesTheOldFileAndNoTemporary) {
  const fs::path p = dir_ / "launcher.json";
  put(p, "{\"old\": true}\n");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child never returns from here: it is killed or calls _exit inside die_while_writing.
  if (pid == 0) die_while_writing(p);
  const int status = wait_for(pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(read_all(p), "{\"old\": true}\n");
  // The usual temporary has no name, so a killed write leaves nothing in the folder to clean.
  EXPECT_EQ(names(dir_), std::vector<std::string>{"launcher.json"});
}

// Where unnamed files are refused the temporary has a name while it is written: a kill
// then leaves it, and the start-up sweep takes it away.
TEST_F(Files, WithoutUnnamedFilesTheNamedTemporaryIsSweptAway) {
  const fs::path p = dir_ / "verdle-token";
  put(p, "old");
  ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child first confirms that the filter works, with an O_TMPFILE open failing with
    // EOPNOTSUPP, then shows write_atomic still succeeds through a named temporary.
    const bool ok = refuse_unnamed_files() && ::open(dir_.c_str(), O_TMPFILE | O_WRONLY, 0600) < 0 &&
                    errno == EOPNOTSUPP && write_atomic(p, "new").has_value() && read_all(p) == "new";
    ::_exit(ok ? 0 : 1);
  }
  int status = wait_for(pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The named path keeps the old 0600 mode as well and leaves only the target.
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_EQ(names(dir_), std::vector<std::string>{"verdle-token"});

  pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!refuse_unnamed_files()) ::_exit(1);
    die_while_writing(p);
  }
  status = wait_for(pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(read_all(p), "new");
  const auto left = names(dir_);
  ASSERT_EQ(left.size(), 2u);
  // The leftover sorts first because its name starts with a dot.
  EXPECT_TRUE(left[0].starts_with(".verdle-token.tmp-")) << left[0];

  remove_stale_temporaries(dir_, "verdle-token");
  EXPECT_EQ(names(dir_), std::vector<std::string>{"verdle-token"});
}

TEST_F(Files, TheSweepTakesOnlyThatFilesTemporaries) {
  // A stale temporary is a dot, the file name, ".tmp-" and exactly six letters or digits.
  const std::vector<std::string> stale = {".launcher.json.tmp-abc123", ".launcher.json.tmp-ZZZZZZ"};
  const std::vector<std::string> kept = {
      ".launcher.json.tmp-abc12",       // too short
      ".launcher.json.tmp-abc1234",     // too long
      ".launcher.json.tmp-abc-12",      // not a letter or digit
      "launcher.json.tmp-abc123",       // no leading dot
      ".windows.json.tmp-abc123",       // another file's
      ".launcher.json.k2j3x9.tmp",      // another program's way
      "launcher.json",
  };
  for (const auto& n : stale) put(dir_ / n, "x");
  for (const auto& n : kept) put(dir_ / n, "x");
  // A folder and a link with matching names are not regular files, and they survive the sweep.
  fs::create_directory(dir_ / ".launcher.json.tmp-folder");
  fs::create_symlink(dir_ / "launcher.json", dir_ / ".launcher.json.tmp-link00");

  remove_stale_temporaries(dir_, "launcher.json");
  std::vector<std::string> want = kept;
  want.push_back(".launcher.json.tmp-folder");
  want.push_back(".launcher.json.tmp-link00");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(dir_), want);
  remove_stale_temporaries(dir_ / "missing", "launcher.json");  // nothing to do, no harm
}

TEST_F(Files, MakeDirsGivesNewFoldersTheMode) {
  fs::create_directory(dir_ / "old");
  ASSERT_EQ(::chmod((dir_ / "old").c_str(), 0755), 0);
  const mode_t saved = ::umask(022);
  // Both new levels get 0700; a umask of 022 takes nothing from that mode.
  auto made = make_dirs(dir_ / "old" / "a" / "b", 0700);
  ::umask(saved);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(mode_of(dir_ / "old"), 0755u);  // only what it makes
  EXPECT_EQ(mode_of(dir_ / "old" / "a"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "old" / "a" / "b"), 0700u);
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
  // For a path that is already a file only the failure is checked; its message is not fixed.
  EXPECT_FALSE(over.error().empty());
}

}  // namespace
