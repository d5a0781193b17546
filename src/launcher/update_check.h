// The launcher's own update check: the feed fetch, the version rules, the automatic check
// thread and the page commands around the pending update. Installing is elsewhere.
//
//   auto found = launcher::check_update(app.update_feed);   // nothing newer, an update, or a text
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/json.h"
#include "base/tasks.h"
#include "core/launcher.h"

namespace launcher {

// Nothing newer (empty), an update, or the failure text.
using UpdateCheck = std::expected<std::optional<core::PendingUpdate>, std::string>;

inline constexpr std::string_view update_feed_variable = "VERDLE_LAUNCHER_UPDATE_FEED";
inline constexpr std::chrono::seconds update_check_interval{14'400};
inline constexpr std::size_t update_thread_stack = 2 * 1024 * 1024;

// --- version rules: trimmed of Unicode white space, then compared byte for byte.
bool is_blank_version(std::string_view version);
bool same_version(std::string_view a, std::string_view b);
bool announceable(const core::PendingUpdate& update, const std::optional<std::string>& dismissed);

// Whether `offered` is a newer semantic version than `own`; an error when `offered` is
// not a version at all.
std::expected<bool, std::string> is_newer_version(std::string_view offered, std::string_view own);

// An RFC 3339 time as "2026-10-01 9:30:00.0 +00:00:00".
std::expected<std::string, std::string> date_text(std::string_view rfc3339);

// {"version":..,"notes":..,"date":..}, absent members as null.
base::json::Ordered update_json(const core::PendingUpdate& update);

// --- the check.
// The feed address: VERDLE_LAUNCHER_UPDATE_FEED of `env` when set and not blank, else
// `configured`; only https is accepted.
std::expected<std::string, std::string> choose_endpoint(std::string_view configured, const base::env::Environment& env);
// Reads a feed's body against the launcher's own version.
UpdateCheck read_feed(std::string_view body, std::string_view own_version);

// The feed's entry for this machine.
#if defined(__aarch64__)
inline constexpr std::string_view feed_platform = "linux-aarch64";
#else
inline constexpr std::string_view feed_platform = "linux-x86_64";
#endif

// The feed's body from an https endpoint, or the sentence of what went wrong.
std::expected<std::string, std::string> fetch_feed(std::string endpoint, const std::filesystem::path& ca_bundle);
// Blocking: chooses the endpoint, fetches and reads the feed.
UpdateCheck check_update(std::string_view configured, const base::env::Environment& env,
                         const std::filesystem::path& ca_bundle = {});
// The same on the blocking pool.
base::tasks::Task<UpdateCheck> check_launcher_update(core::App& app);

// --- what a result means. The tray lives above this library, so callers pass its rebuild.
using RefreshTray = std::function<void()>;

// Appends "update check failed: {failure}\n" to launcher.log in `folder`; silent on failure.
void append_update_failure(const std::filesystem::path& folder, std::string_view failure);
void emit_update_ready(core::App& app, const core::PendingUpdate& update);
// An automatic check's result: store, rebuild the tray and announce, or log.
void take_automatic_result(core::App& app, const UpdateCheck& result, const RefreshTray& refresh_tray);

// Sleeps for the given time; false ends the cycles (only tests ever stop them).
using Sleep = std::function<bool(std::chrono::seconds)>;
using Check = std::function<UpdateCheck()>;
// Checks at once, then sleeps the interval after the end of each check.
void update_check_cycles(core::App& app, const Check& check, const RefreshTray& refresh_tray, const Sleep& sleep);
// The update-check thread's body; never returns.
[[noreturn]] void update_check_loop(core::App& app, const RefreshTray& refresh_tray);
// Starts that thread (2 MiB of stack); false when it cannot be made.
bool start_update_checks(core::App& app, RefreshTray refresh_tray);

// --- page commands.
// The pending update's JSON form when it is announceable, else null.
base::json::Ordered update_pending(core::App& app);
// Records the trimmed version as dismissed; the save's text on failure.
std::expected<void, std::string> update_dismiss(core::App& app, std::string_view version,
                                                const RefreshTray& refresh_tray);
// A check by hand: the found update's JSON form or null; the check's text on failure.
base::tasks::Task<std::expected<base::json::Ordered, std::string>> update_look(core::App& app,
                                                                               RefreshTray refresh_tray);

}  // namespace launcher
