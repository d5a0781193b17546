/*
 * Exercises base::process::spawn and Child through /bin/sh scripts. It covers argument passing,
 * the environment a child starts from, standard input as the null device or a pipe, polling,
 * killing and reaping, exec failures and the descriptors a child inherits, and finally the
 * one-value channel. The helper run drains both output pipes to end of file before calling wait,
 * so each output is complete when the exit code is checked.
 */
#include "base/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using base::process::Child;
using base::process::Command;
using base::process::Input;
using namespace std::chrono_literals;

// Reads until end of file or an error, retrying reads interrupted by a signal, then closes fd, so
// the caller hands over ownership.
std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Command shell(std::string script, Input input = Input::null_device) {
  // With sh -c, the word after the script becomes $0, so any later arguments start at $1.
  return Command{"/bin/sh", {"-c", std::move(script), "sh"}, base::env::Environment::of_process(), {}, input};
}

struct Finished {
  std::string out;
  std::string err;
  int code = -1;
};

Finished run(const Command& command) {
  auto child = base::process::spawn(command);
  EXPECT_TRUE(child.has_value()) << child.error();
  // The failed spawn is already reported above. The empty Finished with code -1 lets the test
  // continue to its own checks.
  if (!child) return {};
  // Both pipes drained at once, so a child that fills one cannot stall on it.
  std::string err;
  std::thread err_reader([&, fd = child->take_stderr()] { err = read_to_end(fd); });
  Finished f;
  f.out = read_to_end(child->take_stdout());
  err_reader.join();
  f.err = std::move(err);
  // wait comes after both pipes reach end of file, so the output is complete before the code is
  // read.
  auto code = child->wait();
  EXPECT_TRUE(code.has_value());
  f.code = code.value_or(-1);
  return f;
}

TEST(Process, PassesArgumentsAndPipesBothStreams) {
  // The empty argument and the one with a space must each arrive as one word. "sh" fills $0 and so
  // stays out of "$@".
  Command c{"/bin/sh",
            {"-c", R"(for a in "$@"; do printf '[%s]' "$a"; done; echo; echo oops >&2; exit 7)", "sh", "two words", "",
             "--json", "é"},
            {},
            {},
            Input::null_device};
  const Finished f = run(c);
  EXPECT_EQ(f.out, "[two words][][--json][é]\n");
  EXPECT_EQ(f.err, "oops\n");
  EXPECT_EQ(f.code, 7);
}

TEST(Process, StartsFromTheGivenEnvironmentAndSetsTheGivenVariablesOverIt) {
  // HOME must be set here, or its absence from the child's output would prove nothing.
  ASSERT_NE(std::getenv("HOME"), nullptr);
  Command c = shell(R"(env | grep '^VERDLE_PROCESS_\|^HOME=' | sort)");
  // Only what the command names: the process's own HOME stays out.
  c.environment =
      base::env::Environment({"PATH=/usr/bin:/bin", "VERDLE_PROCESS_KEPT=kept", "VERDLE_PROCESS_SET=old"});
  // Entries in env are applied over environment in order: SET replaces old, and the later TWICE
  // wins with 2.
  c.env = {{"VERDLE_PROCESS_SET", "new"}, {"VERDLE_PROCESS_ADDED", "a=b c"}, {"VERDLE_PROCESS_TWICE", "1"},
           {"VERDLE_PROCESS_TWICE", "2"}};
  const Finished f = run(c);
  EXPECT_EQ(f.out,
            "VERDLE_PROCESS_ADDED=a=b c\n"
            "VERDLE_PROCESS_KEPT=kept\n"
            "VERDLE_PROCESS_SET=new\n"
            "VERDLE_PROCESS_TWICE=2\n");
}

TEST(Process, AnArgumentHoldingANulStartsNothing) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL in the script, and spawn must refuse it rather than cut
  // the argument there.
  auto refused = base::process::spawn(shell("echo \"$1\" > /dev/null"s + "\0; echo ran"s));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "an argument holds a NUL byte, which a command line cannot carry");
}

TEST(Process, StandardInputIsTheNullDeviceOrAPipe) {
  // The null device: the child reads the end at once.
  Finished f = run(shell("cat; echo done"));
  EXPECT_EQ(f.out, "done\n");

  auto child = base::process::spawn(shell("cat; echo '|end'", Input::pipe));
  ASSERT_TRUE(child.has_value()) << child.error();
  const int in = child->take_stdin();
  ASSERT_GE(in, 0);
  // Six bytes including the newline. Closing the write end gives cat end of file, so the script
  // can print |end and exit.
  EXPECT_EQ(::write(in, "key\n x", 6), 6);
  ::close(in);
  EXPECT_EQ(read_to_end(child->take_stdout()), "key\n x|end\n");
  EXPECT_EQ(child->wait(), 0);

  auto plain = base::process::spawn(shell("true"));
  ASSERT_TRUE(plain.has_value());
  // Without Input::pipe there is no write end to hand out, shown as -1.
  EXPECT_EQ(plain->take_stdin(), -1);
  EXPECT_EQ(plain->wait(), 0);
}

TEST(Process, AskingWithoutBlockingKillingAndReaping) {
  auto child = base::process::spawn(shell("exec sleep 30"));
  ASSERT_TRUE(child.has_value());
  // try_wait yields an error, an empty inner optional while the child runs, or its exit code.
  auto state = child->try_wait();
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->has_value()) << "still running";

  ASSERT_TRUE(child->kill().has_value());
  // A child ended by a signal reports 128 plus the signal number, here SIGKILL's 9.
  EXPECT_EQ(child->wait(), 128 + 9);
  // Reaped: the code is repeated and nothing more is sent to the pid.
  auto again = child->try_wait();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, std::optional<int>(128 + 9));
  EXPECT_TRUE(child->kill().has_value());
  EXPECT_EQ(child->wait(), 128 + 9);

  auto ends = base::process::spawn(shell("exit 3"));
  ASSERT_TRUE(ends.has_value());
  std::optional<int> code;
  // Polls without blocking, resting up to 40 ms between looks, until exit code 3 shows.
  while (!code) {
    auto s = ends->try_wait();
    ASSERT_TRUE(s.has_value()) << s.error();
    code = *s;
    if (!code) ends->wait_exit_for(40ms);
  }
  EXPECT_EQ(*code, 3);

  // The shell sends itself SIGTERM, 15.
  EXPECT_EQ(run(shell("kill -TERM $$")).code, 128 + 15);
}

TEST(Process, AnUnstartableProgramIsTheSystemsDescription) {
  auto missing = base::process::spawn(Command{"/nonexistent/python.exe", {}, {}, {}, Input::null_device});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");

  // The process id in the name keeps concurrent runs from sharing the file.
  const fs::path plain = fs::temp_directory_path() / ("verdle-process-plain-" + std::to_string(::getpid()));
  std::ofstream(plain) << "#!/bin/sh\n";
  // Read and write for the owner only; without an execute bit, exec fails with EACCES.
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  auto not_executable = base::process::spawn(Command{plain, {}, {}, {}, Input::null_device});
  // The file is removed before the checks, so a failed ASSERT leaves nothing behind.
  fs::remove(plain);
  ASSERT_FALSE(not_executable.has_value());
  EXPECT_EQ(not_executable.error(), "Permission denied");
}

TEST(Process, TheChildHoldsOnlyItsStandardStreams) {
  // A descriptor some other part of the process opened without close-on-exec.
  const int stray = ::fcntl(STDERR_FILENO, F_DUPFD, 3);
  ASSERT_GE(stray, 3);
  // Builtins only: a pipeline or a listing would open descriptors of its own in the shell.
  auto child = base::process::spawn(
      shell("for f in $(seq 0 63); do [ -e /proc/$$/fd/$f ] && printf '%s ' $f; done; exit 0", Input::pipe));
  ASSERT_TRUE(child.has_value());
  const int in = child->take_stdin();
  const int out = child->take_stdout();
  const int err = child->take_stderr();
  for (int fd : {in, out, err}) {
    EXPECT_GT(fd, 2);
    // The parent's pipe ends must not leak into children spawned later.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "parent end " << fd;
  }
  ::close(in);
  ::close(err);
  // Only the three standard streams remain: the stray descriptor and the parent's pipe ends were
  // closed in the child.
  EXPECT_EQ(read_to_end(out), "0 1 2 ");
  EXPECT_EQ(child->wait(), 0);
  ::close(stray);
}

TEST(Process, TheExitWaitWakesAtTheEnd) {
  const long probe = ::syscall(SYS_pidfd_open, ::getpid(), 0);
  if (probe < 0) GTEST_SKIP() << "no pidfd here; the wait sleeps its whole time";
  ::close(static_cast<int>(probe));

  auto child = base::process::spawn(shell("sleep 0.2"));
  ASSERT_TRUE(child.has_value());
  const auto start = std::chrono::steady_clock::now();
  child->wait_exit_for(20s);
  // The child ends after 0.2 s, so a wait that wakes on exit returns long before its 20 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  auto state = child->try_wait();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, std::optional<int>(0));
}

TEST(Channel, HandsOverOneValue) {
  auto [tx, rx] = base::process::channel<std::string>();
  // The sender is moved into the thread and destroyed there after send.
  std::thread sender([tx = std::move(tx)]() mutable { tx.send("text"); });
  EXPECT_EQ(rx.receive_for(60s), std::optional<std::string>("text"));
  sender.join();
  // The value was already taken and the sender is gone, so a zero-length look finds nothing.
  EXPECT_EQ(rx.receive_for(0ms), std::nullopt) << "a value is given out once";
}

TEST(Channel, NothingWhenTheWindowPassesOrTheSenderGoes) {
  auto [tx, rx] = base::process::channel<int>();
  EXPECT_EQ(rx.receive_for(10ms), std::nullopt);
  tx.send(5);
  EXPECT_EQ(rx.receive_for(0ms), std::optional<int>(5)) << "a late value is still there for a later look";

  auto [gone_tx, gone_rx] = base::process::channel<int>();
  // The thread only owns the sender and destroys it on exit.
  std::thread dropper([s = std::move(gone_tx)] {});
  dropper.join();
  // A dropped sender ends the wait at once; a broken one would take the whole minute.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(gone_rx.receive_for(60s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(Channel, AValueSentAfterTheReceiverIsGoneIsDropped) {
  auto payload = std::make_shared<int>(1);
  std::weak_ptr<int> watch = payload;
  {
    auto [tx, rx] = base::process::channel<std::shared_ptr<int>>();
    { auto dropped = std::move(rx); }
    tx.send(std::move(payload));
    // With no receiver, send drops the payload at once, and it held the only owner, so the object
    // is freed.
    EXPECT_TRUE(watch.expired());
  }

  // Sent but never received: released with the receiver.
  auto kept = std::make_shared<int>(2);
  watch = kept;
  auto [tx, rx] = base::process::channel<std::shared_ptr<int>>();
  tx.send(std::move(kept));
  // The channel holds the only owner until the receiver goes.
  EXPECT_FALSE(watch.expired());
  { auto dropped = std::move(rx); }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
