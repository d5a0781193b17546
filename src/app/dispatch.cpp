/*
 * Table-driven dispatcher for commands that come from the launcher's pages. dispatch_command first
 * refuses any caller that is not one of the launcher's own windows showing one of its own pages.
 * It then finds the named command in a table that is built once. An inline command has its
 * arguments decoded against its ArgSpec list and its body run on the calling thread, and the reply
 * is sent before dispatch_command returns. A task command is spawned on the app's runtime, where
 * the decoding, the awaited body and the reply all happen. A body returns an Outcome, either an
 * answer or an error value passed to reject, and the Args accessors count on decode_args having
 * already checked each value's type.
 */
#include "app/dispatch.h"

#include <limits>

#include "config/identity.h"
#include "device/device.h"
#include "device/find.h"
#include "device/model_commands.h"
#include "device/models_watch.h"
#include "device/needs.h"
#include "device/probe.h"
#include "engine/app_commands.h"
#include "engine/catalog.h"
#include "engine/open_app.h"
#include "engine/tray.h"
#include "launcher/catalog_marks.h"
#include "launcher/deep_links.h"
#include "launcher/info_commands.h"
#include "launcher/links.h"
#include "launcher/windows.h"
#include "launcher/settings_commands.h"
#include "launcher/update_check.h"
#include "launcher/update_install.h"
#include "service/account.h"
#include "service/seed_counts.h"
#include "service/social_commands.h"
#include "service/token.h"

namespace app {

namespace {

using shell::OrderedJson;

// Gives the description of the JSON value, followed by its compact text when it is a non-null
// primitive, so a refused port of 70000 names both its kind and the number 70000.
std::string found(const Json& v) {
  std::string what = base::json::describe(v);
  if (v.is_primitive() && !v.is_null()) what += " " + base::json::write_compact(v);
  return what;
}

// Returns the sentence explaining a mismatch, or nullopt when the value fits its kind; a record is
// accepted whole when its spec has no check.
std::optional<std::string> check_value(const ArgSpec& arg, const Json& v) {
  auto expected = [&](std::string_view what) { return "expected " + std::string(what) + ", found " + found(v); };
  switch (arg.kind) {
    case Kind::text:
      if (!v.is_string()) return expected("a string");
      return std::nullopt;
    case Kind::flag:
      if (!v.is_boolean()) return expected("a boolean");
      return std::nullopt;
    case Kind::port:
      // -1 and 80.5 are not unsigned, so they fail here before any range test; 65536 passes the
      // first test and fails the second.
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 65535) {
        return expected("a whole number from 0 to 65535");
      }
      return std::nullopt;
    case Kind::count:
      if (!v.is_number_unsigned()) return expected("a whole number from 0 to 18446744073709551615");
      return std::nullopt;
    case Kind::texts:
      if (!v.is_array()) return expected("an array of strings");
      for (const auto& item : v) {
        if (!item.is_string()) return "expected an array of strings, found an element that is " + found(item);
      }
      return std::nullopt;
    case Kind::record:
      return arg.check ? arg.check(v) : std::nullopt;
  }
  // Reached only for a kind outside the listed cases, and such a value is accepted.
  return std::nullopt;
}

// For example, refusal("lines", "verdle_log", "expected a boolean, found ...") produces "invalid
// args `lines` for command `verdle_log`: expected ...".
std::string refusal(std::string_view key, std::string_view command, const std::string& why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + why;
}

// Decoding parses the whole settings record once just to check it, and the body parses it a second
// time to use it.
std::optional<std::string> check_settings(const Json& v) {
  auto s = core::settings_from_json(v);
  if (!s) return s.error();
  return std::nullopt;
}

// Puts a sentence on the error side as a JSON string, which is what reject sends to the page.
Outcome text_error(std::string sentence) { return std::unexpected(OrderedJson(std::move(sentence))); }

Outcome settings_read_body(core::App& app, const Args&) {
  return core::settings_json(launcher::settings_read(app));
}

Outcome settings_write_body(core::App& app, const Args& args) {
  // Decoding has checked the record; reading it again cannot fail.
  auto next = core::settings_from_json(*args.record("next"));
  // A refused write reaches the page as its sentence; an accepted one is answered with the
  // settings as they were written.
  auto written = launcher::settings_write(app, *next);
  if (!written) return text_error(written.error());
  return core::settings_json(*written);
}

// An engine-backed body's result as the page gets it: the answer, or the error object.
base::tasks::Task<Outcome> engine_outcome(engine::Task body) {
  // On failure the engine's error is turned into the structured object that trouble_reply builds,
  // not into a plain sentence.
  auto result = co_await std::move(body);
  if (result) co_return OrderedJson(std::move(*result));
  co_return std::unexpected(core::trouble_reply(std::move(result.error())));
}

// A body that fails with a sentence: the answer, or the sentence as a JSON string.
base::tasks::Task<Outcome> text_outcome(base::tasks::Task<std::expected<base::json::Value, std::string>> body) {
  auto result = co_await std::move(body);
  if (result) co_return OrderedJson(std::move(*result));
  co_return std::unexpected(OrderedJson(std::move(result.error())));
}

// The success answer for commands that have no value to give back.
Outcome null_answer() { return OrderedJson(nullptr); }

Outcome about_open_body(core::App& app, const Args&) {
  if (auto opened = launcher::open_about_window(app); !opened) {
    return text_error("The About window would not open: " + opened.error() + ".");
  }
  return null_answer();
}

Outcome open_external_body(core::App& app, const Args& args) {
  if (auto opened = launcher::open_external(app, args.text("url")); !opened) return text_error(opened.error());
  return null_answer();
}

Outcome verdle_log_body(core::App& app, const Args& args) {
  // When `lines` is absent or null it defaults to 40, because decoding skips a null optional
  // argument.
  auto tail = launcher::verdle_log(app.launcher.runtime, args.text("id"), args.count("lines").value_or(40));
  if (!tail) return text_error(tail.error());
  return OrderedJson(std::move(*tail));
}

Outcome open_log_body(core::App& app, const Args&) {
  if (auto shown = launcher::open_log(app); !shown) return text_error(shown.error());
  return null_answer();
}

std::optional<std::string> check_card_rows(const Json& v) {
  auto rows = launcher::card_rows_from_json(v);
  if (!rows) return rows.error();
  return std::nullopt;
}

Outcome catalog_marks_body(core::App& app, const Args& args) {
  // Decoding has checked the rows; reading them again cannot fail.
  return launcher::catalog_marks(app, *launcher::card_rows_from_json(*args.record("rows")));
}

Outcome card_seen_body(core::App& app, const Args& args) {
  if (auto seen = launcher::card_seen(app, args.text("id"), args.opt_text("version")); !seen) {
    return text_error(seen.error());
  }
  return null_answer();
}

// The callable holds `app` by reference, so it must not be called once the App is gone.
launcher::RefreshTray tray_rebuild(core::App& app) {
  return [&app] { engine::refresh_tray(app); };
}

Outcome update_dismiss_body(core::App& app, const Args& args) {
  if (auto dismissed = launcher::update_dismiss(app, args.text("version"), tray_rebuild(app)); !dismissed) {
    return text_error(dismissed.error());
  }
  return null_answer();
}

base::tasks::Task<Outcome> update_look_body(core::App& app) {
  auto looking = launcher::update_look(app, tray_rebuild(app));
  // Inside this coroutine the local `found` hides the namespace function of the same name.
  auto found = co_await std::move(looking);
  if (!found) co_return text_error(std::move(found.error()));
  co_return std::move(*found);
}

// Answers only on failure: a started installer ends the process.
base::tasks::Task<Outcome> update_install_body(core::App& app) {
  auto installing = launcher::update_install(app);
  auto installed = co_await std::move(installing);
  if (!installed) co_return text_error(std::move(installed.error()));
  co_return null_answer();
}

std::optional<std::string> check_app_needs(const Json& v) {
  auto apps = device::read_app_needs(v);
  if (!apps) return apps.error();
  return std::nullopt;
}

Outcome app_needs_body(core::App& app, const Args& args) {
  // The copy is taken under the cache's lock; the report is built outside it.
  auto snapshot = app.launcher.models.copy();
  // The apps record was already checked by check_app_needs during decoding, so dereferencing the
  // result here relies on that check.
  auto apps = device::read_app_needs(*args.record("apps"));
  return OrderedJson(device::build_needs_report(snapshot, *apps));
}

Outcome device_current_body(core::App& app, const Args&) {
  return device::write_device_info(device::read_device_base(app.launcher.runtime));
}

Outcome account_status_body(core::App& app, const Args&) {
  return service::write_account_status(service::account_status(core::launcher_dir(app.launcher.runtime)));
}

Outcome account_sign_out_body(core::App& app, const Args&) {
  auto removed = service::remove_verdle_token(core::launcher_dir(app.launcher.runtime));
  if (!removed) return text_error(removed.error());
  return service::write_account_status(*removed);
}

Outcome models_watch_body(core::App& app, const Args&) {
  // The answer is null straight away; the watch itself keeps running after this returns.
  device::start_models_watch(app.launcher.watch, app);
  return null_answer();
}

// Args is taken by value so it lives in the coroutine frame for as long as the coroutine is
// suspended; a reference could point at an object that no longer exists.
base::tasks::Task<Outcome> device_save_body(core::App& app, Args args) {
  auto saving = device::device_save(app, args.text("base"), args.text("key"));
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(core::trouble_reply(std::move(saved.error())));
  co_return std::move(*saved);
}

base::tasks::Task<Outcome> account_save_body(core::App& app, Args args) {
  auto saving = service::verdle_account_save(app, args.text("token"));
  auto saved = co_await std::move(saving);
  if (!saved) co_return text_error(std::move(saved.error()));
  co_return service::write_account_status(*saved);
}

// A SocialView keeps its members in its own order; a failure is a sentence.
base::tasks::Task<Outcome> social_outcome(base::tasks::Task<service::SocialOutcome> body) {
  auto view = co_await std::move(body);
  if (!view) co_return text_error(std::move(view.error()));
  co_return service::write_social_view(*view);
}

base::tasks::Task<Outcome> social_counts_body(core::App& app, Args args) {
  // The ids are copied out of args before the first suspension.
  auto counting = service::social_counts(app, args.texts("ids"));
  co_return co_await std::move(counting);
}

// An absent or null `apps` is an empty list; a present one was checked when decoded.
std::vector<device::AppNeeds> apps_arg(const Args& args) {
  const Json* apps = args.record("apps");
  // A null optional argument never reaches `values`, so null and absent both come back as nullptr
  // here.
  if (apps == nullptr) return {};
  return *device::read_app_needs(*apps);
}

base::tasks::Task<Outcome> verdle_models_body(core::App& app, Args args) {
  // This is not a coroutine: apps_arg runs right away, and the task made by engine_outcome is
  // returned without being awaited.
  return engine_outcome(device::verdle_models(app, apps_arg(args)));
}

base::tasks::Task<Outcome> verdle_load_model_body(core::App& app, Args args) {
  return engine_outcome(device::verdle_load_model(app, args.text("id"), apps_arg(args)));
}

base::tasks::Task<Outcome> device_probe_body(core::App& app, Args args) {
  // A missing base is passed on as nullopt rather than as an empty string.
  auto probing = device::device_probe(app, args.opt_text("base"));
  co_return co_await std::move(probing);
}

// A record check can only be given for Kind::record, because check_value calls arg.check only in
// that case.
constexpr ArgSpec required(std::string_view key, Kind kind, RecordCheck check = nullptr) {
  return ArgSpec{key, kind, true, check};
}
constexpr ArgSpec optional(std::string_view key, Kind kind, RecordCheck check = nullptr) {
  return ArgSpec{key, kind, false, check};
}

// Each entry holds a name, a task flag, its argument specs, an inline body, and a task body only
// for task commands. find_command returns the first entry with a matching name, so a duplicate
// name later in the list would never be reached.
std::vector<Command> make_table() {
  const bool task = true, inl = false;
  return {
      {"launcher_info", inl, {}, [](core::App& app, const Args&) -> Outcome { return launcher::launcher_info(app.launcher.runtime); }},
      {"verdle_log", inl, {required("id", Kind::text), optional("lines", Kind::count)}, verdle_log_body},
      {"open_log", inl, {}, open_log_body},
      {"open_app_windows", inl, {},
       [](core::App& app, const Args&) -> Outcome { return OrderedJson(launcher::open_app_windows(app.shell)); }},
      {"app_needs", inl, {required("apps", Kind::record, check_app_needs)}, app_needs_body},
      {"device_current", inl, {}, device_current_body},
      {"verdle_account_status", inl, {}, account_status_body},
      {"verdle_account_sign_out", inl, {}, account_sign_out_body},
      {"models_watch", inl, {}, models_watch_body},
      {"about_info", inl, {}, [](core::App&, const Args&) -> Outcome { return launcher::about_info(); }},
      {"about_open", inl, {}, about_open_body},
      {"about_close", inl, {}, [](core::App& app, const Args&) { launcher::close_about_window(app); return null_answer(); }},
      {"show_window", inl, {}, [](core::App& app, const Args&) { launcher::show_main_window(app); return null_answer(); }},
      {"open_external", inl, {required("url", Kind::text)}, open_external_body},
      {"take_deep_link", inl, {}, [](core::App& app, const Args&) -> Outcome { return launcher::take_deep_link(app); }},
      {"settings_read", inl, {}, settings_read_body},
      {"settings_write", inl, {required("next", Kind::record, check_settings)}, settings_write_body},
      {"catalog_marks", inl, {required("rows", Kind::record, check_card_rows)}, catalog_marks_body},
      {"card_seen", inl, {required("id", Kind::text), optional("version", Kind::text)}, card_seen_body},
      {"update_pending", inl, {}, [](core::App& app, const Args&) -> Outcome { return launcher::update_pending(app); }},
      {"update_dismiss", inl, {required("version", Kind::text)}, update_dismiss_body},
      {"update_look", task, {}, nullptr, [](core::App& app, Args) { return update_look_body(app); }},
      {"update_install", task, {}, nullptr, [](core::App& app, Args) { return update_install_body(app); }},
      {"open_app", task, {required("id", Kind::text), optional("name", Kind::text)}, nullptr,
       [](core::App& app, Args a) { return engine_outcome(engine::open_app(app, a.text("id"), a.opt_text("name"))); }},
      {"verdle_list", task, {}, nullptr, [](core::App& app, Args) { return engine_outcome(engine::verdle_list(app)); }},
      {"verdle_status", task, {}, nullptr, [](core::App& app, Args) { return engine_outcome(engine::verdle_status(app)); }},
      {"verdle_check", task, {}, nullptr, [](core::App& app, Args) { return engine_outcome(engine::verdle_check(app)); }},
      {"verdle_doctor", task, {}, nullptr, [](core::App& app, Args) { return engine_outcome(engine::verdle_doctor(app)); }},
      {"verdle_install", task, {required("id", Kind::text)}, nullptr,
       [](core::App& app, Args a) { return engine_outcome(engine::verdle_install(app, a.text("id"))); }},
      {"verdle_update", task, {required("id", Kind::text)}, nullptr,
       [](core::App& app, Args a) { return engine_outcome(engine::verdle_update(app, a.text("id"))); }},
      {"verdle_start", task, {required("id", Kind::text), optional("port", Kind::port), optional("load", Kind::flag)}, nullptr,
       [](core::App& app, Args a) {
         // An absent port is passed as nullopt, and an absent load flag reads as false.
         return engine_outcome(engine::verdle_start(app, a.text("id"), a.port("port"), a.flag("load")));
       }},
      {"verdle_stop", task, {required("id", Kind::text)}, nullptr,
       [](core::App& app, Args a) { return engine_outcome(engine::verdle_stop(app, a.text("id"))); }},
      {"verdle_remove", task, {required("id", Kind::text), required("purge", Kind::flag)}, nullptr,
       [](core::App& app, Args a) { return engine_outcome(engine::verdle_remove(app, a.text("id"), a.flag("purge"))); }},
      {"verdle_manifest", task, {required("id", Kind::text)}, nullptr,
       [](core::App& app, Args a) { return text_outcome(engine::verdle_manifest(app, a.text("id"))); }},
      {"device_find", task, {}, nullptr, [](core::App& app, Args) { return engine_outcome(device::device_find(app)); }},
      {"device_probe", task, {optional("base", Kind::text)}, nullptr, device_probe_body},
      {"device_save", task, {required("base", Kind::text), required("key", Kind::text)}, nullptr,
       [](core::App& app, Args a) { return device_save_body(app, std::move(a)); }},
      {"verdle_models", task, {optional("apps", Kind::record, check_app_needs)}, nullptr, verdle_models_body},
      {"verdle_load_model", task, {required("id", Kind::text), optional("apps", Kind::record, check_app_needs)}, nullptr,
       verdle_load_model_body},
      {"social_counts", task, {required("ids", Kind::texts)}, nullptr,
       [](core::App& app, Args a) { return social_counts_body(app, std::move(a)); }},
      {"verdle_social", task, {required("id", Kind::text)}, nullptr,
       [](core::App& app, Args a) { return social_outcome(service::verdle_social(app, a.text("id"))); }},
      {"verdle_seed_toggle", task, {required("id", Kind::text)}, nullptr,
       [](core::App& app, Args a) { return social_outcome(service::verdle_seed_toggle(app, a.text("id"))); }},
      {"verdle_comment", task, {required("id", Kind::text), required("text", Kind::text)}, nullptr,
       [](core::App& app, Args a) {
         return social_outcome(service::verdle_comment(app, a.text("id"), a.text("text")));
       }},
      {"verdle_account_save", task, {required("token", Kind::text)}, nullptr,
       [](core::App& app, Args a) { return account_save_body(app, std::move(a)); }},
  };
}

// A success answer goes to resolve and an error value goes to reject, and exactly one of the two
// is called.
void send(shell::Reply& reply, Outcome outcome) {
  if (outcome) {
    reply.resolve(*outcome);
  } else {
    reply.reject(outcome.error());
  }
}

// The call is taken by value because dispatch_command moves it in; the reply has to stay alive
// until the awaited body finishes. Argument errors are also sent from here, on the runtime, not
// from the dispatching thread.
base::tasks::Task<void> run_task(core::App& app, const Command& cmd, shell::Call call) {
  auto args = decode_args(cmd, call.args);
  if (!args) {
    call.reply->reject(OrderedJson(args.error()));
    co_return;
  }
  send(*call.reply, co_await cmd.task_body(app, std::move(*args)));
}

// The caller as the shell knows it: one of the launcher's own windows showing one of the
// launcher's own pages (a launcher window that navigated elsewhere is not the launcher).
bool from_launcher_page(const shell::Call& call) {
  // Only the window names "main" and "about" count as the launcher's own windows.
  if (call.window != "main" && call.window != "about") return false;
  // The trailing slash matters: with an origin O, the URL O + "x/" would pass a bare prefix test
  // but fails this one.
  const std::string own = std::string(config::page_origin) + "/";
  return call.url.starts_with(own);
}

}  // namespace

// An absent key reads as an empty string, so required text arguments should be read with this and
// optional ones with opt_text.
std::string Args::text(std::string_view key) const { return opt_text(key).value_or(std::string()); }

std::optional<std::string> Args::opt_text(std::string_view key) const {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  // get<std::string> relies on decode_args having checked that the value is a string.
  return it->second.get<std::string>();
}

bool Args::flag(std::string_view key) const {
  auto it = values.find(key);
  return it != values.end() && it->second.get<bool>();
}

std::optional<std::uint16_t> Args::port(std::string_view key) const {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  // The narrowing cast keeps the value unchanged because decoding limited it to 65535.
  return static_cast<std::uint16_t>(it->second.get<std::uint64_t>());
}

std::optional<std::uint64_t> Args::count(std::string_view key) const {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second.get<std::uint64_t>();
}

std::vector<std::string> Args::texts(std::string_view key) const {
  auto it = values.find(key);
  if (it == values.end()) return {};
  return it->second.get<std::vector<std::string>>();
}

// The pointer points into `values` and stays valid only as long as this Args does.
const Json* Args::record(std::string_view key) const {
  auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

const std::vector<Command>& command_table() {
  // A function-local static is built once, on the first call, and C++ makes that first
  // initialisation safe against concurrent callers.
  static const std::vector<Command> table = make_table();
  return table;
}

// A linear search over the table; an unknown name gives nullptr.
const Command* find_command(std::string_view name) {
  for (const auto& cmd : command_table()) {
    if (cmd.name == name) return &cmd;
  }
  return nullptr;
}

std::expected<Args, std::string> decode_args(const Command& cmd, const std::variant<Json, std::string>& raw) {
  Args out;
  const Json* object = nullptr;
  // A payload that is JSON but not an object, such as an array or null, is treated as having no
  // keys: required arguments then fail as missing and optional ones are skipped.
  if (const auto* v = std::get_if<Json>(&raw); v != nullptr && v->is_object()) object = v;
  for (const auto& arg : cmd.args) {
    // A bytes payload is refused only when the command declares an argument; for a command with no
    // specs the loop never runs, so any payload is accepted.
    if (std::holds_alternative<std::string>(raw)) {
      return std::unexpected(refusal(arg.key, cmd.name,
                                     "command " + std::string(cmd.name) + " expected a value for key " +
                                         std::string(arg.key) + " but the IPC call used a bytes payload"));
    }
    const Json* value = nullptr;
    if (object != nullptr) {
      auto it = object->find(arg.key);
      if (it != object->end()) value = &*it;
    }
    if (value == nullptr && arg.required) {
      return std::unexpected(refusal(arg.key, cmd.name,
                                     "command " + std::string(cmd.name) + " missing required key " +
                                         std::string(arg.key)));
    }
    // A null optional argument is dropped as if it were absent, while a null required one goes on
    // to check_value, where a text argument, for instance, fails with "expected a string".
    if (value == nullptr || (value->is_null() && !arg.required)) continue;
    if (auto why = check_value(arg, *value)) return std::unexpected(refusal(arg.key, cmd.name, *why));
    // The value is copied, so the Args does not depend on the raw payload staying alive.
    out.values.emplace(std::string(arg.key), *value);
  }
  return out;
}

// Returns false only for an unknown name or a table entry with no body, and in those cases no
// reply has been sent. A refused caller gets its refusal and true before any lookup, even when the
// name is unknown.
bool dispatch_command(core::App& app, shell::Call& call) {
  if (!from_launcher_page(call)) {
    call.reply->reject(OrderedJson("Only the launcher's own windows may use its commands."));
    return true;
  }
  const Command* cmd = find_command(call.command);
  if (cmd == nullptr || (cmd->inline_body == nullptr && cmd->task_body == nullptr)) return false;
  if (cmd->task) {
    // `call` is moved into the task and must not be used again after this line.
    app.runtime.spawn(run_task(app, *cmd, std::move(call)));
    return true;
  }
  // On the inline path the decoding, the body and the reply all run on the caller's thread before
  // this function returns.
  auto args = decode_args(*cmd, call.args);
  if (!args) {
    call.reply->reject(OrderedJson(args.error()));
  } else {
    send(*call.reply, cmd->inline_body(app, *args));
  }
  return true;
}

}  // namespace app
