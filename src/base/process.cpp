/*
 * Starts child processes with posix_spawn and keeps track of them in Child, plus helpers that read
 * lines from and write all bytes to pipes. spawn makes the pipes, sets up the file actions and
 * signal attributes, starts the program, then gives the parent's pipe ends and a pidfd to a new
 * Child. try_wait and wait reap the child once, store its exit code and close the pidfd, so later
 * calls reuse the stored code. wait_exit_for only watches the pidfd and never reaps. A move leaves
 * -1 in the source, so only one Child ever closes a given descriptor.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>

namespace base::process {

namespace {

std::string error_text(int e) {
  char buf[256];
  // The returned pointer may point into buf, so the text is copied into the std::string before buf
  // goes out of scope.
  return strerror_r(e, buf, sizeof buf);  // the GNU form returns the text
}

void close_fd(int& fd) {
  // Setting fd to -1 makes a second call do nothing, so close_all after a take_* or after reaping
  // never closes the same number twice.
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe whose ends are close-on-exec and above the standard streams: the file actions
// then always dup2 onto 0, 1 or 2 from another number, which clears close-on-exec on the
// child's copy only.
bool make_pipe(int (&ends)[2], int& error) {
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  for (int& fd : ends) {
    if (fd > 2) continue;
    // For example, with fd 0 closed, pipe2 may return {0, 5}; this copies 0 to the lowest free
    // number from 3 up, and the original 0 is closed just below.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      error = errno;
      ::close(ends[0]);
      ::close(ends[1]);
      return false;
    }
    ::close(fd);
    fd = moved;
  }
  return true;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // Close-on-exec by definition; ENOSYS on kernels before 5.3.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  // -1 means no pidfd, and wait_exit_for then sleeps the whole time.
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Example: a child killed by SIGKILL (9) reads as 137. Any other status reads as 1.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// The command's environment with `env` set over it.
std::vector<std::string> environment(const Command& command) {
  env::Environment out = command.environment;
  // Pairs are applied in order, so a later pair with the same name overwrites an earlier one.
  for (const auto& [name, value] : command.env) out = out.with(name, value);
  return out.entries();
}

// The pointers point into the strings in `texts`, so `texts` must outlive the result and must not
// be resized. The trailing nullptr ends the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// The source is left with -1 and no exit code, so its destructor closes nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Descriptors this Child already holds are closed first; its child process is neither killed
    // nor reaped.
    close_all();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    stdin_ = std::exchange(other.stdin_, -1);
    stdout_ = std::exchange(other.stdout_, -1);
    stderr_ = std::exchange(other.stderr_, -1);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

Child::~Child() { close_all(); }

void Child::close_all() {
  close_fd(pidfd_);
  close_fd(stdin_);
  close_fd(stdout_);
  close_fd(stderr_);
}

int Child::take_stdin() { return std::exchange(stdin_, -1); }
int Child::take_stdout() { return std::exchange(stdout_, -1); }
int Child::take_stderr() { return std::exchange(stderr_, -1); }

std::expected<std::optional<int>, std::string> Child::try_wait() {
  // Once the child is reaped, its pid may belong to another process, so the stored code is
  // returned without calling waitpid again.
  if (exit_code_) return exit_code_;
  if (pid_ < 0) return std::unexpected(std::string("there is no child"));
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(error_text(errno));
  // With WNOHANG, a result of 0 means the child is still running.
  if (r == 0) return std::optional<int>();
  exit_code_ = exit_code_of(status);
  close_fd(pidfd_);
  return exit_code_;
}

void Child::wait_exit_for(std::chrono::milliseconds most) {
  if (most.count() <= 0 || exit_code_) return;
  if (pidfd_ < 0) {
    std::this_thread::sleep_for(most);
    return;
  }
  const auto until = std::chrono::steady_clock::now() + most;
  for (;;) {
    // Rounding up matters: with 0.4 ms left, rounding down would give 0 and return before the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{pidfd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // On EINTR the loop runs again, and the remaining time is recomputed from the fixed deadline.
    if (r >= 0) return;  // readable (ended) or timed out
    if (errno != EINTR) {
      // The pidfd cannot be watched: sleep out the rest as the plain poll would.
      std::this_thread::sleep_until(until);
      return;
    }
  }
}

std::expected<void, std::string> Child::kill() {
  if (exit_code_) return {};
  if (pid_ < 0) return std::unexpected(std::string("there is no child"));
  // Until it is reaped the pid stays ours, so kill(2) cannot reach another process.
  if (::kill(pid_, SIGKILL) != 0) return std::unexpected(error_text(errno));
  return {};
}

std::expected<int, std::string> Child::wait() {
  if (exit_code_) return *exit_code_;
  if (pid_ < 0) return std::unexpected(std::string("there is no child"));
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(error_text(errno));
  exit_code_ = exit_code_of(status);
  close_fd(pidfd_);
  return *exit_code_;
}

std::expected<Child, std::string> spawn(const Command& command) {
  // The child would see the text only up to the NUL: another argument than the one given.
  if (std::ranges::any_of(command.args, [](const std::string& a) { return a.find('\0') != std::string::npos; })) {
    return std::unexpected(std::string("an argument holds a NUL byte, which a command line cannot carry"));
  }
  // in stays {-1, -1} when input is not piped, so close_ours skips it.
  int out[2], err[2], in[2] = {-1, -1};
  int e = 0;
  if (!make_pipe(out, e)) return std::unexpected(error_text(e));
  if (!make_pipe(err, e)) {
    ::close(out[0]);
    ::close(out[1]);
    return std::unexpected(error_text(e));
  }
  const bool piped_input = command.input == Input::pipe;
  if (piped_input && !make_pipe(in, e)) {
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return std::unexpected(error_text(e));
  }
  auto close_ours = [&] {
    for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // The posix_spawn functions return the error number instead of setting errno, so e holds it
  // directly.
  if ((e = posix_spawn_file_actions_init(&actions)) != 0) {
    close_ours();
    return std::unexpected(error_text(e));
  }
  if ((e = posix_spawnattr_init(&attr)) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    close_ours();
    return std::unexpected(error_text(e));
  }

  if (piped_input) {
    e = posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // Each step runs only while e is 0, so the first failure stops the setup and is reported after
  // the cleanup below.
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Also what other parts of the process opened without close-on-exec stays out.
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with no blocked signals and the default SIGPIPE, whatever the
  // launcher's threads have set for themselves.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (e == 0) e = posix_spawnattr_setsigmask(&attr, &none);
  if (e == 0) e = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (e == 0) e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  if (e == 0) {
    std::string program = command.program.string();
    std::vector<std::string> argv_texts;
    argv_texts.reserve(command.args.size() + 1);
    // argv[0] is the program path exactly as given.
    argv_texts.push_back(program);
    argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_texts = environment(command);
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);
    // posix_spawn, unlike posix_spawnp, does no PATH search, so `program` is used as a path.
    e = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);

  // The child's ends are the child's now (or nobody's).
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(in[0]);
  if (e != 0) {
    // On failure the parent's ends are closed as well, and no Child is made.
    close_ours();
    return std::unexpected(error_text(e));
  }

  Child child;
  child.pid_ = pid;
  // The pidfd may be -1; the Child works without it.
  child.pidfd_ = open_pidfd(pid);
  child.stdout_ = out[0];
  child.stderr_ = err[0];
  child.stdin_ = in[1];
  return child;
}

void scan_lines(int fd, const std::function<bool(std::string_view line)>& each) {
  std::string pending;
  std::size_t scanned = 0;  // bytes of `pending` known to hold no "\n"
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      // The last piece has no "\n". The callback's answer is ignored because reading ends here
      // anyway.
      if (!pending.empty()) (void)each(std::string_view(pending));
      break;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    bool more = true;
    // The search starts at max(start, scanned), so bytes searched after an earlier read are not
    // searched again. Example: pending "ab" with scanned 2, then "c\n" arrives: the search from 2
    // finds "\n" at 3 and the line is "abc\n".
    for (std::size_t nl; more && (nl = pending.find('\n', std::max(start, scanned))) != std::string::npos;
         start = nl + 1) {
      more = each(std::string_view(pending.data() + start, nl + 1 - start));
    }
    // Stopping early still reaches the close below, so fd is always closed.
    if (!more) break;
    // What remains after the delivered lines holds no "\n", so all of it counts as scanned.
    pending.erase(0, start);
    scanned = pending.size();
  }
  ::close(fd);
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  // SIGPIPE is held back on this thread while writing; one raised by our write is taken
  // off again, so a reader that went away is an ordinary error.
  sigset_t pipe_only, before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // If SIGPIPE was already pending before the write, it is not ours, so it is left for the thread.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  // While blocked, a SIGPIPE raised by write stays pending on this thread instead of ending the
  // process.
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);

  int failed = 0;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = errno;
      break;
    }
    if (n == 0) {
      // A write that takes no bytes is a failure; otherwise the loop could repeat forever.
      failed = EIO;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (failed == EPIPE && !was_pending) {
    const timespec now{0, 0};
    // A zero timeout takes the pending SIGPIPE without waiting, and the call is retried when
    // interrupted.
    while (sigtimedwait(&pipe_only, nullptr, &now) == -1 && errno == EINTR) {
    }
  }
  // The earlier mask comes back; a SIGPIPE that was pending before is delivered now if it is
  // unblocked.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (failed != 0) return std::unexpected(error_text(failed));
  return {};
}

}  // namespace base::process
