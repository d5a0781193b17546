// The page's commands on one app's social data: read its seeds and comments, give or take
// back the user's seed, write a comment. Each makes at most one request and answers a
// SocialView for everything the service says or the user's side refuses, or a sentence
// when the id is not one or the request could not be made.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/tasks.h"
#include "core/launcher.h"
#include "service/requests.h"

namespace service {

// A lower-case letter "a" to "z" first, then lower-case letters, digits and "-".
bool is_app_id(std::string_view id);

inline constexpr std::size_t longest_comment = 1000;

// Blocking, against `site`, with the token read afresh from `launcher_dir`.
SocialOutcome read_social(const Endpoint& site, const std::filesystem::path& launcher_dir, std::string_view id);
SocialOutcome toggle_seed(const Endpoint& site, const std::filesystem::path& launcher_dir, std::string_view id);
SocialOutcome post_comment(const Endpoint& site, const std::filesystem::path& launcher_dir, std::string_view id,
                           std::string_view text);

// The commands: the above at the service site on the blocking pool.
base::tasks::Task<SocialOutcome> verdle_social(core::App& app, std::string id);
base::tasks::Task<SocialOutcome> verdle_seed_toggle(core::App& app, std::string id);
base::tasks::Task<SocialOutcome> verdle_comment(core::App& app, std::string id, std::string text);

}  // namespace service
