// The scripts every launcher web view gets at document start, top frame only.
#pragma once

#include <string_view>

namespace platform::linux_gtk {

// The world the native message handlers live in; page scripts cannot reach it.
inline constexpr const char* bridge_world = "verdle-bridge";
// Handler names inside that world.
inline constexpr const char* bridge_handler = "bridge";
inline constexpr const char* opener_handler = "opener";

// Main world: `__HOST__` (core.invoke, event.listen) and `__HOST_EMIT__`, the entry the
// native side calls to deliver an event.
extern const std::string_view host_shim_script;
// Bridge world: carries the shim's calls to the native handler and the answers back.
extern const std::string_view bridge_relay_script;
// Bridge world: hands clicks on web, mail and telephone links meant for a new window to
// the opener.
extern const std::string_view link_opener_script;

}  // namespace platform::linux_gtk
