/*
 * Keeps one launcher per user with an exclusive flock on instance.lock and a Unix socket beside
 * it. When the lock is already held, hand_over connects to that socket, writes one launch line and
 * the caller exits. Otherwise the socket is bound and listened on, and an InstanceListener takes
 * ownership of both descriptors. On the GLib main loop, on_incoming accepts connections,
 * on_readable and on_late feed each Connection's buffer through read_available, and finish closes
 * the connection before passing a parsed line to the hook. launch_line and read_launch_line are
 * the two ends of the line format.
 */
#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/json.h"
#include "base/text.h"

namespace platform::linux_gtk {

namespace fs = std::filesystem;

namespace {

// Reads errno at call time, which is why callers that close descriptors first restore the saved
// errno.
std::string failed(const fs::path& p, std::string_view what) {
  return p.string() + ": " + std::string(what) + ": " + std::strerror(errno);
}

// The length check leaves at least one zero byte of the zeroed struct after the path, so the
// address is always terminated.
std::expected<sockaddr_un, std::string> socket_address(const fs::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (p.native().size() >= sizeof(addr.sun_path)) return std::unexpected(p.string() + ": the path is too long");
  std::memcpy(addr.sun_path, p.c_str(), p.native().size());
  return addr;
}

// Loops until every byte is sent and retries on EINTR; MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE, and a zero-byte send counts as failure.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<void, std::string> hand_over(const fs::path& socket_path, const SecondLaunch& launch) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  // The lock is taken before the socket is bound: a launcher that is just starting may
  // not listen yet.
  for (int attempt = 0;; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(failed(socket_path, "socket"));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      const bool sent = write_all(fd, launch_line(launch));
      ::close(fd);
      if (!sent) return std::unexpected(failed(socket_path, "send"));
      return {};
    }
    // Saved because close may change errno and failed() reports it.
    const int why = errno;
    ::close(fd);
    // Attempts 0 through 50 make 51 connects with 100 ms between them, so a starting launcher has
    // about five seconds to begin listening.
    if (attempt >= 50) {
      errno = why;
      return std::unexpected(failed(socket_path, "the running launcher does not answer"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

std::string launch_line(const SecondLaunch& launch) {
  // Arguments are taken as text: bytes that are not UTF-8 become U+FFFD, so the launch
  // still arrives (such an argument can be no link).
  auto text = [](std::string_view s) { return base::json::write_string(base::text::to_valid_utf8(s)); };
  // Room for the end of any line: `],"dropped":`, a count and `}`.
  constexpr std::size_t tail = std::string_view("],\"dropped\":}").size() + 20;
  constexpr std::string_view args_open = ",\"args\":[";
  std::size_t dropped = launch.dropped;
  std::string out = "{\"cwd\":";
  std::string cwd = text(launch.cwd);
  // The working folder is never used: it gives way before any argument.
  if (out.size() + cwd.size() + args_open.size() + 2 + tail > InstanceListener::max_line) cwd = "\"\"";
  out += cwd;
  out += args_open;
  for (std::size_t i = 0; i < launch.args.size(); ++i) {
    std::string arg = text(launch.args[i]);
    const std::size_t comma = i > 0 ? 1 : 0;
    // Each piece is checked with the reserved tail counted, so whatever follows can never push the
    // line past max_line.
    if (out.size() + comma + arg.size() + tail > InstanceListener::max_line) {
      ++dropped;
      // A later argument that does not fit is left out entirely, and a shorter one after it may
      // still fit.
      if (i > 0) continue;
      arg = "\"\"";  // the program's place stays, so every argument keeps its position
    }
    if (i > 0) out += ',';
    out += arg;
  }
  out += ']';
  // The count adds to any launch.dropped the caller already carried.
  if (dropped > 0) out += ",\"dropped\":" + std::to_string(dropped);
  out += "}\n";
  return out;
}

// Needs an object with a string cwd and an array of strings in args; dropped is optional but must
// be an unsigned number. Other keys are ignored.
std::expected<SecondLaunch, std::string> read_launch_line(std::string_view line) {
  auto parsed = base::json::parse(line);
  if (!parsed) return std::unexpected(parsed.error());
  const auto& v = parsed->value;
  if (!v.is_object()) return std::unexpected(std::string("not an object"));
  auto cwd = v.find("cwd");
  auto args = v.find("args");
  if (cwd == v.end() || !cwd->is_string()) return std::unexpected(std::string("no working folder"));
  if (args == v.end() || !args->is_array()) return std::unexpected(std::string("no argument list"));
  SecondLaunch out;
  out.cwd = cwd->get<std::string>();
  for (const auto& a : *args) {
    if (!a.is_string()) return std::unexpected(std::string("an argument that is not text"));
    out.args.push_back(a.get<std::string>());
  }
  if (auto dropped = v.find("dropped"); dropped != v.end()) {
    if (!dropped->is_number_unsigned()) {
      return std::unexpected(std::string("a count of dropped arguments that is not a whole number"));
    }
    out.dropped = dropped->get<std::size_t>();
  }
  return out;
}

std::expected<Claim, std::string> claim_instance(const fs::path& dir, const SecondLaunch& launch,
                                                 ListenerLimits limits) {
  const fs::path lock_path = dir / "instance.lock";
  const fs::path socket_path = dir / "instance.sock";
  // O_NOFOLLOW refuses a symbolic link at the lock path; mode 0600 only applies when the file is
  // created here.
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(failed(lock_path, "open"));
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; the lock lasts as
  // long as lock_fd stays open.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    ::close(lock_fd);
    if (why != EWOULDBLOCK) {
      errno = why;
      return std::unexpected(failed(lock_path, "lock"));
    }
    if (auto sent = hand_over(socket_path, launch); !sent) return std::unexpected(sent.error());
    return HandedOver{};
  }

  auto addr = socket_address(socket_path);
  if (!addr) {
    ::close(lock_fd);
    return std::unexpected(addr.error());
  }
  // Whoever left a socket behind no longer holds the lock.
  ::unlink(socket_path.c_str());
  // Non-blocking, so the accept loop in on_incoming ends with an error once no connection is
  // waiting, rather than stalling the main loop.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Any failing step is reported as listen; chmod limits the socket to its owner before
  // connections are accepted.
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    auto error = failed(socket_path, "listen");
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return std::unexpected(error);
  }
  return std::make_unique<InstanceListener>(lock_fd, fd, socket_path, limits);
}

// One accepted second start: its descriptor, its readable watch and timeout sources, and the bytes
// read so far; owner lets the static callbacks reach the listener.
struct InstanceListener::Connection {
  InstanceListener* owner = nullptr;
  int fd = -1;
  unsigned watch = 0;
  unsigned timer = 0;
  std::string data;
};

namespace {

enum class Read { more, line, too_long, ended };

// Takes what has arrived on `fd` without waiting; `line` leaves the line in `data`.
Read read_available(int fd, std::string& data) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::more;
    // At end of stream, buffered bytes without a line feed still count as the line; a read error
    // or an empty stream yields nothing.
    if (n <= 0) return data.empty() || n < 0 ? Read::ended : Read::line;  // the line ends with the stream
    data.append(buffer, static_cast<std::size_t>(n));
    const auto end = data.find('\n');
    // With max_line 65536, a line feed at index 65536 gives a 65536-byte line, while one at 65537
    // falls to the size check below; bytes after the feed are discarded.
    if (end != std::string::npos && end <= InstanceListener::max_line) {
      data.resize(end);
      return Read::line;
    }
    if (data.size() > InstanceListener::max_line) return Read::too_long;
  }
}

}  // namespace

InstanceListener::InstanceListener(int lock_fd, int listen_fd, fs::path socket_path, ListenerLimits limits)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)), limits_(limits) {
  // With zero, every accept would try to close the oldest connection even when none exists, so one
  // is the least allowed.
  if (limits_.connections == 0) limits_.connections = 1;
  watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, &on_incoming, this);
}

InstanceListener::~InstanceListener() {
  for (auto& c : connections_) {
    g_source_remove(c->watch);
    g_source_remove(c->timer);
    ::close(c->fd);
  }
  if (watch_ != 0) g_source_remove(watch_);
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
}

// Accepts in a loop until accept4 fails, normally because the non-blocking queue is empty, so one
// wake-up takes every waiting connection.
gboolean InstanceListener::on_incoming(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<InstanceListener*>(data);
  for (;;) {
    const int fd = ::accept4(self->listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) break;
    // Room for the newcomer: a second start sends its line at once, so the oldest is the
    // one least likely to be one.
    if (self->connections_.size() >= self->limits_.connections) {
      // give_up ends in finish, which erases the front entry and frees its slot before the
      // newcomer is added.
      self->give_up(*self->connections_.front(), "too many second starts were talking at once");
    }
    auto c = std::make_unique<Connection>();
    c->owner = self;
    c->fd = fd;
    // HUP and ERR are watched too, so a peer that closes early still reaches read_available and is
    // finished.
    c->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_readable, c.get());
    // The timer starts at accept, so patience bounds the whole line, not each read.
    c->timer = g_timeout_add(static_cast<guint>(self->limits_.patience.count()), &on_late, c.get());
    self->connections_.push_back(std::move(c));
  }
  return G_SOURCE_CONTINUE;
}

gboolean InstanceListener::on_readable(gint fd, GIOCondition, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  switch (read_available(fd, c->data)) {
    case Read::more:
      return G_SOURCE_CONTINUE;
    case Read::too_long:
      std::fprintf(stderr, "a second start sent more than %zu bytes in one line; it was not heard\n", max_line);
      c->data.clear();
      break;
    case Read::ended:
      c->data.clear();
      break;
    case Read::line:
      break;
  }
  // After finish, c points to freed memory, so nothing may touch it; returning REMOVE ends the
  // already removed watch.
  c->owner->finish(*c);  // destroys c
  return G_SOURCE_REMOVE;
}

gboolean InstanceListener::on_late(gpointer data) {
  auto* c = static_cast<Connection*>(data);
  c->owner->give_up(*c, "a second start did not send its whole line in time");
  return G_SOURCE_REMOVE;
}

void InstanceListener::give_up(Connection& c, const char* why) {
  // A line that has arrived by now is still heard; anything less is not.
  if (read_available(c.fd, c.data) != Read::line) {
    std::fprintf(stderr, "%s; its connection was closed\n", why);
    c.data.clear();
  }
  finish(c);
}

void InstanceListener::finish(Connection& c) {
  // Moved out first, because the erase below destroys the Connection that owns it.
  std::string line = std::move(c.data);
  // Removing the source that is calling is allowed; it then just ends.
  g_source_remove(c.watch);
  g_source_remove(c.timer);
  ::close(c.fd);
  std::erase_if(connections_, [&](const auto& p) { return p.get() == &c; });
  // An empty line covers refused, too long and ended connections as well as a sender that wrote
  // only a line feed.
  if (line.empty() || !hook_) return;
  auto launch = read_launch_line(line);
  if (!launch) {
    std::fprintf(stderr, "a second start's hand-over could not be read: %s\n", launch.error().c_str());
    return;
  }
  hook_(std::move(*launch));
}

}  // namespace platform::linux_gtk
