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
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::unique_ptr<InstanceListener> first() {
    auto claim = claim_instance(dir_, SecondLaunch{{"launcher"}, "/"});
    EXPECT_TRUE(claim) << (claim ? "" : claim.error());
    if (!claim || !std::holds_alternative<std::unique_ptr<InstanceListener>>(*claim)) return nullptr;
    auto listener = std::move(std::get<std::unique_ptr<InstanceListener>>(*claim));
    listener->on_launch([this](SecondLaunch l) { heard_.push_back(std::move(l)); });
    return listener;
  }

  // Runs the main loop until `count` launches arrived (or a generous limit passed).
  void hear(std::size_t count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (heard_.size() < count && std::chrono::steady_clock::now() < limit) {
      g_main_context_iteration(nullptr, FALSE);
      ::usleep(1000);
    }
  }
  // A raw client writing `bytes` and closing.
  void send_raw(const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto path = (dir_ / "instance.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    std::size_t done = 0;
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
  std::ofstream(dir_ / "instance.sock") << "left behind";
  {
    auto listener = first();
    ASSERT_NE(listener, nullptr);
  }
  auto listener = first();
  ASSERT_NE(listener, nullptr);
  auto claim = claim_instance(dir_, SecondLaunch{{"launcher", "again"}, "/"});
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*claim));
  hear(1);
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].args.back(), "again");
}

TEST(LaunchLine, OneLineThatReadsBack) {
  const SecondLaunch launch{{"p", "a\nb", "\xFF"}, "/c"};
  const auto line = launch_line(launch);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  auto back = read_launch_line(line);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->args[1], "a\nb");
  EXPECT_EQ(back->args[2], "\xEF\xBF\xBD");  // taken as text
  EXPECT_EQ(back->cwd, "/c");
}

}  // namespace
}  // namespace platform::linux_gtk
