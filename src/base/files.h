// File helpers. Every file the launcher writes goes through write_atomic, so a crash or
// a failed write leaves the old file whole.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace base::files {

// Whole file as bytes; none when it is missing or unreadable.
std::optional<std::string> read_all(const std::filesystem::path& p);

// Writes `data` to a temporary file in the same folder, flushes it to disk and renames it
// over `p`. On failure the old file is untouched and the temporary is removed; the error
// is the system's description ("Permission denied").
std::expected<void, std::string> write_atomic(const std::filesystem::path& p, std::string_view data);
// The same with the new file's mode given (0600 for a secret); the temporary never has
// another.
std::expected<void, std::string> write_atomic(const std::filesystem::path& p, std::string_view data, mode_t mode);
// The same, holding `placing` only while the new file is put in place (never while it is
// written or flushed), so a caller can order the replacement against its own look at `p`.
std::expected<void, std::string> write_atomic(const std::filesystem::path& p, std::string_view data, mode_t mode,
                                              std::mutex& placing);

// create_directories with the system's description on failure.
std::expected<void, std::string> make_dirs(const std::filesystem::path& p);

}  // namespace base::files
