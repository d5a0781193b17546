/*
 * Decides what the bridge does with one command. The permission check comes first, using the
 * window label and whether the page is one of the launcher's own. A granted built-in then gets a
 * fixed answer, a refusal, or a desktop step (open a URL, start dragging) for the shell to carry
 * out. A command that is not a built-in gets the default step, so the launcher's own hook can take
 * it.
 */
#include "platform/linux/builtins.h"

#include "config/identity.h"
#include "config/permissions.h"
#include "platform/linux/addresses.h"

namespace platform::linux_gtk {

namespace {

using Kind = BuiltinStep::Kind;

BuiltinStep answer(shell::OrderedJson value) { return {Kind::answer, std::move(value)}; }
BuiltinStep refuse(std::string text) { return {Kind::refuse, shell::OrderedJson(std::move(text))}; }

}  // namespace

BuiltinStep plan_builtin(std::string_view command, std::string_view window, std::string_view page_url,
                         const std::variant<shell::Json, std::string>& args, std::string_view shell_version) {
  // A default BuiltinStep has kind not_builtin, which tells the shell to pass the call on.
  if (!config::is_builtin_operation(command)) return {};
  // The permission check gets only a flag for the page: true when its address is under the page
  // origin followed by a slash.
  if (!config::allowed(command, window, is_own_page(page_url))) {
    return refuse("Command " + std::string(command) + " not allowed by ACL");
  }

  // Listeners live in the page; the native side only has to let the page have them.
  if (command == "event.listen" || command == "event.unlisten") return answer(nullptr);
  if (command == "app.name") return answer(std::string(config::product_name));
  if (command == "app.version") return answer(std::string(config::version));
  if (command == "app.identifier") return answer(std::string(config::identifier));
  if (command == "app.shell_version") return answer(std::string(shell_version));
  // Every updater.* command that passes the check gets this same refusal.
  if (command.starts_with("updater.")) return refuse(std::string(updater_not_ready));
  if (command == "window.start_dragging") return {Kind::start_dragging, nullptr};
  if (command == "opener.open_url") {
    const auto* json = std::get_if<shell::Json>(&args);
    const shell::Json* url = nullptr;
    if (json && json->is_object()) {
      if (auto it = json->find("url"); it != json->end() && it->is_string()) url = &*it;
    }
    // Raw-string args, a non-object, and a missing or non-string url all end here.
    if (!url) return refuse("opener.open_url needs a string \"url\".");
    auto text = url->get<std::string>();
    // Even a well-formed url must also pass the opener scope before it is handed back as an
    // open_url step.
    if (!config::opener_scope_allows(text)) return refuse("Not allowed to open url " + text);
    return {Kind::open_url, std::move(text)};
  }
  return refuse(std::string(command) + " is not offered by this launcher.");
}

}  // namespace platform::linux_gtk
