// Prints the round trip of inline commands through the real dispatcher: decode, body,
// compact answer, reply. No web view: this is the launcher's own share. app_needs runs
// against a cached Snapshot of 24 models for 30 apps, as a page asks at every redraw.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/dispatch.h"
#include "app/setup.h"
#include "shell/test_shell.h"

namespace fs = std::filesystem;

// Makes a throwaway launcher home under /tmp, starts the launcher on a test shell with update
// checks and the models watch turned off, puts a made-up model snapshot in its cache, and then
// times three inline commands through the real dispatcher.
int main() {
  // mkdtemp fills in the XXXXXX in place, so the pattern has to be a writable array rather than a
  // string literal.
  char pattern[] = "/tmp/verdle-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "runtime");
  // The file is left empty, because every command timed here is inline and none of them starts an
  // engine run.
  std::ofstream(root / "runtime" / "python.exe") << "";

  shell::TestShell shell(root);
  base::tasks::Runtime runtime(2);
  app::Instance instance;
  // The home sits inside the temporary root, so whatever the settings commands write is removed
  // along with the root at the end.
  instance.environment = base::env::Environment::of_process().with("VERDLE_LAUNCHER_HOME", (root / "home").string());
  instance.update_checks = false;
  instance.models_watch = false;
  if (!app::setup_launcher(shell, runtime, instance)) return 1;

  core::Snapshot snapshot;
  snapshot.npu = {16, 6, 10};
  base::json::Value apps = base::json::Value::array();
  for (int i = 0; i < 24; ++i) {
    // The first four models (i from 0 to 3) go to `loaded` and the other twenty go to
    // `downloaded`; the kinds cycle through eight values, so model-9 is kind-1.
    core::Model m{"model-" + std::to_string(i), "kind-" + std::to_string(i % 8), "text", 1 + i % 5, std::nullopt};
    (i < 4 ? snapshot.loaded : snapshot.downloaded).push_back(std::move(m));
  }
  for (int i = 0; i < 30; ++i) {
    // App i needs kind i%8 and kind (i+3)%8, so app-5 needs kind-5 and kind-0; every app prefers
    // kind-7.
    apps.push_back({{"id", "app-" + std::to_string(i)},
                    {"name", "App " + std::to_string(i)},
                    {"needs", {"kind-" + std::to_string(i % 8), "kind-" + std::to_string((i + 3) % 8)}},
                    {"prefers", {"kind-7"}}});
  }
  // The snapshot is put into the cache directly, so app_needs reads it without any models watch
  // having run.
  instance.launcher->models.snapshot = snapshot;

  // Sends one command as the main window on the launcher's page URL and returns the recording
  // reply, so the caller can read the answer or the error.
  auto once = [&](const char* cmd, const base::json::Value& args) {
    shell::Call call;
    call.window = "main";
    call.url = "verdle://localhost/index.html";
    call.command = cmd;
    call.args = args;
    auto reply = std::make_shared<shell::RecordingReply>();
    call.reply = reply;
    app::dispatch_command(*instance.app, call);
    return reply;
  };

  const base::json::Value none = base::json::Value::object();
  const base::json::Value refused = base::json::parse(R"({"next":{"seen":5}})")->value;
  const base::json::Value needs = {{"apps", apps}};
  for (auto [name, cmd, args] : {std::tuple{"settings_read", "settings_read", &none},
                                 std::tuple{"settings_write refused", "settings_write", &refused},
                                 std::tuple{"app_needs (30 apps)", "app_needs", &needs}}) {
    // A figure for a refusal it did not mean to measure would be worthless.
    if (once(cmd, *args)->answer().has_value() == (args == &refused)) {
      std::fprintf(stderr, "%s did not answer as expected: %s\n", name, once(cmd, *args)->error().value_or("").c_str());
      return 1;
    }
    // app_needs builds a report over 30 apps and 24 models on each call, so it gets a tenth of the
    // rounds the settings commands get.
    const int rounds = std::string_view(cmd) == "app_needs" ? 2000 : 20000;
    std::vector<double> ns(rounds);
    for (int i = 0; i < rounds; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      if (!once(cmd, *args)->answered()) return 1;
      ns[i] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    std::sort(ns.begin(), ns.end());
    // With 20000 rounds the median is ns[10000] and the p99 is ns[19800].
    std::printf("inline command %-24s median %8.0f ns   p99 %8.0f ns   (%d calls)\n", name, ns[rounds / 2],
                ns[rounds * 99 / 100], rounds);
  }
  fs::remove_all(root);
  std::fflush(stdout);
  // This ends the process without running the destructors of the runtime, the instance or the
  // shell; the fflush just above is what makes sure the printed lines are kept.
  std::_Exit(0);
}
