// What can sit where the launcher expects a file of its own, put there by mistake or by
// someone else, and a way to try a reader on each without hanging the test run or filling
// the machine's memory when the reader is wrong.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"

namespace planted {

namespace fs = std::filesystem;

enum class Kind { fifo, link_to_dev_zero, link_to_fifo, folder, oversized };

inline const std::vector<Kind> all_kinds = {Kind::fifo, Kind::link_to_dev_zero, Kind::link_to_fifo, Kind::folder,
                                            Kind::oversized};

inline std::string name(Kind kind) {
  switch (kind) {
    case Kind::fifo: return "fifo";
    case Kind::link_to_dev_zero: return "link_to_dev_zero";
    case Kind::link_to_fifo: return "link_to_fifo";
    case Kind::folder: return "folder";
    case Kind::oversized: return "oversized";
  }
  return "?";
}

// Puts `kind` at `p` (its folder is made). An oversized file is `head`, which a reader would
// take as good, then spaces up to one byte past the read limit.
inline void plant(const fs::path& p, Kind kind, const std::string& head = "") {
  fs::create_directories(p.parent_path());
  std::error_code ignored;
  fs::remove_all(p, ignored);
  switch (kind) {
    case Kind::fifo:
      ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
      break;
    case Kind::link_to_dev_zero:
      fs::create_symlink("/dev/zero", p);
      break;
    case Kind::link_to_fifo: {
      const fs::path target = p.parent_path() / ("fifo-for-" + p.filename().string());
      fs::remove(target, ignored);
      ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0) << target;
      fs::create_symlink(target, p);
      break;
    }
    case Kind::folder:
      fs::create_directories(p / "inside");
      break;
    case Kind::oversized: {
      std::ofstream out(p, std::ios::binary);
      out << head << std::string(base::files::read_limit + 1 - head.size(), ' ');
      break;
    }
  }
}

// Runs `check` in a child process. A child still running after 30 s, or holding more than
// 256 MiB, is killed: a reader that waits on a FIFO or reads /dev/zero fails here instead
// of hanging the suite or the machine.
inline ::testing::AssertionResult in_child(const std::function<bool()>& check) {
  const pid_t pid = ::fork();
  if (pid < 0) return ::testing::AssertionFailure() << "fork failed";
  if (pid == 0) ::_exit(check() ? 0 : 1);

  constexpr long memory_bound = 256l << 20;
  const long page = ::sysconf(_SC_PAGESIZE);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string why;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << (WIFEXITED(status) ? "the check failed" : "the child crashed");
    }
    long size = 0, resident = 0;
    std::ifstream(("/proc/" + std::to_string(pid) + "/statm").c_str()) >> size >> resident;
    if (resident * page > memory_bound) why = "the reader grew past 256 MiB";
    if (std::chrono::steady_clock::now() > deadline) why = "the reader was still waiting after 30 s";
    if (!why.empty()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return ::testing::AssertionFailure() << why;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace planted
