// A launcher set up for real with the recording shell, in a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
    // The machine's own settings for the launcher stay out; a test sets what it needs.
    environment_ = base::env::Environment::of_process();
    for (const char* name : {"VERDLE_LAUNCHER_HOME", "VERDLE_LAUNCHER_SITE", "VERDLE_LAUNCHER_UPDATE_FEED"}) {
      environment_ = environment_.without(name);
    }
    environment_ = environment_.with("VERDLE_LAUNCHER_HOME", home_.string());
    shell_ = std::make_unique<shell::TestShell>(resources_);
  }
  void TearDown() override {
    // The watcher's threads reach the Launcher and the runtime: they end first.
    if (instance_.launcher) {
      EXPECT_TRUE(device::end_models_watch(instance_.launcher->watch, std::chrono::seconds(10)));
    }
    // Tray rebuilds and other background work write under the home folder until they end;
    // a window they wait for is made on this thread.
    EXPECT_TRUE(shell_->pump_until([&] { return runtime_.wait_quiet(std::chrono::milliseconds(0)); },
                                   std::chrono::seconds(30)));
    std::error_code ec;
    fs::remove_all(root_, ec);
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
    instance_.environment = environment_;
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
  // What the launcher is started with; set before start().
  base::env::Environment environment_;
  fs::path root_, resources_, home_;
  std::unique_ptr<shell::TestShell> shell_;
  Instance instance_;
  // Destroyed first, so no task step runs against a Launcher that is gone.
  base::tasks::Runtime runtime_{2};
};

}  // namespace app::testing
