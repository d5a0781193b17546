// The service's site, the user's token file and the account status built from it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/json.h"

namespace service {

// VERDLE_LAUNCHER_SITE when it is set, valid text and not blank (kept as set, blanks and
// all), else the built-in address; trailing "/" removed, so the result may be empty.
// Worked out again on every call.
std::string verdle_site(const base::env::Environment& env);

// "verdle_" and 40 lower-case hex digits, nothing around them. Trims nothing.
bool check_token_shape(std::string_view text);

// The token in "verdle-token" of `launcher_dir`, trimmed; none when the file is missing,
// unreadable, not UTF-8 or not of the token's form. Never changes the file.
std::optional<std::string> read_verdle_token(const std::filesystem::path& launcher_dir);

// Writes the token and a line feed to "verdle-token" (owner-only), creating the folder.
// The caller passes a trimmed token that has passed check_token_shape.
std::expected<void, std::string> save_verdle_token(const std::filesystem::path& launcher_dir,
                                                   std::string_view token);

struct AccountStatus {
  bool configured = false;
  std::optional<std::string> label;

  bool operator==(const AccountStatus&) const = default;
};

AccountStatus saved_token_status();
AccountStatus no_token_status();

// {"configured": ..., "label": ...} in that order.
base::json::Ordered write_account_status(const AccountStatus& status);

// Deletes "verdle-token"; a missing file is no failure. Answers the no-token status.
std::expected<AccountStatus, std::string> remove_verdle_token(const std::filesystem::path& launcher_dir);

// Deletes "verdle-token" only while it still holds `refused`, the token the service just
// turned away, so a token saved while that request was on its way stays. Nothing is said:
// the file is either gone or holds another token, and a file that will not go is let be.
void remove_refused_token(const std::filesystem::path& launcher_dir, std::string_view refused);

// "Bearer {token}", refused when a byte is a control character other than TAB.
std::expected<std::string, std::string> bearer_header(std::string_view token);

// The "error" text of a JSON object reply, with the token (when given) masked; none for
// anything else.
std::optional<std::string> reply_error_text(std::string_view body, const std::optional<std::string>& token);

// The saved-token status when a token is on file, else the no-token status.
AccountStatus account_status(const std::filesystem::path& launcher_dir);

}  // namespace service
