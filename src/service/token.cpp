/*
 * Handles the user's verdle token file in the launcher folder and what is built from it: the site
 * address, the token's shape, the account status, the bearer header and masking the token in error
 * texts. Reading trims the file and drops anything not of the token's shape. Saving replaces the
 * file whole while holding token_placing. remove_refused_token holds the same mutex for its read
 * and delete, so a save cannot fall between them; remove_verdle_token deletes without it.
 */
#include "service/token.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "config/identity.h"
#include "core/launcher_folder.h"

namespace service {

namespace {

constexpr std::string_view token_file = "verdle-token";
constexpr std::string_view token_word = "verdle_";
// A token is therefore 47 characters: the 7-character prefix and 40 digits.
constexpr std::size_t token_digits = 40;

// A save puts its new file in place only while holding this, and the removal of a refused
// token looks at the file and deletes it while holding it, so no save lands in between.
std::mutex token_placing;

// Upper-case hex digits do not count.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string verdle_site(const base::env::Environment& env) {
  std::string site(config::site);
  if (auto v = env.get("VERDLE_LAUNCHER_SITE"); v && base::text::is_valid_utf8(*v) && !base::text::is_blank(*v)) {
    site = *v;
  }
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site;
}

bool check_token_shape(std::string_view text) {
  if (text.size() != token_word.size() + token_digits || !text.starts_with(token_word)) return false;
  for (char c : text.substr(token_word.size())) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

std::optional<std::string> read_verdle_token(const std::filesystem::path& launcher_dir) {
  auto bytes = base::files::read_all(launcher_dir / token_file);
  if (!bytes || !base::text::is_valid_utf8(*bytes)) return std::nullopt;
  // Trimming drops the line feed that save_verdle_token writes after the token.
  const std::string_view trimmed = base::text::trim(*bytes);
  if (!check_token_shape(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::expected<void, std::string> save_verdle_token(const std::filesystem::path& launcher_dir,
                                                   std::string_view token) {
  if (auto made = core::make_launcher_folder(launcher_dir); !made) {
    return std::unexpected("The settings folder could not be made: " + made.error() + ".");
  }
  std::string content(token);
  // The line feed is removed again by the trim on reading.
  content += '\n';
  // Replaced whole, so a reader never meets half a token; owner-only from the first byte.
  if (auto written = base::files::write_atomic(launcher_dir / token_file, content, 0600, token_placing); !written) {
    return std::unexpected("The verdle token could not be saved: " + written.error() + ".");
  }
  return {};
}

AccountStatus saved_token_status() { return {true, "Token saved"}; }

AccountStatus no_token_status() { return {false, std::nullopt}; }

base::json::Ordered write_account_status(const AccountStatus& status) {
  base::json::Ordered out = base::json::Ordered::object();
  out["configured"] = status.configured;
  out["label"] = status.label ? base::json::Ordered(*status.label) : base::json::Ordered(nullptr);
  return out;
}

std::expected<AccountStatus, std::string> remove_verdle_token(const std::filesystem::path& launcher_dir) {
  const std::filesystem::path file = launcher_dir / token_file;
  // A file already gone is success; any other errno is reported with its system message.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    const std::string why = std::error_code(errno, std::generic_category()).message();
    return std::unexpected("The verdle token could not be removed: " + why + ".");
  }
  return no_token_status();
}

void remove_refused_token(const std::filesystem::path& launcher_dir, std::string_view refused) {
  const std::lock_guard hold(token_placing);
  // A missing or malformed file reads as none, which never equals `refused`, so nothing is deleted
  // then. A failed unlink is ignored.
  if (read_verdle_token(launcher_dir) == refused) (void)::unlink((launcher_dir / token_file).c_str());
}

std::expected<std::string, std::string> bearer_header(std::string_view token) {
  std::string value = "Bearer ";
  value += token;
  for (char ch : value) {
    const auto b = static_cast<unsigned char>(ch);
    // The whole value is checked, prefix included. Bytes from 0x80 up pass, so UTF-8 text is kept.
    if ((b < 0x20 && b != 0x09) || b == 0x7F) return std::unexpected("That verdle token is not readable.");
  }
  return value;
}

std::optional<std::string> reply_error_text(std::string_view body, const std::optional<std::string>& token) {
  auto parsed = base::json::parse(body);
  // A reply that is not an object, or whose "error" is missing or not a string, gives none.
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  auto it = parsed->value.find("error");
  if (it == parsed->value.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  // An empty token has nothing to hide (and would match everywhere).
  if (!token || token->empty()) return text;
  constexpr std::string_view mask = "[verdle token]";
  std::string out;
  std::size_t from = 0;
  // Matches are replaced left to right without overlap. For example, "bad T, T" with token "T"
  // becomes "bad [verdle token], [verdle token]".
  for (std::size_t at; (at = text.find(*token, from)) != std::string::npos; from = at + token->size()) {
    out.append(text, from, at - from);
    out += mask;
  }
  out.append(text, from, std::string::npos);
  return out;
}

// A file that exists but fails the shape check counts as no token.
AccountStatus account_status(const std::filesystem::path& launcher_dir) {
  return read_verdle_token(launcher_dir) ? saved_token_status() : no_token_status();
}

}  // namespace service
