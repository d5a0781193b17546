// External links: the addresses the launcher hands to the system's default browser.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/launcher.h"

namespace launcher {

// An app served on this computer, the service's site, or one of the About links.
bool link_allowed(std::string_view url);

// Opens an allowed address with the system; otherwise, or when the system fails, a sentence.
std::expected<void, std::string> open_external(core::App& app, const std::string& url);

}  // namespace launcher
