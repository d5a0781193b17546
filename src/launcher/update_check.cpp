/*
 * Checks a release feed for a newer launcher and keeps the result where the page and the tray can
 * read it. check_update runs choose_endpoint, which applies the environment override and requires
 * https, then fetch_feed, then read_feed. read_feed checks the feed and compares versions with a
 * strict semantic-version parse. start_update_checks runs checks on a thread of their own, once
 * per update_check_interval and without end. update_look runs a single check on demand through the
 * runtime's blocking pool. The automatic cycle stores only an offer found, while update_look
 * stores whatever it finds; the saved dismissed_update decides whether "update:ready" is sent.
 */
#include "launcher/update_check.h"

#include <cstdlib>
#include <thread>
#include <vector>

#include "base/http.h"
#include "base/text.h"
#include "base/url.h"
#include "config/identity.h"
#include "launcher/launcher_log.h"

namespace launcher {

namespace {

// Returned when the chosen endpoint fails to parse or does not use https.
constexpr std::string_view insecure_endpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
// Returned for any answer whose status is not 200, whatever its body.
constexpr std::string_view no_valid_feed = "Could not fetch a valid release JSON from the remote";

// Trims only valid UTF-8 and leaves other text as given, so is_blank_version and same_version
// never fail on bad bytes.
std::string_view trimmed(std::string_view s) { return base::text::is_valid_utf8(s) ? base::text::trim(s) : s; }

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Holds views into the parsed text, so a SemVer must not outlive the string it came from.
struct SemVer {
  std::vector<std::string_view> core;  // major, minor, patch: digits without leading zeros
  std::vector<std::string_view> pre;
};

// Keeps empty fields: "1..2" gives three pieces with an empty middle one, which the callers
// reject.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Drops build metadata after '+', then splits off the pre-release at the first '-', so later
// hyphens belong to the pre-release. For example, "1.2.3-rc.1+abc" gives core 1, 2, 3 and
// pre-release "rc", "1". The core needs exactly three numbers without leading zeros, so "1.2" and
// "01.2.3" fail.
std::optional<SemVer> parse_semver(std::string_view text) {
  text = trimmed(text);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  SemVer v;
  std::string_view main = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    main = text.substr(0, dash);
    v.pre = split(text.substr(dash + 1), '.');
    for (auto id : v.pre) {
      if (id.empty()) return std::nullopt;
      for (char c : id) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return std::nullopt;
      }
    }
  }
  v.core = split(main, '.');
  if (v.core.size() != 3) return std::nullopt;
  for (auto n : v.core) {
    if (!is_digits(n) || (n.size() > 1 && n[0] == '0')) return std::nullopt;
  }
  return v;
}

// Numbers of any length without leading zeros: longer is larger, else byte order.
int compare_number(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // With equal lengths, byte order matches number order, so "19" comes before "20".
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Compares the core numbers first. Then the pre-release ids are compared pair by pair: numbers by
// value, numbers before text, and text in byte order. If all shared ids match, the longer list is
// greater. So 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0.
int compare_semver(const SemVer& a, const SemVer& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (int c = compare_number(a.core[i], b.core[i])) return c;
  }
  // A pre-release sorts below its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const bool an = is_digits(a.pre[i]), bn = is_digits(b.pre[i]);
    int c = 0;
    if (an && bn) {
      c = compare_number(a.pre[i], b.pre[i]);
    } else if (an != bn) {
      c = an ? -1 : 1;
    } else {
      c = a.pre[i] < b.pre[i] ? -1 : (a.pre[i] == b.pre[i] ? 0 : 1);
    }
    if (c) return c;
  }
  return a.pre.size() == b.pre.size() ? 0 : (a.pre.size() < b.pre.size() ? -1 : 1);
}

// Wraps every reason that the feed's content is bad in one sentence form.
std::unexpected<std::string> unreadable(std::string why) {
  return std::unexpected("The update feed could not be read: " + why + ".");
}

}  // namespace

bool is_blank_version(std::string_view version) { return trimmed(version).empty(); }

bool same_version(std::string_view a, std::string_view b) { return trimmed(a) == trimmed(b); }

// A blank version is never announced. A dismissal hides only an offer equal to it after trimming,
// so a later version is announced again.
bool announceable(const core::PendingUpdate& update, const std::optional<std::string>& dismissed) {
  if (is_blank_version(update.version)) return false;
  return !dismissed || !same_version(update.version, *dismissed);
}

// True only when the offered version is strictly greater. An equal or older version gives false,
// and a version that does not parse gives an error.
std::expected<bool, std::string> is_newer_version(std::string_view offered, std::string_view own) {
  auto theirs = parse_semver(offered);
  if (!theirs) return std::unexpected("the version " + base::json::write_string(offered) + " is not a version");
  auto ours = parse_semver(own);
  if (!ours) return std::unexpected("the launcher's own version " + std::string(own) + " is not a version");
  return compare_semver(*theirs, *ours) > 0;
}

// Checks the form and the field ranges only, not the number of days in each month. The result
// keeps the date part as given, puts a space in place of the separator, and gives the offset with
// seconds.
std::expected<std::string, std::string> date_text(std::string_view t) {
  auto bad = [&] { return std::unexpected("the date " + base::json::write_string(t) + " is not an RFC 3339 time"); };
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (t.size() < 20) return bad();
  auto digits_at = [&](std::size_t at, std::size_t n) { return at + n <= t.size() && is_digits(t.substr(at, n)); };
  if (!digits_at(0, 4) || t[4] != '-' || !digits_at(5, 2) || t[7] != '-' || !digits_at(8, 2)) return bad();
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return bad();
  if (!digits_at(11, 2) || t[13] != ':' || !digits_at(14, 2) || t[16] != ':' || !digits_at(17, 2)) return bad();
  // Each atoi gets two characters already checked as digits, so it cannot fail.
  const int month = std::atoi(std::string(t.substr(5, 2)).c_str());
  const int day = std::atoi(std::string(t.substr(8, 2)).c_str());
  const int hour = std::atoi(std::string(t.substr(11, 2)).c_str());
  const int minute = std::atoi(std::string(t.substr(14, 2)).c_str());
  const int second = std::atoi(std::string(t.substr(17, 2)).c_str());
  // A second of 60 is accepted; an hour of 24 and a day above 31 are refused.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return bad();
  std::size_t at = 19;
  std::string fraction;
  if (at < t.size() && t[at] == '.') {
    ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') fraction += t[at++];
    if (fraction.empty()) return bad();
  }
  // Pads to nine digits, or cuts longer fractions to nine, then drops trailing zeros but keeps one
  // digit. So ".120" gives "12", and no fraction gives "0".
  fraction.resize(9, '0');
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  std::string offset;
  std::string_view rest = t.substr(at);
  // "Z" becomes "+00:00:00", and a numeric offset gets ":00" added, so "-05:30" becomes
  // "-05:30:00".
  if (rest == "Z" || rest == "z") {
    offset = "+00:00:00";
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && is_digits(rest.substr(1, 2)) && rest[3] == ':' &&
             is_digits(rest.substr(4, 2))) {
    if (std::atoi(std::string(rest.substr(1, 2)).c_str()) > 23 || std::atoi(std::string(rest.substr(4, 2)).c_str()) > 59) {
      return bad();
    }
    offset = std::string(rest) + ":00";
  } else {
    return bad();
  }
  // The hour goes through to_string, so "07" prints as "7", while minutes and seconds keep their
  // two digits.
  return std::string(t.substr(0, 10)) + " " + std::to_string(hour) + ":" + std::string(t.substr(14, 2)) + ":" +
         std::string(t.substr(17, 2)) + "." + fraction + " " + offset;
}

// Notes and date become null when absent, so the page always sees all three keys.
base::json::Ordered update_json(const core::PendingUpdate& update) {
  base::json::Ordered out;
  out["version"] = update.version;
  out["notes"] = update.notes ? base::json::Ordered(*update.notes) : base::json::Ordered(nullptr);
  out["date"] = update.date ? base::json::Ordered(*update.date) : base::json::Ordered(nullptr);
  return out;
}

// A non-blank, valid UTF-8 value in update_feed_variable replaces the configured endpoint; a blank
// or non-UTF-8 value is ignored. A set value that does not parse is an error; there is no fallback
// to the configured endpoint. Whichever endpoint is chosen must then parse and use https.
std::expected<std::string, std::string> choose_endpoint(std::string_view configured,
                                                        const base::env::Environment& env) {
  std::string endpoint(configured);
  auto raw = env.get(update_feed_variable);
  if (raw && base::text::is_valid_utf8(*raw)) {
    std::string_view value = base::text::trim(*raw);
    if (!value.empty()) {
      auto url = base::url::parse(value);
      if (!url) return std::unexpected(std::string(update_feed_variable) + " is not a URL: " + url.error() + ".");
      endpoint = url->href();
    }
  }
  auto url = base::url::parse(endpoint);
  if (!url || url->scheme != "https") return std::unexpected(std::string(insecure_endpoint));
  return endpoint;
}

// The checks run in this order: JSON, object, version text, platforms object, this platform's
// entry, then its url and signature texts, then the version comparison. Notes and pub_date are
// read only once the offer is known to be newer.
UpdateCheck read_feed(std::string_view body, std::string_view own_version) {
  auto parsed = base::json::parse(body);
  if (!parsed) return unreadable(parsed.error());
  const auto& feed = parsed->value;
  if (!feed.is_object()) return unreadable("it is not a JSON object");
  auto version = feed.find("version");
  if (version == feed.end() || !version->is_string()) return unreadable("it has no version text");
  auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) return unreadable("it has no platforms");
  auto entry = platforms->find(feed_platform);
  if (entry == platforms->end()) {
    return std::unexpected("The update feed offers nothing for " + std::string(feed_platform) + ".");
  }
  // Only the presence and the type of url and signature are checked; neither value goes into the
  // update.
  for (const char* key : {"url", "signature"}) {
    if (!entry->is_object() || !entry->contains(key) || !(*entry)[key].is_string()) {
      return unreadable("the entry for " + std::string(feed_platform) + " has no " + key + " text");
    }
  }
  const auto offered = version->get<std::string>();
  auto newer = is_newer_version(offered, own_version);
  if (!newer) return unreadable(newer.error());
  // A version no newer than the launcher's own is a success with no update.
  if (!*newer) return std::optional<core::PendingUpdate>{};

  core::PendingUpdate update{offered, std::nullopt, std::nullopt};
  if (auto notes = feed.find("notes"); notes != feed.end() && !notes->is_null()) {
    if (!notes->is_string()) return unreadable("its notes are not a text");
    update.notes = notes->get<std::string>();
  }
  if (auto date = feed.find("pub_date"); date != feed.end() && !date->is_null()) {
    if (!date->is_string()) return unreadable("its pub_date is not a text");
    auto text = date_text(date->get<std::string>());
    if (!text) return unreadable(text.error());
    update.date = std::move(*text);
  }
  return update;
}

// A transport failure keeps the HTTP layer's own text. Any status other than 200 gives the one
// generic sentence.
std::expected<std::string, std::string> fetch_feed(std::string endpoint, const std::filesystem::path& ca_bundle) {
  base::http::Request request;
  request.url = std::move(endpoint);
  request.timeout = std::chrono::milliseconds(0);  // the launcher sets no limit on a check
  request.user_agent = std::string(config::user_agent);
  request.ca_bundle = ca_bundle;
  auto answer = base::http::send(request);
  if (!answer) return std::unexpected(std::move(answer.error().text));
  if (answer->status != 200) return std::unexpected(std::string(no_valid_feed));
  return std::move(answer->body);
}

UpdateCheck check_update(std::string_view configured, const base::env::Environment& env,
                         const std::filesystem::path& ca_bundle) {
  auto endpoint = choose_endpoint(configured, env);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  auto body = fetch_feed(std::move(*endpoint), ca_bundle);
  if (!body) return std::unexpected(std::move(body.error()));
  return read_feed(*body, config::version);
}

base::tasks::Task<UpdateCheck> check_launcher_update(core::App& app) {
  // The job captures its own copies of the feed, the environment and the CA bundle path, not a
  // reference to app.
  auto job = [feed = app.update_feed, env = app.launcher.runtime.environment, ca = app.update_ca_bundle] {
    return check_update(feed, env, ca);
  };
  // Named, not a temporary of the co_await: g++ 12 relocates those byte by byte.
  auto pending = app.runtime.blocking(std::move(job));
  auto done = co_await pending;
  // This branch is taken only when the runtime loses the job. The check's own error passes through
  // untouched inside *done.
  if (!done) co_return std::unexpected("The launcher lost track of the update check: " + done.error() + ".");
  co_return std::move(*done);
}

void append_update_failure(const std::filesystem::path& folder, std::string_view failure) {
  append_log_line(folder, "update check failed: " + std::string(failure));
}

void emit_update_ready(core::App& app, const core::PendingUpdate& update) {
  app.shell.emit("update:ready", update_json(update));
}

// A failure goes only to the launcher's log. No offer leaves the pending update as it was. An
// offer is stored and the tray refreshed before the page is told.
void take_automatic_result(core::App& app, const UpdateCheck& result, const RefreshTray& refresh_tray) {
  if (!result) {
    append_update_failure(core::launcher_dir(app.launcher.runtime), result.error());
    return;
  }
  if (!*result) return;
  const auto& update = **result;
  // The dismissal as it stands after the check.
  const auto dismissed = app.launcher.settings.copy().dismissed_update;
  app.launcher.pending_update.set(update);
  if (refresh_tray) refresh_tray();
  if (announceable(update, dismissed)) emit_update_ready(app, update);
}

// Checks first and sleeps after, so the first check runs at once. A sleep that returns false is
// the only way out.
void update_check_cycles(core::App& app, const Check& check, const RefreshTray& refresh_tray, const Sleep& sleep) {
  for (;;) {
    take_automatic_result(app, check(), refresh_tray);
    if (!sleep(update_check_interval)) return;
  }
}

void update_check_loop(core::App& app, const RefreshTray& refresh_tray) {
  const auto check = [&app] {
    return check_update(app.update_feed, app.launcher.runtime.environment, app.update_ca_bundle);
  };
  // Always returns true, so the real cycles never end.
  const auto sleep = [](std::chrono::seconds s) {
    std::this_thread::sleep_for(s);
    return true;
  };
  update_check_cycles(app, check, refresh_tray, sleep);
  std::abort();  // the cycles only end when a test's sleep says so
}

// Returns whether the thread started. app is captured by reference and must outlive the thread,
// which never returns.
bool start_update_checks(core::App& app, RefreshTray refresh_tray) {
  return base::tasks::spawn_thread(update_thread_stack,
                                   [&app, refresh = std::move(refresh_tray)] { update_check_loop(app, refresh); });
}

// Reads the settings and the pending update as two separate copies. Returns null when nothing is
// pending or when the offer is blank or dismissed.
base::json::Ordered update_pending(core::App& app) {
  const auto dismissed = app.launcher.settings.copy().dismissed_update;
  const auto pending = app.launcher.pending_update.copy();
  if (!pending || !announceable(*pending, dismissed)) return base::json::Ordered(nullptr);
  return update_json(*pending);
}

std::expected<void, std::string> update_dismiss(core::App& app, std::string_view version,
                                                const RefreshTray& refresh_tray) {
  // Stored trimmed, so later same_version matches compare trimmed text on both sides.
  const std::string keep(trimmed(version));
  auto saved = core::change_settings(app.launcher, [&](core::Settings& s) { s.dismissed_update = keep; });
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (refresh_tray) refresh_tray();
  return {};
}

// A check by hand: its result, even none, replaces pending_update. A dismissal of this exact
// version is lifted, and a non-blank offer is announced whatever the dismissal said. Returns the
// update as JSON, or null.
base::tasks::Task<std::expected<base::json::Ordered, std::string>> update_look(core::App& app,
                                                                               RefreshTray refresh_tray) {
  auto checking = check_launcher_update(app);
  // Checking is moved into the co_await as a named task, not created inside the expression.
  auto result = co_await std::move(checking);
  if (!result) co_return std::unexpected(std::move(result.error()));
  app.launcher.pending_update.set(*result);
  if (refresh_tray) refresh_tray();
  if (!*result) co_return base::json::Ordered(nullptr);

  const auto& update = **result;
  const auto dismissed = app.launcher.settings.copy().dismissed_update;
  if (dismissed && !is_blank_version(update.version) && same_version(*dismissed, update.version)) {
    // Asked again by hand for the very version dismissed: the dismissal goes. A failed
    // save leaves it in place and changes nothing else.
    (void)core::change_settings(app.launcher, [&](core::Settings& s) {
      // Tested again inside the change, so a dismissal switched to another version in the meantime
      // is left alone.
      if (s.dismissed_update && same_version(*s.dismissed_update, update.version)) s.dismissed_update.reset();
    });
  }
  if (!is_blank_version(update.version)) emit_update_ready(app, update);
  co_return update_json(update);
}

}  // namespace launcher
