// A plain-HTTP listener on one loopback address, for what the launcher sends without TLS:
// it keeps the head of every request it gets and answers each with a readable empty view.
// Set as the environment's proxy, it also catches what would have left for another host.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace service::testing {

class PlainListener {
 public:
  // "127.0.0.1", "127.0.0.5" or "::1".
  explicit PlainListener(const std::string& address) {
    const bool v6 = address.find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t size = 0;
    if (v6) {
      auto& a6 = reinterpret_cast<sockaddr_in6&>(a);
      a6.sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address.c_str(), &a6.sin6_addr);
      size = sizeof a6;
    } else {
      auto& a4 = reinterpret_cast<sockaddr_in&>(a);
      a4.sin_family = AF_INET;
      ::inet_pton(AF_INET, address.c_str(), &a4.sin_addr);
      size = sizeof a4;
    }
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      return;
    }
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port : reinterpret_cast<sockaddr_in&>(a).sin_port);
    server_ = std::thread([this] { serve(); });
  }
  ~PlainListener() {
    stop_ = true;
    if (server_.joinable()) server_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  PlainListener(const PlainListener&) = delete;
  PlainListener& operator=(const PlainListener&) = delete;

  int port() const { return port_; }

  // The heads received so far, each up to its blank line.
  std::vector<std::string> heads() const {
    const std::lock_guard hold(mutex_);
    return heads_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (auto head = read_head(c)) {
        {
          const std::lock_guard hold(mutex_);
          heads_.push_back(*head);
        }
        const std::string body = R"({"seeds": 1, "mine": true, "comments": []})";
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }

  // Up to the blank line, within two seconds and 64 KiB.
  static std::optional<std::string> read_head(int c) {
    std::string head;
    char buf[4096];
    for (int waits = 0; waits < 40 && head.size() < 65536; ++waits) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
      if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) return head.substr(0, end);
    }
    return std::nullopt;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread server_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

}  // namespace service::testing
