/*
 * Tests the launcher's log reading. last_lines trims text to its final lines. read_tail reads only
 * the end of a file on disk. verdle_log combines both for an app id under the home override's
 * zindleapps folder. Every test builds its files inside a TempDir, which is removed when it goes
 * out of scope. The cases cover splitting at LF with CR-LF folded, tails read from large files,
 * refusal of ids holding separators or dots, and a FIFO, device link or folder in place of the
 * log.
 */
#include "launcher/info_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "unit/base/planted_files.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Owns a fresh folder under /tmp for one test, so tests never see each other's files.
class TempDir {
 public:
  TempDir() {
    // The pattern is a writable array because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/verdle-info-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing if the folder cannot be removed.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Makes any missing parent folders first and writes the bytes unchanged in binary mode. It
  // returns the full path, so a call can be passed straight to the function under test.
  fs::path write(const fs::path& rel, std::string_view bytes) const {
    fs::create_directories((path_ / rel).parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path_ / rel, std::ios::binary) << bytes;
    return path_ / rel;
  }

 private:
  fs::path path_;
};

// The final LF ends the last line instead of starting an empty one. For "a\n\n" and one line, the
// last line is the empty one between the two LFs, giving ""; two lines give "a\n". In "x\r\r\n"
// only the CR right before the LF is dropped.
TEST(LastLines, SplitsAtLineFeedsAndKeepsTheTail) {
  struct Case {
    std::string text;
    std::uint64_t count;
    std::string expected;
  };
  const Case cases[] = {
      {"one\r\ntwo\r\nthree\r\n", 2, "two\nthree"},
      {"one\r\ntwo\r\nthree\r\n", 10, "one\ntwo\nthree"},
      {"one\ntwo\nlast", 1, "last"},
      {"one\ntwo\nlast", 2, "two\nlast"},
      {"a\rb\nc\r", 5, "a\rb\nc\r"},  // a CR without a LF stays
      {"a\n\nb\n", 3, "a\n\nb"},
      {"a\n\n", 1, ""},
      {"a\n\n", 2, "a\n"},
      {"\n", 3, ""},
      {"", 40, ""},
      {"x\ny\n", 0, ""},
      {"x\r\r\n", 1, "x\r"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes CR and LF, so a failure shows which line endings the case used.
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.text) << " lines " << c.count);
    EXPECT_EQ(last_lines(c.text, c.count), c.expected);
  }
}

TEST(ReadTail, StopsAtTheLineThatBeginsTheTail) {
  TempDir dir;
  // Lines of 100 bytes (99 + LF): the tail of n lines is exactly n * 100 bytes, across
  // several read chunks once n grows.
  std::string text;
  // Each line is "line N" padded with dots to 99 bytes plus an LF. The 3000 lines make 300000
  // bytes, and any tail starts at a multiple of 100.
  for (int i = 0; i < 3000; ++i) {
    std::string line = "line " + std::to_string(i);
    line.resize(99, '.');
    text += line + "\n";
  }
  const fs::path file = dir.write("log", text);
  // For n = 40 the expected tail is the last 4000 bytes. For 2999 it is everything but the first
  // line.
  for (std::uint64_t n : {1u, 2u, 40u, 655u, 656u, 2999u}) {
    SCOPED_TRACE(n);
    auto tail = read_tail(file, n);
    ASSERT_TRUE(tail);
    EXPECT_EQ(*tail, text.substr(text.size() - n * 100));
  }
  // A count at or beyond the number of lines returns the whole file.
  for (std::uint64_t n : {3000u, 3001u, 1000000u}) EXPECT_EQ(read_tail(file, n), text);
  EXPECT_EQ(read_tail(file, 0), "");

  // Without the final LF the last line counts all the same.
  const fs::path open_ended = dir.write("open", "a\nb\nc");
  EXPECT_EQ(read_tail(open_ended, 2), "b\nc");
  EXPECT_EQ(read_tail(dir.write("empty", ""), 3), "");
  // A missing path and a folder both give nullopt rather than "", so callers can tell no file from
  // an empty one.
  EXPECT_EQ(read_tail(dir.path() / "missing", 3), std::nullopt);
  EXPECT_EQ(read_tail(dir.path(), 3), std::nullopt);
}

TEST(ReadTail, ReadsOnlyTheEndOfALargeLog) {
  TempDir dir;
  const fs::path file = dir.path() / "verdle.log";
  // 50 MB: a byte that is not UTF-8, a sparse run of zero bytes, then 100 text lines.
  {
    std::ofstream out(file, std::ios::binary);
    out << '\xff';
    // Seeking 50 MiB past the single byte leaves a hole that reads back as zero bytes.
    out.seekp(50 * 1024 * 1024);
    for (int i = 0; i < 100; ++i) out << "entry " << i << "\r\n";
  }
  // The lines run from entry 0 to entry 99, so the last 40 begin at entry 60 (100 - 40).
  auto tail = read_tail(file, 40);
  ASSERT_TRUE(tail);
  // No zero byte from the hole reaches the tail, so the read stopped well before it.
  EXPECT_EQ(tail->find('\0'), std::string::npos);
  EXPECT_TRUE(tail->starts_with("entry 60\r\n")) << tail->substr(0, 20);
  // read_tail keeps the CR-LF endings, and last_lines turns them into LF.
  EXPECT_EQ(last_lines(*tail, 40).substr(0, 17), "entry 60\nentry 61");

  core::RuntimeInfo runtime;
  // verdle_log looks for home_override/zindleapps/<id>/verdle.log, so moving the file there sends
  // the same data through it.
  runtime.home_override = dir.path();
  fs::create_directories(dir.path() / "zindleapps" / "big");
  fs::rename(file, dir.path() / "zindleapps" / "big" / "verdle.log");
  auto answer = verdle_log(runtime, "big", 40);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->starts_with("entry 60\n"));
  EXPECT_TRUE(answer->ends_with("\nentry 99"));
  // Asked for everything, the first byte comes in and the log is not text.
  EXPECT_FALSE(verdle_log(runtime, "big", 200));
}

// A refused id gives exactly "<id> is not an app id.", while spaces and a single dot inside a name
// pass. The empty id reads the verdle.log directly under zindleapps.
TEST(VerdleLog, RefusesIdsThatLeaveTheAppsFolder) {
  TempDir dir;
  core::RuntimeInfo runtime;
  runtime.home_override = dir.path() / "home";
  // Each refused id would reach a real log if it were let through.
  dir.write("home/verdle.log", "outside\n");
  dir.write("home/zindleapps/a/b/verdle.log", "nested\n");
  dir.write("home/zindleapps/c:d/verdle.log", "colon\n");
  dir.write("home/zindleapps/e\\f/verdle.log", "backslash\n");
  dir.write("home/zindleapps/x..y/verdle.log", "dots\n");
  for (std::string id : {"..", "a/b", "c:d", "e\\f", "x..y", "/abs", "C:"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(verdle_log(runtime, id, 40), std::unexpected(id + " is not an app id."));
  }

  dir.write("home/zindleapps/Odd App.1/verdle.log", "fine\n");
  EXPECT_EQ(verdle_log(runtime, "Odd App.1", 40), "fine");
  dir.write("home/zindleapps/verdle.log", "empty id\n");
  EXPECT_EQ(verdle_log(runtime, "", 40), "empty id");

  const std::string missing = (dir.path() / "home" / "zindleapps" / "none" / "verdle.log").string();
  const std::string no_log = "There is no log at " + missing + " yet. The app has not been started on this computer.";
  // The missing-log message names the full path and comes back even for a count of 0, so the
  // file's existence is checked before the count is used.
  EXPECT_EQ(verdle_log(runtime, "none", 40), std::unexpected(no_log));
  EXPECT_EQ(verdle_log(runtime, "none", 0), std::unexpected(no_log));
  dir.write("home/zindleapps/bad/verdle.log", "ok\n\xff\xfe\n");
  EXPECT_FALSE(verdle_log(runtime, "bad", 40));
  // Bytes that are not UTF-8 fail the 40-line read, yet a count of 0 gives "", since none of the
  // content is kept.
  EXPECT_EQ(verdle_log(runtime, "bad", 0), "");
  fs::create_directories(dir.path() / "home" / "zindleapps" / "dir" / "verdle.log");
  EXPECT_FALSE(verdle_log(runtime, "dir", 40));
  // An id with an embedded NUL byte is refused as well.
  EXPECT_FALSE(verdle_log(runtime, std::string("a\0", 2), 40));
}

// The log is read from its end, whatever its size; anything but a file is no log.
class PlantedLog : public ::testing::TestWithParam<planted::Kind> {};

// Each planted kind must give the same no-log message as a missing file. The comparison runs in
// the lambda handed to planted::in_child.
TEST_P(PlantedLog, IsNoLogAndIsNeverWaitedOn) {
  TempDir dir;
  core::RuntimeInfo runtime;
  runtime.home_override = dir.path();
  const fs::path file = dir.path() / "zindleapps" / "demo" / "verdle.log";
  planted::plant(file, GetParam());
  // planted::plant reports trouble as a fatal gtest failure, so this stops the test before
  // verdle_log meets a half-made plant.
  ASSERT_FALSE(HasFatalFailure());
  const std::string no_log =
      "There is no log at " + file.string() + " yet. The app has not been started on this computer.";
  EXPECT_TRUE(planted::in_child([&] { return verdle_log(runtime, "demo", 40) == std::unexpected(no_log); }));
}

// The last argument names each instance after its kind, so a failure shows which plant caused it.
INSTANTIATE_TEST_SUITE_P(Kinds, PlantedLog,
                         ::testing::Values(planted::Kind::fifo, planted::Kind::link_to_dev_zero,
                                           planted::Kind::link_to_fifo, planted::Kind::folder),
                         [](const auto& kind) { return planted::name(kind.param); });

}  // namespace
}  // namespace launcher
