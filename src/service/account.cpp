/*
 * Checks a pasted token with the service before keeping it. account_save trims the text and
 * refuses a malformed token without sending anything. It then sends one GET and turns the reply's
 * status into either a sentence or, on a 2xx, a saved token and its status. verdle_account_save
 * copies the site, folder and text into a job and awaits that job on the blocking pool.
 */
#include "service/account.h"

#include <utility>

#include "base/text.h"
#include "core/runtime_info.h"
#include "service/jobs.h"

namespace service {

AccountOutcome account_save(const Endpoint& site, const std::filesystem::path& launcher_dir, std::string_view pasted) {
  const std::string_view token = base::text::trim(pasted);
  if (!check_token_shape(token)) return std::unexpected(std::string("Paste the verdle_ token from your verdle account."));

  // Only the status of this request is used. A token that fails check_token_shape never reaches
  // this line.
  auto request = service_request(site, "GET", "/api/seeds/mine", std::string(token), social_time_limit);
  if (!request) return std::unexpected(std::move(request.error()));
  auto reply = base::http::send(*request);
  long status = 0;
  if (reply) {
    // A full reply or a body that broke off both give a status. Setup and connection failures each
    // return their own sentence, so `status` stays 0 on no path that reaches the checks below.
    status = reply->status;
  } else if (reply.error().stage == base::http::Stage::body) {
    // The status is all the check needs; a body that broke off does not matter.
    status = reply.error().status;
  } else if (reply.error().stage == base::http::Stage::setup) {
    return std::unexpected(connection_sentence(reply.error().text));
  } else {
    return std::unexpected(std::string(unreachable_sentence));
  }

  // 401 is tested before the 2xx range so a refused token gets its own sentence and not the
  // numbered one.
  if (status == 401) return std::unexpected(std::string("That verdle token was not accepted."));
  if (status < 200 || status > 299) {
    return std::unexpected("The verdle could not check that token (" + std::to_string(status) + ").");
  }
  // Saving happens only after a 2xx, so a refused or failed check leaves any earlier token file
  // untouched.
  if (auto saved = save_verdle_token(launcher_dir, token); !saved) return std::unexpected(std::move(saved.error()));
  return saved_token_status();
}

base::tasks::Task<AccountOutcome> verdle_account_save(core::App& app, std::string pasted) {
  // Everything the job needs is captured by value, so the job does not depend on `app` or on the
  // caller's string while it runs on another thread.
  auto job = [site = Endpoint{verdle_site(app.launcher.runtime.environment), app.service_ca_bundle},
              dir = core::launcher_dir(app.launcher.runtime),
              pasted = std::move(pasted)] { return account_save(site, dir, pasted); };
  auto running = off_the_workers<AccountStatus>(app.runtime, std::move(job));
  co_return co_await std::move(running);
}

}  // namespace service
