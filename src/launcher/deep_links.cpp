/*
 * Takes an app id out of an install link and passes every source of links through
 * handle_deep_link. The id waits in app.launcher.deep_link until the catalog page asks for it with
 * take_deep_link, which also empties it. The pages are told at once through the
 * "deep-link:install" event.
 */
#include "launcher/deep_links.h"

#include <utility>

#include "base/text.h"
#include "base/url.h"
#include "launcher/launcher_log.h"
#include "launcher/windows.h"

namespace launcher {

std::optional<std::string> deep_link_id(std::string_view link) {
  if (!link.starts_with(deep_link_prefix)) return std::nullopt;
  link.remove_prefix(deep_link_prefix.size());
  constexpr std::string_view verb = "install";
  if (!link.starts_with(verb)) return std::nullopt;
  link.remove_prefix(verb.size());
  while (link.starts_with('/')) link.remove_prefix(1);
  link = link.substr(0, link.find_first_of("#/?"));
  // Such an id could never pass the character rule; the trimming needs valid text.
  if (!base::text::is_valid_utf8(link)) return std::nullopt;
  link = base::text::trim(link);
  if (link.empty()) return std::nullopt;
  for (char c : link) {
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return std::nullopt;
  }
  return std::string(link);
}

void handle_deep_link(core::App& app, std::string_view link) {
  auto id = deep_link_id(link);
  if (!id) return;
  app.launcher.deep_link.set(*id);
  app.shell.emit("deep-link:install", base::json::Ordered(*id));
  show_main_window(app);
}

// Every entry is checked before any is handled, so one non-string or unparsable entry drops the
// whole batch. Each link is passed on in the href form the URL parser gives.
void on_deep_link_urls(core::App& app, std::string_view payload) {
  auto parsed = base::json::parse(payload);
  if (!parsed || !parsed->value.is_array()) return;
  std::vector<std::string> links;
  for (const auto& entry : parsed->value) {
    if (!entry.is_string()) return;
    auto url = base::url::parse(entry.get<std::string>());
    if (!url) return;
    links.push_back(url->href());
  }
  for (const auto& link : links) handle_deep_link(app, link);
}

void on_second_instance(core::App& app, const std::vector<std::string>& args, const std::string&,
                        std::size_t dropped) {
  // Starts at 1 to skip the program's own path. Arguments that are not links are ignored.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with(deep_link_prefix)) handle_deep_link(app, args[i]);
  }
  show_main_window(app);
  if (dropped > 0) {
    append_log_line(core::launcher_dir(app.launcher.runtime),
                    "second launch: " + std::to_string(dropped) +
                        (dropped == 1 ? " argument did not fit the hand-over and was dropped"
                                      : " arguments did not fit the hand-over and were dropped"));
  }
}

// Takes the id and clears it under the lock, so two callers cannot both get the same id.
base::json::Ordered take_deep_link(core::App& app) {
  std::optional<std::string> id;
  {
    std::lock_guard lock(app.launcher.deep_link.mutex);
    id = std::exchange(app.launcher.deep_link.value, std::nullopt);
  }
  if (!id) return base::json::Ordered(nullptr);
  return base::json::Ordered(*id);
}

}  // namespace launcher
