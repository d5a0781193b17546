// A launcher set up for real with the recording shell, in a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/dispatch.h"
#include "app/setup.h"
#include "base/files.h"
#include "device/models_watch.h"
#include "shell/test_shell.h"

namespace app::testing {

namespace fs = std::filesystem;

class LauncherFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/verdle-app-XXXXXX";
    root_ = ::mkdtemp(pattern);
    resources_ = root_ / "res";
    home_ = root_ / "home";
    fs::create_directories(resources_ / "runtime");
    fs::create_directories(home_);
    std::ofstream(resources_ / "runtime" / "python.exe") << "#!/bin/sh\n";
    ::setenv("VERDLE_LAUNCHER_HOME", home_.c_str(), 1);
    shell_ = std::make_unique<shell::TestShell>(resources_);
  }
  void TearDown() override {
    // The watcher's threads reach the Launcher and the runtime: they end first.
    if (instance_.launcher) {
      EXPECT_TRUE(device::end_models_watch(instance_.launcher->watch, std::chrono::seconds(10)));
    }
    ::unsetenv("VERDLE_LAUNCHER_HOME");
    // A tray rebuild's engine run may still be writing under the home folder.
    std::error_code ec;
    for (int i = 0; i < 100 && fs::remove_all(root_, ec) == static_cast<std::uintmax_t>(-1); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void write_home_file(const std::string& name, std::string_view text) {
    fs::create_directories(home_ / ".zindleapps");
    std::ofstream(home_ / ".zindleapps" / name, std::ios::binary) << text;
  }
  std::string home_file(const std::string& name) {
    return base::files::read_all(home_ / ".zindleapps" / name).value_or("<missing>");
  }

  // Nothing listens on port 1: manifest and icon fetches fail at once, on this machine.
  // The automatic update checks stay off, as their thread would outlive this Launcher.
  shell::Status start() {
    instance_.update_feed = "https://127.0.0.1:1/launcher/latest.json";
    instance_.update_checks = false;
    instance_.models_watch = watch_at_setup_;
    auto started = setup_launcher(*shell_, runtime_, instance_);
    if (instance_.app) instance_.app->service = "https://127.0.0.1:1";
    return started;
  }

  // One page call from `window`, answered before it returns (task calls are awaited).
  std::shared_ptr<shell::RecordingReply> call(const std::string& cmd, const char* args_json = "{}",
                                              const std::string& window = "main") {
    auto reply = std::make_shared<shell::RecordingReply>();
    shell::Call c;
    c.window = window;
    c.url = "verdle://localhost/index.html";
    c.command = cmd;
    c.args = base::json::parse(args_json)->value;
    c.reply = reply;
    if (!dispatch_command(*instance_.app, c)) reply->reject(shell::OrderedJson("Command " + cmd + " not found"));
    shell_->pump_until([&] { return reply->answered(); }, std::chrono::seconds(30));
    return reply;
  }

  bool watch_at_setup_ = false;
  fs::path root_, resources_, home_;
  std::unique_ptr<shell::TestShell> shell_;
  Instance instance_;
  // Destroyed first, so no task step runs against a Launcher that is gone.
  base::tasks::Runtime runtime_{2};
};

}  // namespace app::testing
