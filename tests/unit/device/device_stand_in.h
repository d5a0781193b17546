// A plain-HTTP stand-in of a device's API on 127.0.0.1, run on a thread of the test. The
// first segment of the request's path says how it answers:
//   /s<status>/...  that status, with an empty body
//   /silent/...     accepts the connection and never answers
//   /head/...       a 200 head whose announced body never comes
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unit/base/loopback_no_proxy.h"

namespace device_test {

class DeviceStandIn {
 public:
  DeviceStandIn() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~DeviceStandIn() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    for (int fd : held_) ::close(fd);
  }

  DeviceStandIn(const DeviceStandIn&) = delete;
  DeviceStandIn& operator=(const DeviceStandIn&) = delete;

  bool running() const { return port_ != 0; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The head of every request, as received.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
      }
      answer(fd, head);
    }
  }

  void answer(int fd, const std::string& head) {
    const std::size_t start = head.find(' ') + 1;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    if (path.starts_with("/silent/")) {
      held_.push_back(fd);
      return;
    }
    if (path.starts_with("/head/")) {
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
      held_.push_back(fd);
      return;
    }
    const std::string status = path.size() > 2 && path[1] == 's' ? path.substr(2, path.find('/', 1) - 2) : "500";
    const std::string length = status == "204" ? "" : "Content-Length: 0\r\n";
    send_all(fd, "HTTP/1.1 " + status + " Whatever\r\n" + length + "Connection: close\r\n\r\n");
    ::close(fd);
  }

  static void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::vector<int> held_;  // the serving thread's alone until it has ended
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace device_test
