// Prints the round trip of an inline command (settings_read) through the real dispatcher:
// decode, body, compact answer, reply. No web view: this is the launcher's own share.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/dispatch.h"
#include "app/setup.h"
#include "shell/test_shell.h"

namespace fs = std::filesystem;

int main() {
  char pattern[] = "/tmp/verdle-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "runtime");
  std::ofstream(root / "runtime" / "python.exe") << "";
  ::setenv("VERDLE_LAUNCHER_HOME", (root / "home").c_str(), 1);

  shell::TestShell shell(root);
  base::tasks::Runtime runtime(2);
  app::Instance instance;
  if (!app::setup_launcher(shell, runtime, instance)) return 1;

  auto once = [&](const char* cmd, const base::json::Value& args) {
    shell::Call call;
    call.window = "main";
    call.command = cmd;
    call.args = args;
    auto reply = std::make_shared<shell::RecordingReply>();
    call.reply = reply;
    app::dispatch_command(*instance.app, call);
    return reply->answered();
  };

  const base::json::Value none = base::json::Value::object();
  const base::json::Value refused = base::json::parse(R"({"next":{"seen":5}})")->value;
  for (auto [name, cmd, args] : {std::tuple{"settings_read", "settings_read", &none},
                                 std::tuple{"settings_write refused", "settings_write", &refused}}) {
    constexpr int rounds = 20000;
    std::vector<double> ns(rounds);
    for (int i = 0; i < rounds; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      if (!once(cmd, *args)) return 1;
      ns[i] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    std::sort(ns.begin(), ns.end());
    std::printf("inline command %-24s median %8.0f ns   p99 %8.0f ns   (%d calls)\n", name, ns[rounds / 2],
                ns[rounds * 99 / 100], rounds);
  }
  fs::remove_all(root);
  std::fflush(stdout);
  std::_Exit(0);
}
