// Saving a pasted token: the service is asked whether it knows the token, and only then is
// it kept in "verdle-token".
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/tasks.h"
#include "core/launcher.h"
#include "service/requests.h"
#include "service/token.h"

namespace service {

using AccountOutcome = std::expected<AccountStatus, std::string>;

// Blocking: trims the pasted text, refuses anything not of the token's form before any
// request, checks it with GET site.base + "/api/seeds/mine" (the reply's body is not read)
// and saves it in `launcher_dir` on a 2xx. A refused or failed check leaves the file alone.
AccountOutcome account_save(const Endpoint& site, const std::filesystem::path& launcher_dir, std::string_view pasted);

// "verdle_account_save": account_save at the service site on the blocking pool.
base::tasks::Task<AccountOutcome> verdle_account_save(core::App& app, std::string pasted);

}  // namespace service
