// The launcher's own update install: a fresh check, the download with "update:progress"
// events, the minisign check against the configured key, the installer written out and
// started with --passive, and the end of the process.
//
//   auto failed = co_await launcher::update_install(app);   // returns only on failure
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/tasks.h"
#include "core/launcher.h"

namespace launcher {

// The received-bytes accounting of one download.
class DownloadProgress {
 public:
  // A piece of `size` bytes, with the total when the answer announced one: the fraction
  // received (at most 1.0), or none while no total other than 0 is known.
  std::optional<double> piece(std::uint64_t size, std::optional<std::uint64_t> total);

 private:
  std::uint64_t total_ = 0;
  std::uint64_t received_ = 0;
};

// Whether the signature's trusted comment names `version`: one of its words is
// "version:" followed by it.
bool names_version(std::string_view trusted_comment, std::string_view version);

// Verifies `data` against a minisign signature file and a public key given as the Base64
// of its file; the offered version must be the one the trusted comment names.
std::expected<void, std::string> verify_update(std::string_view public_key_base64, std::string_view signature_file,
                                               std::string_view data, std::string_view version);

struct InstallSetup {
  std::string configured_feed;
  // Where VERDLE_LAUNCHER_UPDATE_FEED is read, and what the installer starts with.
  base::env::Environment environment;
  std::filesystem::path ca_bundle;  // empty: the system's store
  std::string public_key;           // Base64 of a minisign public-key file
  std::string own_version;
  std::function<void(double)> progress;
  // Ends the process once the installer runs. The real one never returns.
  std::function<void(pid_t installer)> end_process;
  // Where the installer's private folder is made; empty: the system's temporary folder.
  std::filesystem::path temp_root;
};

// Blocking. Answers only when the install failed (the sentence), or when the end step
// came back after the installer started.
std::expected<void, std::string> install_update(const InstallSetup& setup);

// Flushes the standard streams and ends the process with status 0, no exit hooks run.
[[noreturn]] void end_process_now(pid_t installer);

// The page command: install_update on the blocking pool with the build's key, progress
// emitted to every window.
base::tasks::Task<std::expected<void, std::string>> update_install(core::App& app);

}  // namespace launcher
