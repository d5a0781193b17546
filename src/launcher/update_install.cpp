/*
 * Installs a newer launcher from its update feed. install_update picks the endpoint, checks that
 * the build's key parses, then fetches and reads the feed. It downloads the offered installer,
 * counting bytes with DownloadProgress, and verify_update checks the minisign signature and that
 * its trusted comment names the offered version. The installer is then written into a private
 * temporary folder, made runnable and spawned in its own session, and its pid goes to the end
 * step. update_install runs the whole job on the app's blocking pool and forwards progress as
 * "update:progress" events.
 */
#include "launcher/update_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "base/files.h"
#include "base/http.h"
#include "base/json.h"
#include "base/minisign.h"
#include "base/text.h"
#include "config/context.h"
#include "config/identity.h"
#include "launcher/update_check.h"

namespace launcher {

namespace {

constexpr std::string_view installer_name = "verdle-launcher-installer";

// Each failure from the signature step on starts the same way, e.g. "The update could not be
// installed: the download answered HTTP 404".
std::unexpected<std::string> not_installed(std::string_view why) {
  return std::unexpected("The update could not be installed: " + std::string(why));
}

struct Offered {
  std::string version;
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

// The feed's download entry for this machine; read_feed has already vouched for its shape.
Offered offered_entry(std::string_view body, std::string version) {
  // The body is parsed a second time and neither the parse nor the members are checked, so call
  // this only with a body that read_feed reported as an update.
  auto parsed = base::json::parse(body);
  const auto& entry = parsed->value["platforms"][std::string(feed_platform)];
  return {std::move(version), entry["url"].get<std::string>(), entry["signature"].get<std::string>()};
}

std::string system_error(int code) { return std::strerror(code); }

// Starts the installer in a session of its own with no input, so it outlives us.
std::expected<pid_t, std::string> start_installer(const std::filesystem::path& program,
                                                  const base::env::Environment& environment) {
  // Once initialised, both objects must be destroyed. That is why the failed attribute init
  // destroys only the actions, and why later steps carry their first error in e instead of
  // returning early.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int e = posix_spawn_file_actions_init(&actions)) return std::unexpected(system_error(e));
  if (int e = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(system_error(e));
  }
  // The child gets /dev/null as descriptor 0 and inherits the other descriptors.
  // POSIX_SPAWN_SETSID makes it the leader of a new session.
  int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  if (e == 0) {
    std::string path = program.string();
    std::string passive = "--passive";
    // The pointers in argv and envp point into path, passive and entries, which stay alive until
    // posix_spawn returns.
    char* argv[] = {path.data(), passive.data(), nullptr};
    std::vector<std::string> entries = environment.entries();
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    e = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return std::unexpected(system_error(e));
  return pid;
}

}  // namespace

// A total, once announced, is kept for later pieces that bring none; a total of 0 counts as
// unknown. Example: 300 bytes with total 1000 gives 0.3, then 800 more bytes with no total gives
// 1100/1000, which is clamped to 1.0.
std::optional<double> DownloadProgress::piece(std::uint64_t size, std::optional<std::uint64_t> total) {
  if (total) total_ = *total;
  received_ += size;
  if (total_ == 0) return std::nullopt;
  const double fraction = static_cast<double>(received_) / static_cast<double>(total_);
  return fraction > 1.0 ? 1.0 : fraction;
}

// Words are split only on spaces and tabs and must match exactly. For version " 1.4.0 ", "ts:1
// version:1.4.0" matches, but "version:1.4.01" does not.
bool names_version(std::string_view trusted_comment, std::string_view version) {
  const std::string wanted = "version:" + std::string(base::text::trim(version));
  for (std::size_t at = 0; at < trusted_comment.size();) {
    while (at < trusted_comment.size() && (trusted_comment[at] == ' ' || trusted_comment[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < trusted_comment.size() && trusted_comment[end] != ' ' && trusted_comment[end] != '\t') ++end;
    if (end > at && trusted_comment.substr(at, end - at) == wanted) return true;
    at = end;
  }
  return false;
}

// The steps run in order: decode the key, parse it, parse the signature, verify the data. The
// first failure's text from the minisign library is returned unchanged.
std::expected<void, std::string> verify_update(std::string_view public_key_base64, std::string_view signature_file,
                                               std::string_view data, std::string_view version) {
  auto key_file = base::minisign::decode_base64(base::text::trim(public_key_base64));
  if (!key_file) return std::unexpected("the update public key is not Base64");
  auto key = base::minisign::parse_public_key(*key_file);
  if (!key) return std::unexpected(std::move(key.error()));
  auto signature = base::minisign::parse_signature(signature_file);
  if (!signature) return std::unexpected(std::move(signature.error()));
  auto comment = base::minisign::verify(*key, *signature, data);
  if (!comment) return std::unexpected(std::move(comment.error()));
  // A genuine older release must not pass for the version offered.
  if (!names_version(*comment, version)) {
    return std::unexpected("the signature is for another version than " + std::string(version));
  }
  return {};
}

std::expected<void, std::string> install_update(const InstallSetup& setup) {
  auto endpoint = choose_endpoint(setup.configured_feed, setup.environment);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));

  // Building the updater: the key must at least be a minisign public key.
  {
    // The key is checked before any network traffic, so a build with a broken key fails without
    // fetching anything.
    auto key_file = base::minisign::decode_base64(base::text::trim(setup.public_key));
    if (!key_file) return std::unexpected(std::string("The update public key is not Base64."));
    if (auto key = base::minisign::parse_public_key(*key_file); !key) {
      return std::unexpected("The update public key is not usable: " + key.error() + ".");
    }
  }

  const std::string asking = "The verdle could not be asked about updates: ";
  auto feed = fetch_feed(std::move(*endpoint), setup.ca_bundle);
  if (!feed) return std::unexpected(asking + feed.error());
  auto found = read_feed(*feed, setup.own_version);
  if (!found) return std::unexpected(asking + found.error());
  // An empty result means the feed offers nothing newer than own_version.
  if (!*found) return std::unexpected(std::string("This is already the newest launcher."));
  // The version comes from read_feed's result, and the signature's trusted comment must name
  // exactly this version.
  const Offered offered = offered_entry(*feed, (*found)->version);

  // The signature is decoded before the download, so a malformed feed entry stops the install
  // before any large transfer.
  auto signature_file = base::minisign::decode_base64(base::text::trim(offered.signature));
  if (!signature_file) return not_installed("the feed's signature is not Base64");

  DownloadProgress progress;
  base::http::Request request;
  request.url = offered.url;
  request.timeout = std::chrono::milliseconds(0);  // an installer may take long to arrive
  request.user_agent = std::string(config::user_agent);
  request.ca_bundle = setup.ca_bundle;
  auto download = base::http::send(request, [&](std::size_t size, std::optional<std::uint64_t> total) {
    if (auto fraction = progress.piece(size, total); fraction && setup.progress) setup.progress(*fraction);
  });
  if (!download) return not_installed(download.error().text);
  // Only a 2xx answer goes on to verification; the whole body is held in memory for it.
  if (download->status < 200 || download->status >= 300) {
    return not_installed("the download answered HTTP " + std::to_string(download->status));
  }
  if (auto verified = verify_update(setup.public_key, *signature_file, download->body, offered.version); !verified) {
    return not_installed(verified.error());
  }

  // A folder only we can enter, so nobody swaps the file between writing and starting it.
  const auto root = setup.temp_root.empty() ? std::filesystem::temp_directory_path() : setup.temp_root;
  std::string pattern = (root / "verdle-update-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700, so pattern now
  // holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return not_installed("no folder for the installer: " + system_error(errno));
  }
  const std::filesystem::path folder = pattern;
  const auto program = folder / installer_name;
  // Every failure after the folder exists removes it and all its contents, ignoring errors. On
  // success the folder stays, because the installer runs from it.
  auto give_up = [&](std::string why) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return not_installed(why);
  };
  if (auto written = base::files::write_atomic(program, download->body); !written) {
    return give_up("the installer could not be written: " + written.error());
  }
  if (::chmod(program.c_str(), 0700) != 0) return give_up("the installer could not be made runnable: " + system_error(errno));
  auto started = start_installer(program, setup.environment);
  if (!started) return give_up("the installer could not be started: " + started.error());
  // If end_process is unset or returns, this reports success while the installer is already
  // running.
  if (setup.end_process) setup.end_process(*started);
  return {};
}

// _Exit skips atexit handlers and static destructors, so the C++ streams and all C output streams
// are flushed first. The pid is not used.
void end_process_now(pid_t) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

// The lambda captures app by reference, so app must outlive the job. A failure of the pool itself
// is wrapped in a sentence, while install_update's own result is passed through unchanged.
base::tasks::Task<std::expected<void, std::string>> update_install(core::App& app) {
  InstallSetup setup;
  setup.configured_feed = app.update_feed;
  setup.environment = app.launcher.runtime.environment;
  setup.ca_bundle = app.update_ca_bundle;
  setup.public_key = config::build_context().updater.pubkey;
  setup.own_version = std::string(config::version);
  setup.progress = [&app](double fraction) { app.shell.emit("update:progress", base::json::Ordered(fraction)); };
  setup.end_process = end_process_now;
  auto job = [setup = std::move(setup)] { return install_update(setup); };
  auto pending = app.runtime.blocking(std::move(job));
  auto done = co_await pending;
  if (!done) co_return std::unexpected("The launcher lost track of the update install: " + done.error() + ".");
  co_return std::move(*done);
}

}  // namespace launcher
