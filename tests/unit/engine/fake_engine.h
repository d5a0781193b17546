// A stand-in "python.exe" for runner tests: a shell script written into a temporary
// folder, run by the runner exactly as the carried Python would be.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime_info.h"

namespace engine_test {

namespace fs = std::filesystem;

inline void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Children of this process that have ended and were never reaped.
inline int zombie_children() {
  int count = 0;
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = get(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state == "Z") ++count;
  }
  return count;
}

inline int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class FakeEngine : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "verdle-engine-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    runtime_.python = dir_ / "runtime" / "python.exe";
    runtime_.home_override = dir_ / "home";
    runtime_.environment = base::env::Environment::of_process();
  }

  void TearDown() override {
    for (pid_t pid : strays_) ::kill(pid, SIGKILL);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The engine's body; `$D` is the test's folder.
  void engine(const std::string& body) {
    put(runtime_.python, "#!/bin/sh\nD='" + dir_.string() + "'\n" + body + "\n");
    fs::permissions(runtime_.python, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // An engine that prints the files "out" and "err" as they are and exits with `code`.
  void replaying(const std::string& out, const std::string& err, int code) {
    put(dir_ / "out", out);
    put(dir_ / "err", err);
    engine("printf '%s\\n' \"$@\" > \"$D/argv\"\ncat \"$D/out\"\ncat \"$D/err\" >&2\nexit " + std::to_string(code));
  }

  // A process the engine left behind, recorded by it in the file `name`; ended at teardown.
  void track_stray(const std::string& name) {
    const std::string text = get(dir_ / name);
    if (!text.empty()) strays_.push_back(static_cast<pid_t>(std::stol(text)));
  }

  fs::path settings_file() const { return *runtime_.home_override / ".zindleapps" / "settings.json"; }

  fs::path dir_;
  core::RuntimeInfo runtime_;
  std::vector<pid_t> strays_;
};

}  // namespace engine_test
