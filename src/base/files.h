// File helpers. Every file the launcher reads goes through open_regular, so a FIFO, a
// device or a folder planted under a file's name is unreadable and never waited on; every
// file it writes goes through write_atomic, so a crash or a failed write leaves the old
// file whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace base::files {

// The most read_all takes in: far above any file the launcher or its engine writes (a few
// KiB), far below what would hurt to hold.
inline constexpr std::size_t read_limit = 4u << 20;

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up, unclosed.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct RegularFile {
  Fd fd;
  std::uint64_t size = 0;  // when it was opened
};

// `p` opened for reading when it names a regular file (a link is followed); none when it
// is missing, cannot be opened or is anything else. Never waits for a writer.
std::optional<RegularFile> open_regular(const std::filesystem::path& p);

// Whole file as bytes; none when open_regular gives none, when reading fails, or when the
// file holds more than `limit` bytes.
std::optional<std::string> read_all(const std::filesystem::path& p, std::size_t limit = read_limit);

// Appends `data` to `p`, creating it with `mode`. A symbolic link at `p` is not followed
// and anything but a regular file is refused; the error is a short description.
std::expected<void, std::string> append(const std::filesystem::path& p, std::string_view data, mode_t mode);

// Writes `data` to a temporary file in the same folder, flushes it to disk and renames it
// over `p`. The temporary has no name while it is written (where the file system allows),
// so a kill then leaves nothing behind; a name ".NAME.tmp-XXXXXX" it has only from being
// whole to being renamed, or throughout where unnamed files are refused. On failure the
// old file is untouched and the temporary is removed; the error is the system's
// description ("Permission denied").
std::expected<void, std::string> write_atomic(const std::filesystem::path& p, std::string_view data);
// The same with the new file's mode given (0600 for a secret); the temporary never has
// another.
std::expected<void, std::string> write_atomic(const std::filesystem::path& p, std::string_view data, mode_t mode);
// The same, holding `placing` only while the new file is put in place (never while it is
// written or flushed), so a caller can order the replacement against its own look at `p`.
std::expected<void, std::string> write_atomic(const std::filesystem::path& p, std::string_view data, mode_t mode,
                                              std::mutex& placing);

// Removes the temporaries of write_atomic(folder / name) that a killed process left. Only
// for a start-up, before anything writes that file.
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view name);

// create_directories with the system's description on failure; the folders it makes get
// `mode` (less the umask).
std::expected<void, std::string> make_dirs(const std::filesystem::path& p, mode_t mode = 0777);

}  // namespace base::files
