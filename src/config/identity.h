// The launcher's built-in identity and addresses. Every place that shows, sends or tests
// one of these values takes it from here.
#pragma once

#include <string_view>

namespace config {

inline constexpr std::string_view product_name = "Zindle App Verdle";
inline constexpr std::string_view version = "0.1.5";
inline constexpr std::string_view identifier = "verdle.zindleapp.launcher";
inline constexpr std::string_view package_name = "zindleapp-verdle-launcher";
inline constexpr std::string_view authors = "Morvane";
inline constexpr std::string_view description = "The Zindle App Verdle launcher";
inline constexpr std::string_view user_agent = "zindleapp-verdle-launcher/0.1.5";
inline constexpr std::string_view deep_link_scheme = "zindleverdle";

// The service's HTTPS address, without a trailing "/". No real service exists here, so it
// sits in the reserved ".example" domain; code that fetches takes its base as a parameter.
inline constexpr std::string_view site = "https://verdle.example";
inline constexpr std::string_view update_endpoint = "https://verdle.example/launcher/latest.json";

// The origin under which the embedded pages are served (a custom URI scheme).
inline constexpr std::string_view page_scheme = "verdle";
inline constexpr std::string_view page_origin = "verdle://localhost";

}  // namespace config
