#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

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

// Temporaries are ".NAME.tmp-" and six letters or digits, as mkstemp would name them.
constexpr std::string_view temp_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t temp_tail = 6;
constexpr int temp_tries = 100;

std::string temp_prefix(std::string_view name) { return "." + std::string(name) + ".tmp-"; }

std::string fresh_temp_name(std::string_view name) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, temp_letters.size() - 1);
  std::string out = temp_prefix(name);
  for (std::size_t i = 0; i < temp_tail; ++i) out += temp_letters[pick(random)];
  return out;
}

bool is_temp_name(std::string_view entry, std::string_view name) {
  const std::string prefix = temp_prefix(name);
  return entry.size() == prefix.size() + temp_tail && entry.starts_with(prefix) &&
         entry.substr(prefix.size()).find_first_not_of(temp_letters) == std::string_view::npos;
}

// Mode, content, then the disk: a temporary is whole before it is put in place.
int fill(int fd, std::string_view data, mode_t mode) {
  if (::fchmod(fd, mode) != 0 || !write_fully(fd, data) || ::fsync(fd) != 0) return errno;
  return 0;
}

// The unnamed way is closed here (the file system or the kernel refuses it): the named
// one is taken instead.
constexpr int unavailable = -1;

// Gives the unnamed file `fd` the name `temp` in `dir`: 0, or the errno.
int link_unnamed(int fd, int dir, const std::string& temp) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  // No /proc; this way needs a capability most processes lack.
  if (::linkat(fd, "", dir, temp.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

// Written with no name, so a kill while writing leaves nothing; named only once whole.
std::expected<std::string, int> unnamed_temporary(int dir, std::string_view name, std::string_view data,
                                                  mode_t mode) {
  const Fd fd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(unavailable);
  if (const int e = fill(fd.get(), data, mode)) return std::unexpected(e);
  for (int i = 0; i < temp_tries; ++i) {
    std::string temp = fresh_temp_name(name);
    const int e = link_unnamed(fd.get(), dir, temp);
    if (e == 0) return temp;
    if (e != EEXIST) return std::unexpected(unavailable);
  }
  return std::unexpected(EEXIST);
}

std::expected<std::string, int> named_temporary(int dir, std::string_view name, std::string_view data,
                                                mode_t mode) {
  for (int i = 0; i < temp_tries; ++i) {
    std::string temp = fresh_temp_name(name);
    Fd fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    int e = fill(fd.get(), data, mode);
    if (e == 0 && ::close(fd.release()) != 0) e = errno;
    if (e != 0) {
      ::unlinkat(dir, temp.c_str(), 0);
      return std::unexpected(e);
    }
    return temp;
  }
  return std::unexpected(EEXIST);
}

// Once the rename is done the new content is in place; a folder that cannot be synced
// (some file systems refuse) does not make the write a failure.
void sync_folder(int dir) {
  const Fd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::optional<RegularFile> open_regular(const std::filesystem::path& p) {
  // Looked at before opening: opening a FIFO waits for a writer, and a device may act.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  // Something else may have been put there since.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

std::optional<std::string> read_all(const std::filesystem::path& p, std::size_t limit) {
  auto file = open_regular(p);
  if (!file || file->size > limit) return std::nullopt;
  std::string out;
  out.reserve(file->size);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file->fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    // It grew past the limit while being read.
    if (static_cast<std::size_t>(n) > limit - out.size()) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::expected<void, std::string> append(const std::filesystem::path& p, std::string_view data, mode_t mode) {
  const Fd fd(::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode));
  if (fd.get() < 0) return failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (!write_fully(fd.get(), data)) return failure(errno);
  return {};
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
  const std::string name = p.filename().string();
  const Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return failure(errno);

  auto temp = unnamed_temporary(dir.get(), name, data, mode);
  if (!temp && temp.error() == unavailable) temp = named_temporary(dir.get(), name, data, mode);
  if (!temp) return failure(temp.error());
  int refused = 0;
  {
    const std::lock_guard hold(placing);
    if (::renameat(dir.get(), temp->c_str(), dir.get(), name.c_str()) != 0) refused = errno;
  }
  if (refused != 0) {
    ::unlinkat(dir.get(), temp->c_str(), 0);
    return failure(refused);
  }
  sync_folder(dir.get());
  return {};
}

void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view name) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  const int dir = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temp_name(entry->d_name, name)) continue;
    // A folder or a link under such a name is not one of ours.
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(dir, entry->d_name, 0);
    }
  }
  ::closedir(listing);
}

std::expected<void, std::string> make_dirs(const std::filesystem::path& p, mode_t mode) {
  if (p.empty()) return {};
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return failure(EEXIST);
  }
  if (errno != ENOENT) return failure(errno);
  if (const auto parent = p.parent_path(); parent != p) {
    if (auto made = make_dirs(parent, mode); !made) return made;
  }
  if (::mkdir(p.c_str(), mode) == 0) return {};
  const int e = errno;
  // Made by someone else meanwhile.
  if (e == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return failure(e);
}

}  // namespace base::files
