// Install links ("zindleverdle://install/<id>"): the first launch's arguments, a second
// launch's arguments and the shell's deep-link event all end in handle_deep_link, which
// keeps the id pending for the catalog page and brings the main window forward.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher.h"

namespace launcher {

inline constexpr std::string_view deep_link_prefix = "zindleverdle://";

// The app id a link names, or none when the link breaks any rule.
std::optional<std::string> deep_link_id(std::string_view link);

// Keeps the id pending, tells the pages ("deep-link:install") and shows the main window;
// a malformed link is dropped without a word.
void handle_deep_link(core::App& app, std::string_view link);

// The shell's "deep-link://new-url" payload: a JSON list of URLs, all handled or none.
void on_deep_link_urls(core::App& app, std::string_view payload);

// A second start of the launcher: its links in order, then the main window forward;
// arguments that were too long to hand over (`dropped`) are named in the launcher's log.
void on_second_instance(core::App& app, const std::vector<std::string>& args, const std::string& cwd,
                        std::size_t dropped = 0);

// The pending id as a JSON string (emptying it), or null.
base::json::Ordered take_deep_link(core::App& app);

}  // namespace launcher
