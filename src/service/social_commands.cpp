/*
 * Three social commands for one app: reading its social view, toggling the user's seed and posting
 * a comment. Each reads the saved token from the launcher directory, checks the id with is_app_id
 * and sends one request through social_request to the site of the runtime environment. Reading
 * goes with or without a token, while seeding and commenting answer signed out before any check.
 * The verdle_* coroutines only move the blocking command off the worker threads and hand back its
 * outcome.
 */
#include "service/social_commands.h"

#include <utility>

#include "base/text.h"
#include "core/runtime_info.h"
#include "service/jobs.h"
#include "service/token.h"

namespace service {

namespace {

std::string not_an_app_id(std::string_view id) { return std::string(id) + " is not an app id."; }

// Unicode scalar values of valid UTF-8: every byte that does not continue a sequence.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    // Counts each byte that is not 10xxxxxx, so "é" (C3 A9) counts once, as does a four-byte
    // emoji.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

Endpoint service_site(const core::App& app) {
  // The site follows the runtime environment, not app.service, and shares its certificates.
  return Endpoint{verdle_site(app.launcher.runtime.environment), app.service_ca_bundle};
}

}  // namespace

bool is_app_id(std::string_view id) {
  // The first byte must be a lowercase letter, so "2048" or "-x" fail here.
  if (id.empty() || id.front() < 'a' || id.front() > 'z') return false;
  for (const char c : id) {
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

SocialOutcome read_social(const Endpoint& site, const std::filesystem::path& launcher_dir, std::string_view id) {
  // The id is checked before the token is read; without a token the GET still goes, only without
  // an Authorization header.
  if (!is_app_id(id)) return std::unexpected(not_an_app_id(id));
  const auto token = read_verdle_token(launcher_dir);
  return social_request(site, launcher_dir, "GET", "/api/seeds/" + std::string(id) + "/social", token, std::nullopt);
}

SocialOutcome toggle_seed(const Endpoint& site, const std::filesystem::path& launcher_dir, std::string_view id) {
  // Signed out comes first: nothing to give a seed with, whatever the id.
  const auto token = read_verdle_token(launcher_dir);
  if (!token) return signed_out_view();
  if (!is_app_id(id)) return std::unexpected(not_an_app_id(id));
  return social_request(site, launcher_dir, "POST", "/api/seeds/" + std::string(id) + "/seed", token, std::nullopt);
}

SocialOutcome post_comment(const Endpoint& site, const std::filesystem::path& launcher_dir, std::string_view id,
                           std::string_view text) {
  const auto token = read_verdle_token(launcher_dir);
  if (!token) return signed_out_view();
  if (!is_app_id(id)) return std::unexpected(not_an_app_id(id));
  // The text came in a JSON string, so it is valid UTF-8.
  const std::string_view trimmed = base::text::trim(text);
  const std::size_t length = scalar_count(trimmed);
  // The limit is in characters, not bytes.
  if (length == 0 || length > longest_comment) {
    return refused_view(SocialState::error, "Write a comment of 1 to 1000 characters.");
  }
  base::json::Value body = base::json::Value::object();
  body["text"] = std::string(trimmed);
  return social_request(site, launcher_dir, "POST", "/api/seeds/" + std::string(id) + "/comments", token, body);
}

base::tasks::Task<SocialOutcome> verdle_social(core::App& app, std::string id) {
  // The job captures copies of site, directory and id, then runs the blocking command through
  // off_the_workers.
  auto job = [site = service_site(app), dir = core::launcher_dir(app.launcher.runtime), id = std::move(id)] {
    return read_social(site, dir, id);
  };
  auto running = off_the_workers<SocialView>(app.runtime, std::move(job));
  co_return co_await std::move(running);
}

base::tasks::Task<SocialOutcome> verdle_seed_toggle(core::App& app, std::string id) {
  auto job = [site = service_site(app), dir = core::launcher_dir(app.launcher.runtime), id = std::move(id)] {
    return toggle_seed(site, dir, id);
  };
  auto running = off_the_workers<SocialView>(app.runtime, std::move(job));
  co_return co_await std::move(running);
}

base::tasks::Task<SocialOutcome> verdle_comment(core::App& app, std::string id, std::string text) {
  auto job = [site = service_site(app), dir = core::launcher_dir(app.launcher.runtime), id = std::move(id),
              text = std::move(text)] { return post_comment(site, dir, id, text); };
  auto running = off_the_workers<SocialView>(app.runtime, std::move(job));
  co_return co_await std::move(running);
}

}  // namespace service
