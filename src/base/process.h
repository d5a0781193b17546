// Child processes: spawn with piped output, ask or wait for the end, kill; and a one-shot
// channel for handing a reader thread's result back.
//
// Every descriptor made here is close-on-exec, and a child starts with only its standard
// streams open, so a spawn on one thread never inherits another run's pipe (whose reader
// would then never see the end).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/environment.h"

namespace base::process {

enum class Input { null_device, pipe };

struct Command {
  std::filesystem::path program;  // run as given, not looked up on PATH
  std::vector<std::string> args;  // after the program's own name
  env::Environment environment;   // what the child starts from
  // Set over `environment`, in this order (a later pair wins).
  std::vector<std::pair<std::string, std::string>> env;
  Input input = Input::null_device;
};

// A started child. Owns its pid, a pidfd when the system has them, and the parent's pipe
// ends until they are taken. Dropping it closes what it still holds; it neither kills nor
// reaps.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // The parent's ends, handed over to the caller (who closes them); -1 when not piped or
  // already taken.
  int take_stdin();
  int take_stdout();
  int take_stderr();

  // Without blocking: the exit code once it has ended (a death by signal N reads as
  // 128 + N), nothing while it runs, or the system's description when asking failed. The
  // child is reaped the first time its end is seen; later calls repeat the code.
  std::expected<std::optional<int>, std::string> try_wait();

  // Sleeps at most `most`, returning early when the child ends (with a pidfd; otherwise
  // the whole time). Does not reap.
  void wait_exit_for(std::chrono::milliseconds most);

  // SIGKILL. Nothing is sent to a child already reaped.
  std::expected<void, std::string> kill();

  // Blocks until the child ends and reaps it; the exit code as try_wait gives it.
  std::expected<int, std::string> wait();

 private:
  friend std::expected<Child, std::string> spawn(const Command& command);
  void close_all();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::optional<int> exit_code_;
};

// Starts `command` with its standard output and error piped to us and its standard input
// the null device or a pipe. The error is the system's description ("No such file or
// directory"); an argument holding a NUL byte is refused before anything starts.
std::expected<Child, std::string> spawn(const Command& command);

// Reads `fd` to its end through an 8 KiB buffer and hands each line to `each` with its
// "\n" (the stream's last line perhaps without one); stops at a read error or when `each`
// answers false. Closes `fd`.
void scan_lines(int fd, const std::function<bool(std::string_view line)>& each);

// Writes all of `data` to a pipe, going on after partial writes. A reader that has gone
// away gives EPIPE's description ("Broken pipe") instead of a SIGPIPE for the process; a
// write that takes no bytes is a failure too.
std::expected<void, std::string> write_all(int fd, std::string_view data);

// One value, handed from one thread to another. A value sent after the receiver is gone
// is dropped; a sender that goes away without sending ends the receiver's wait.
template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class T>
struct Slot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) = delete;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (slot_) close(std::nullopt);
  }

  void send(T value) {
    if (slot_) close(std::move(value));
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}

  void close(std::optional<T> value) {
    auto slot = std::move(slot_);
    {
      std::lock_guard lock(slot->mutex);
      if (!slot->receiver_gone && value) slot->value = std::move(value);
      slot->sender_gone = true;
    }
    slot->ready.notify_all();
  }

  std::shared_ptr<detail::Slot<T>> slot_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!slot_) return;
    std::optional<T> dropped;
    std::lock_guard lock(slot_->mutex);
    slot_->receiver_gone = true;
    dropped.swap(slot_->value);
  }

  // The value once it is there, or nothing after `most` or when the sender went away
  // without sending. A value is given out once.
  std::optional<T> receive_for(std::chrono::milliseconds most) {
    std::unique_lock lock(slot_->mutex);
    slot_->ready.wait_for(lock, most, [&] { return slot_->value.has_value() || slot_->sender_gone; });
    std::optional<T> out;
    out.swap(slot_->value);
    return out;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}

  std::shared_ptr<detail::Slot<T>> slot_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto slot = std::make_shared<detail::Slot<T>>();
  return {Sender<T>(slot), Receiver<T>(slot)};
}

}  // namespace base::process
