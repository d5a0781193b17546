/*
 * Tests how the launcher keeps one running copy per folder. The first claim_instance call returns
 * an InstanceListener bound to instance.sock, and each later call hands its arguments and working
 * folder over that socket as one JSON line. The listener reads only while the GLib default main
 * context iterates, so the fixture polls that context while it waits. Heard launches are collected
 * in heard_ through the on_launch callback. Raw clients probe malformed lines, the connection cap
 * and the patience timeout, and the LaunchLine tests check the line's size bound and its count of
 * dropped arguments.
 */
#include "platform/linux/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>

namespace platform::linux_gtk {
namespace {

namespace fs = std::filesystem;

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/verdle-instance-XXXXXX";
    // mkdtemp replaces the X's in place and returns the folder it made, so each test gets a fresh
    // one.
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(dir_, ec);
  }

  std::unique_ptr<InstanceListener> first(ListenerLimits limits = {}) {
    auto claim = claim_instance(dir_, SecondLaunch{{"launcher"}, "/"}, limits);
    EXPECT_TRUE(claim) << (claim ? "" : claim.error());
    // Returns null both when the claim failed and when it handed over instead, so callers can
    // ASSERT_NE on the result.
    if (!claim || !std::holds_alternative<std::unique_ptr<InstanceListener>>(*claim)) return nullptr;
    auto listener = std::move(std::get<std::unique_ptr<InstanceListener>>(*claim));
    // The callback is set after the claim, so only launches handed over later are recorded.
    listener->on_launch([this](SecondLaunch l) { heard_.push_back(std::move(l)); });
    return listener;
  }

  // Runs the main loop until `count` launches arrived (or a generous limit passed).
  void hear(std::size_t count) {
    // FALSE makes each iteration non-blocking, the 1 ms sleep keeps the wait from spinning, and
    // the 30 s bound turns a silent listener into a failure rather than a hang.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (heard_.size() < count && std::chrono::steady_clock::now() < limit) {
      g_main_context_iteration(nullptr, FALSE);
      ::usleep(1000);
    }
  }
  // A raw client, connected and sending nothing yet.
  int connect_raw() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto path = (dir_ / "instance.sock").string();
    // The path is copied without its terminator, which the zeroed address supplies; at 41 bytes it
    // fits well inside sun_path.
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    return fd;
  }
  // Whether the listener has closed its end of a raw client's connection.
  static bool closed_by_listener(int fd) {
    char byte = 0;
    // With MSG_DONTWAIT, recv gives 0 only on an orderly close; an open, silent connection gives
    // -1 instead.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  }
  // Runs the main loop until `done` holds (or a generous limit passed).
  template <typename Done>
  bool run_until(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      g_main_context_iteration(nullptr, FALSE);
      ::usleep(1000);
    }
    return done();
  }
  // A raw client writing `bytes` and closing.
  void send_raw(const std::string& bytes) {
    const int fd = connect_raw();
    std::size_t done = 0;
    // Sends never block and the loop runs between tries: the listener shares this thread, so a
    // blocking send larger than the socket buffer would wait forever. MSG_NOSIGNAL turns a closed
    // peer into an error instead of SIGPIPE.
    while (done < bytes.size()) {
      // The listener reads only while the loop runs.
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) done += static_cast<std::size_t>(n);
      g_main_context_iteration(nullptr, FALSE);
    }
    ::close(fd);
  }

  fs::path dir_;
  std::vector<SecondLaunch> heard_;
};

TEST_F(SingleInstance, ASecondClaimHandsItsLaunchToTheFirst) {
  auto listener = first();
  ASSERT_NE(listener, nullptr);
  // The arguments hold a line feed and quotes that must cross the socket unchanged, and the folder
  // holds a space.
  const SecondLaunch second{{"/usr/bin/launcher", "zindleverdle://install/abc", "two\nlines \"quoted\""},
                            "/home/someone/a folder"};
  auto claim = claim_instance(dir_, second);
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*claim));
  hear(1);
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].args, second.args);
  EXPECT_EQ(heard_[0].cwd, second.cwd);

  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "instance.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SingleInstance, BadLinesAreDroppedAndTheListenerGoesOn) {
  auto listener = first();
  ASSERT_NE(listener, nullptr);
  // Invalid JSON, a non-string argument, a missing cwd, an empty connection and an overlong line
  // are each dropped, so the one launch heard must be the last.
  send_raw("not json\n");
  send_raw(R"({"cwd":"/","args":[1]})" "\n");
  send_raw(R"({"args":["launcher"]})" "\n");
  send_raw("");
  // Longer than a line may be, though well-formed.
  send_raw(R"({"cwd":"/","args":[")" + std::string(InstanceListener::max_line, 'a') + "\"]}\n");
  // The line ends at its line feed, or at the end of the stream.
  send_raw(R"({"cwd":"/x","args":["launcher","last"]})");
  hear(1);
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].cwd, "/x");
  EXPECT_EQ(heard_[0].args, (std::vector<std::string>{"launcher", "last"}));
}

TEST_F(SingleInstance, TheLockGoesWithTheListenerAndAStaleSocketIsReplaced) {
  // A plain file left at the socket's path must not stop the claim.
  std::ofstream(dir_ / "instance.sock") << "left behind";
  {
    auto listener = first();
    ASSERT_NE(listener, nullptr);
  }
  // The first listener was destroyed at the closing brace, so this claim must find the lock free.
  auto listener = first();
  ASSERT_NE(listener, nullptr);
  auto claim = claim_instance(dir_, SecondLaunch{{"launcher", "again"}, "/"});
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*claim));
  hear(1);
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].args.back(), "again");
}

// A patient listener, so only the count closes connections here.
TEST_F(SingleInstance, ConnectionsBeyondTheCountCloseTheOldestAndARealLaunchIsHeard) {
  constexpr std::size_t count = 3;
  auto listener = first({.connections = count, .patience = std::chrono::seconds(60)});
  ASSERT_NE(listener, nullptr);
  std::vector<int> idle;
  // Four idle connections against a cap of three: the fourth makes the listener close the first.
  for (std::size_t i = 0; i < count + 1; ++i) idle.push_back(connect_raw());
  EXPECT_TRUE(run_until([&] { return closed_by_listener(idle[0]); }));
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(closed_by_listener(idle[i])) << i;

  auto claim = claim_instance(dir_, SecondLaunch{{"launcher", "zindleverdle://install/abc"}, "/"});
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*claim));
  hear(1);
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].args.back(), "zindleverdle://install/abc");
  // The handed-over launch was one more connection over the cap, so the next-oldest idle one,
  // idle[1], was closed to make room.
  EXPECT_TRUE(closed_by_listener(idle[1]));
  for (std::size_t i = 2; i < idle.size(); ++i) EXPECT_FALSE(closed_by_listener(idle[i])) << i;
  for (int fd : idle) ::close(fd);
}

TEST_F(SingleInstance, AConnectionThatTakesTooLongIsClosedUnheard) {
  auto listener = first({.connections = 8, .patience = std::chrono::milliseconds(200)});
  ASSERT_NE(listener, nullptr);
  const int idle = connect_raw();
  const int slow = connect_raw();
  const std::string half = R"({"cwd":"/","args":["launcher",)";
  ASSERT_EQ(::send(slow, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
  // After 200 ms both are closed, the silent one and the one that sent half a line, and the half
  // line is not delivered.
  EXPECT_TRUE(run_until([&] { return closed_by_listener(idle) && closed_by_listener(slow); }));
  EXPECT_TRUE(heard_.empty());
  ::close(idle);
  ::close(slow);

  auto claim = claim_instance(dir_, SecondLaunch{{"launcher", "after"}, "/"});
  ASSERT_TRUE(claim) << claim.error();
  hear(1);
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].args.back(), "after");
}

TEST_F(SingleInstance, ALaunchTooLongToHandOverArrivesWithTheArgumentsThatFit) {
  auto listener = first();
  ASSERT_NE(listener, nullptr);
  const std::string huge(InstanceListener::max_line + 1, 'x');
  auto claim = claim_instance(
      dir_, SecondLaunch{{"launcher", "zindleverdle://install/abc", huge, "zindleverdle://install/def"}, "/home"});
  ASSERT_TRUE(claim) << claim.error();
  hear(1);
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].args,
            (std::vector<std::string>{"launcher", "zindleverdle://install/abc", "zindleverdle://install/def"}));
  EXPECT_EQ(heard_[0].cwd, "/home");
  EXPECT_EQ(heard_[0].dropped, 1u);
}

TEST(LaunchLine, NeverLongerThanTheBoundAndCountsWhatItLeavesOut) {
  const std::size_t bound = InstanceListener::max_line;
  const std::string link = "zindleverdle://install/abc";
  struct Case {
    const char* what;
    SecondLaunch launch;
    std::vector<std::string> args;  // as read back
    std::string cwd;
    std::size_t dropped;
  };
  // A too-long program name keeps its slot as an empty string and counts as dropped; a too-long
  // cwd becomes empty without being counted; a count already set on the launch is carried over.
  const Case cases[] = {
      {"fits", {{"launcher", link}, "/c"}, {"launcher", link}, "/c", 0},
      {"one too long", {{"launcher", std::string(bound, 'x'), link}, "/c"}, {"launcher", link}, "/c", 1},
      // Escaping counts: 20,000 control bytes are six times as many in the line.
      {"long once escaped", {{"launcher", std::string(20'000, '\x01'), link}, "/c"}, {"launcher", link}, "/c", 1},
      {"the program too long", {{std::string(bound, 'p'), link}, "/c"}, {"", link}, "/c", 1},
      {"a working folder too long", {{"launcher", link}, std::string(bound, 'c')}, {"launcher", link}, "", 0},
      {"already short of some", {{"launcher", link}, "/c", 2}, {"launcher", link}, "/c", 2},
      {"no arguments at all", {{}, "/c"}, {}, "/c", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto line = launch_line(c.launch);
    // A line is at most max_line bytes plus its line feed, which is its only line feed and its
    // last byte.
    EXPECT_LE(line.size(), bound + 1);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    auto back = read_launch_line(line);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->args, c.args);
    EXPECT_EQ(back->cwd, c.cwd);
    EXPECT_EQ(back->dropped, c.dropped);
  }

  // Many short ones: those that fit come first and in order, the line nearly full.
  std::vector<std::string> many{"launcher"};
  // Each added argument is its index followed by 96 letters, 97 to 99 bytes, so only part of the
  // 1000 fit.
  for (int i = 0; i < 1000; ++i) many.push_back(std::to_string(i) + std::string(96, 'a'));
  const auto line = launch_line({many, "/c"});
  EXPECT_LE(line.size(), bound + 1);
  // The line must come within 200 bytes of the bound, about two arguments' worth, so packing does
  // not stop early.
  EXPECT_GT(line.size(), bound - 200);
  auto back = read_launch_line(line);
  ASSERT_TRUE(back) << back.error();
  ASSERT_LT(back->args.size(), many.size());
  EXPECT_TRUE(std::equal(back->args.begin(), back->args.end(), many.begin()));
  EXPECT_EQ(back->args.size() + back->dropped, many.size());
}

TEST(LaunchLine, ACountOfDroppedArgumentsMustBeAWholeNumber) {
  // A negative, fractional or quoted count makes the whole line unreadable.
  for (const char* line : {R"({"cwd":"/","args":[],"dropped":-1})", R"({"cwd":"/","args":[],"dropped":1.5})",
                           R"({"cwd":"/","args":[],"dropped":"2"})"}) {
    EXPECT_FALSE(read_launch_line(line)) << line;
  }
  auto fine = read_launch_line(R"({"cwd":"/","args":["p"],"dropped":3})");
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ(fine->dropped, 3u);
}

TEST(LaunchLine, OneLineThatReadsBack) {
  const SecondLaunch launch{{"p", "a\nb", "\xFF"}, "/c"};
  const auto line = launch_line(launch);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  auto back = read_launch_line(line);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->args[1], "a\nb");
  // 0xFF is not valid UTF-8, so it reads back as U+FFFD, the replacement character.
  EXPECT_EQ(back->args[2], "\xEF\xBF\xBD");  // taken as text
  EXPECT_EQ(back->cwd, "/c");
}

}  // namespace
}  // namespace platform::linux_gtk
