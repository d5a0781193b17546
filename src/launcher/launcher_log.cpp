#include "launcher/launcher_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files.h"

namespace launcher {

void append_log_line(const std::filesystem::path& folder, std::string_view line) {
  if (!base::files::make_dirs(folder)) return;
  // An append, never a rewrite: the log keeps every earlier line.
  const int fd = ::open((folder / "launcher.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = std::string(line) + "\n";
  std::string_view left = text;
  while (!left.empty()) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace launcher
