// One launcher per user: a lock file held for the process's life and a Unix socket beside
// it in the private runtime folder. A second start finds the lock taken, hands its
// arguments and working folder to the running launcher as one JSON line, and ends.
#pragma once

#include <glib.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace platform::linux_gtk {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
  std::size_t dropped = 0;  // arguments left out because the line would have been too long
};

// What the listener grants the second starts talking to it: a newer connection beyond the
// count closes the oldest, and one that has not sent its whole line in time is closed.
struct ListenerLimits {
  std::size_t connections = 8;
  std::chrono::milliseconds patience{5000};
};

// The running launcher's side: holds the lock and hears second starts on the GLib main
// loop (the default context), one JSON line each.
class InstanceListener {
 public:
  InstanceListener(int lock_fd, int listen_fd, std::filesystem::path socket_path, ListenerLimits limits = {});
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // Called on the main loop for each well-formed hand-over; others are dropped.
  void on_launch(std::function<void(SecondLaunch)> hook) { hook_ = std::move(hook); }

  // Longest line accepted from a second start, its line feed not counted.
  static constexpr std::size_t max_line = 64 * 1024;

 private:
  struct Connection;
  static gboolean on_incoming(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer connection);
  static gboolean on_late(gpointer connection);
  void give_up(Connection& c, const char* why);
  void finish(Connection& c);

  int lock_fd_;
  int listen_fd_;
  unsigned watch_ = 0;
  std::filesystem::path socket_path_;
  ListenerLimits limits_;
  std::function<void(SecondLaunch)> hook_;
  std::vector<std::unique_ptr<Connection>> connections_;  // oldest first
};

// The hand-over was made; this process is the second start and ends now.
struct HandedOver {};

using Claim = std::variant<std::unique_ptr<InstanceListener>, HandedOver>;

// Takes the lock in `dir` and listens, or hands `launch` to the launcher holding it.
std::expected<Claim, std::string> claim_instance(const std::filesystem::path& dir, const SecondLaunch& launch,
                                                 ListenerLimits limits = {});

// The JSON line a second start sends, never longer than max_line before its line feed:
// an argument that would make it longer is left out and counted in "dropped" (the
// program's place stays, empty); and reading one back.
std::string launch_line(const SecondLaunch& launch);
std::expected<SecondLaunch, std::string> read_launch_line(std::string_view line);

}  // namespace platform::linux_gtk
