// The service stand-in (stand-ins/service/server.py) as a child of the test binary, started
// once and shared by every test of the binary; its certificate is made in a folder of its
// own and is the only one the tests trust. Also a loopback port that nothing answers on.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/process.h"
#include "unit/base/loopback_no_proxy.h"

namespace stand_in {

class Service {
 public:
  // The shared server; a test that needs it and cannot have it fails.
  static Service& shared() {
    static Service service;
    return service;
  }

  bool running() const { return port_ != 0; }
  const std::string& trouble() const { return trouble_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string base_named_localhost() const { return "https://localhost:" + std::to_string(port_); }
  std::filesystem::path certificate() const { return folder_ / "tls" / "cert.pem"; }

  ~Service() {
    (void)child_.kill();
    (void)child_.wait();
    if (stdin_ >= 0) ::close(stdin_);
    if (stderr_reader_.joinable()) stderr_reader_.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  Service() {
    char pattern[] = "/tmp/verdle-service-XXXXXX";
    if (!::mkdtemp(pattern)) {
      trouble_ = "no temporary folder";
      return;
    }
    folder_ = pattern;
    const auto script = std::filesystem::path(__FILE__).parent_path() / "../../../stand-ins/service/server.py";
    auto child = base::process::spawn({"/usr/bin/python3",
                                       {script.lexically_normal().string(), "--tls-dir", (folder_ / "tls").string(),
                                        "--until-stdin-closes"},
                                       base::env::Environment::of_process(),
                                       {},
                                       base::process::Input::pipe});
    if (!child) {
      trouble_ = "the server did not start: " + child.error();
      return;
    }
    child_ = std::move(*child);
    stdin_ = child_.take_stdin();
    const int err = child_.take_stderr();
    stderr_reader_ = std::thread([this, err] { errors_ = drain(err); });

    const int out = child_.take_stdout();
    std::string first;
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(out, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      first += c;
    }
    ::close(out);
    port_ = std::atoi(first.c_str());
    if (port_ == 0) {
      (void)child_.kill();
      (void)child_.wait();
      stderr_reader_.join();
      trouble_ = "the server gave no port: " + errors_;
    }
  }

  static std::string drain(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
  }

  std::filesystem::path folder_;
  base::process::Child child_;
  int stdin_ = -1;
  int port_ = 0;
  std::thread stderr_reader_;
  std::string errors_;
  std::string trouble_;
};

// A loopback port with a socket bound to it but not listening, so a connection there is
// refused for as long as this lives.
class DeadPort {
 public:
  DeadPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~DeadPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  DeadPort(const DeadPort&) = delete;
  DeadPort& operator=(const DeadPort&) = delete;

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace stand_in

// Skips nothing: a missing server is a failure of the test that needed it.
#define ASSERT_SERVICE_RUNNING() \
  ASSERT_TRUE(::stand_in::Service::shared().running()) << ::stand_in::Service::shared().trouble()
