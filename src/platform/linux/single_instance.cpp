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
#include <cstring>
#include <thread>

#include "base/json.h"
#include "base/text.h"

namespace platform::linux_gtk {

namespace fs = std::filesystem;

namespace {

std::string failed(const fs::path& p, std::string_view what) {
  return p.string() + ": " + std::string(what) + ": " + std::strerror(errno);
}

std::expected<sockaddr_un, std::string> socket_address(const fs::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (p.native().size() >= sizeof(addr.sun_path)) return std::unexpected(p.string() + ": the path is too long");
  std::memcpy(addr.sun_path, p.c_str(), p.native().size());
  return addr;
}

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
    const int why = errno;
    ::close(fd);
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
  std::string out = "{\"cwd\":" + base::json::write_string(base::text::to_valid_utf8(launch.cwd)) + ",\"args\":[";
  for (std::size_t i = 0; i < launch.args.size(); ++i) {
    if (i > 0) out += ',';
    out += base::json::write_string(base::text::to_valid_utf8(launch.args[i]));
  }
  out += "]}\n";
  return out;
}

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
  return out;
}

std::expected<Claim, std::string> claim_instance(const fs::path& dir, const SecondLaunch& launch) {
  const fs::path lock_path = dir / "instance.lock";
  const fs::path socket_path = dir / "instance.sock";
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(failed(lock_path, "open"));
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
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    auto error = failed(socket_path, "listen");
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return std::unexpected(error);
  }
  return std::make_unique<InstanceListener>(lock_fd, fd, socket_path);
}

struct InstanceListener::Connection {
  InstanceListener* owner = nullptr;
  int fd = -1;
  unsigned watch = 0;
  std::string data;
};

InstanceListener::InstanceListener(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
  watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, &on_incoming, this);
}

InstanceListener::~InstanceListener() {
  for (auto& c : connections_) {
    g_source_remove(c->watch);
    ::close(c->fd);
  }
  if (watch_ != 0) g_source_remove(watch_);
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
}

gboolean InstanceListener::on_incoming(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<InstanceListener*>(data);
  for (;;) {
    const int fd = ::accept4(self->listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) break;
    auto c = std::make_unique<Connection>();
    c->owner = self;
    c->fd = fd;
    c->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                             &on_readable, c.get());
    self->connections_.push_back(std::move(c));
  }
  return G_SOURCE_CONTINUE;
}

gboolean InstanceListener::on_readable(gint fd, GIOCondition, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n > 0) {
      c->data.append(buffer, static_cast<std::size_t>(n));
      const auto end = c->data.find('\n');
      if (end == std::string::npos && c->data.size() <= max_line) continue;
      if (end != std::string::npos && end <= max_line) {
        c->data.resize(end);
      } else {
        c->data.clear();  // too long: dropped
      }
    } else if (n < 0) {
      c->data.clear();
    }
    // A line, the end of the stream or an error: this connection is done.
    c->owner->finish(*c);  // destroys c
    return G_SOURCE_REMOVE;
  }
}

void InstanceListener::finish(Connection& c) {
  std::string line = std::move(c.data);
  ::close(c.fd);
  std::erase_if(connections_, [&](const auto& p) { return p.get() == &c; });
  if (line.empty() || !hook_) return;
  if (auto launch = read_launch_line(line)) hook_(std::move(*launch));
}

}  // namespace platform::linux_gtk
