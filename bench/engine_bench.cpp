// Prints what the launcher adds to an engine run: "verdle_status" through the real
// dispatcher (task, blocking job, settings check, readers, judging, error-or-answer reply)
// beside the same engine command line spawned and read directly.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/setup.h"
#include "base/process.h"
#include "engine/runner.h"
#include "shell/test_shell.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 20;

std::string read_all(int fd) {
  std::string text;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

double ms_of(const std::function<bool()>& once) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!once()) std::exit(1);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main() {
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  if (!fs::exists(bin / "runtime" / "python.exe")) {
    std::fprintf(stderr, "engine_bench: no carried runtime in %s\n", bin.c_str());
    return 1;
  }
  char pattern[] = "/tmp/verdle-bench-XXXXXX";
  const fs::path home = ::mkdtemp(pattern);

  shell::TestShell shell(bin);
  app::Instance instance;
  instance.environment = base::env::Environment::of_process().with("VERDLE_LAUNCHER_HOME", home.string());
  base::tasks::Runtime runtime(2);
  if (!app::setup_launcher(shell, runtime, instance)) return 1;

  const auto through = [&] {
    shell::Call call;
    call.window = "main";
    call.url = "verdle://localhost/index.html";
    call.command = "verdle_status";
    call.args = base::json::Value::object();
    auto reply = std::make_shared<shell::RecordingReply>();
    call.reply = reply;
    if (!app::dispatch_command(*instance.app, call)) return false;
    shell.pump_until([&] { return reply->answered(); }, std::chrono::seconds(60));
    return reply->answer().has_value();
  };

  // The same program, arguments and environment, without the launcher around it.
  const auto line = engine::build_engine_command(instance.launcher->runtime, {"status", "--json"});
  if (!line) return 1;
  const base::process::Command command{line->program, line->args, line->environment, line->env};
  const auto alone = [&] {
    auto child = base::process::spawn(command);
    if (!child) return false;
    const std::string out = read_all(child->take_stdout());
    (void)read_all(child->take_stderr());
    auto code = child->wait();
    return code && *code == 0 && !out.empty();
  };

  // Rounds alternate, so a change in the machine's load falls on both sides alike.
  for (int i = 0; i < 2; ++i) {
    (void)ms_of(through);
    (void)ms_of(alone);
  }
  std::vector<double> via, direct;
  for (int i = 0; i < kRounds; ++i) {
    via.push_back(ms_of(through));
    direct.push_back(ms_of(alone));
  }

  std::printf("engine status run, median of %d:  through the dispatcher %7.1f ms   alone %7.1f ms   ratio %.2f\n",
              kRounds, median(via), median(direct), median(via) / median(direct));
  fs::remove_all(home);
  std::fflush(stdout);
  // A tray rebuild may still hold a blocking job; nothing here waits for it.
  std::_Exit(0);
}
