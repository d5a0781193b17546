#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace base::files {

namespace {

std::string error_text(int e) {
  char buf[256];
  return strerror_r(e, buf, sizeof buf);  // the GNU form returns the text
}

std::unexpected<std::string> failure(int e) { return std::unexpected(error_text(e)); }

bool write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Once the rename is done the new content is in place; a folder that cannot be synced
// (some file systems refuse) does not make the write a failure.
void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<std::string> read_all(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& p, std::string_view data) {
  // Keep the mode of the file being replaced.
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  return write_atomic(p, data, mode);
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& p, std::string_view data, mode_t mode) {
  std::mutex unshared;
  return write_atomic(p, data, mode, unshared);
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& p, std::string_view data, mode_t mode,
                                              std::mutex& placing) {
  const std::filesystem::path parent = p.parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  std::string temp = folder + "/." + p.filename().string() + ".tmp-XXXXXX";

  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return failure(errno);

  auto abandon = [&](int e) {
    ::unlink(temp.c_str());
    return failure(e);
  };
  if (::fchmod(fd, mode) != 0 || !write_fully(fd, data) || ::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return abandon(e);
  }
  if (::close(fd) != 0) return abandon(errno);
  int refused = 0;
  {
    const std::lock_guard hold(placing);
    if (::rename(temp.c_str(), p.c_str()) != 0) refused = errno;
  }
  if (refused != 0) return abandon(refused);
  sync_folder(folder);
  return {};
}

std::expected<void, std::string> make_dirs(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace base::files
