// The launcher's built-in identity and addresses. Every place that shows, sends or tests
// one of these values takes it from here.
#pragma once

#include <array>
#include <string_view>

#include "config/service_site.h"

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
// sits in the reserved ".example" domain unless the build names another (the development
// build of scripts/run names the stand-in service); code that fetches takes its base as a
// parameter, so tests point it elsewhere without a build of their own.
inline constexpr std::string_view site = VERDLE_SERVICE_SITE_TEXT;
inline constexpr std::string_view update_endpoint = VERDLE_SERVICE_SITE_TEXT "/launcher/latest.json";
// The only certificates trusted for the service; empty means the system's store.
inline constexpr std::string_view service_ca_bundle = VERDLE_SERVICE_CA_BUNDLE_TEXT;

// The launcher's author, named in the About window's credits.
inline constexpr std::string_view author_name = "Wren Halloway";

// The eight addresses the About window links to, in the order "about_info" lists them:
// maker, author's code profile, author's site, device maker, service, bot product,
// source repository, licence file. open_external accepts exactly these besides its rules.
inline constexpr std::array<std::string_view, 8> about_links = {
    "https://morvane.example",
    "https://code.example/wrenhalloway",
    "https://wrenhalloway.example",
    "https://zindle.example",
    site,
    "https://bot.morvane.example",
    "https://code.example/morvane/zindleapp-verdle-launcher",
    "https://code.example/morvane/zindleapp-verdle-launcher/blob/main/LICENSE",
};

// The origin under which the embedded pages are served (a custom URI scheme).
inline constexpr std::string_view page_scheme = "verdle";
inline constexpr std::string_view page_origin = "verdle://localhost";

}  // namespace config
