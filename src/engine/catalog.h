// The catalog's app manifests and app icons, read straight from the service over HTTPS.
// Everything below the command takes the service address (no trailing "/") as a
// parameter, and a certificate file to trust instead of the system's store (empty: the
// store), so tests can point it at a loopback stand-in.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/tasks.h"
#include "core/launcher.h"
#include "shell/shell.h"

namespace engine {

// The manifest, or the one sentence the page shows.
using Manifest = std::expected<base::json::Value, std::string>;

// One or more of "-", "0"-"9", "a"-"z".
bool is_app_id(std::string_view id);

// base + "/manifests/" + id + ".json".
std::string manifest_address(std::string_view base, std::string_view id);

// Blocking: one GET with a 20-second limit for the whole exchange. The manifest's shape is
// not checked; any JSON value is answered.
Manifest fetch_manifest(std::string_view base, std::string_view id, const std::filesystem::path& ca_bundle = {});

// The manifest's "media" → "icon" text, when it has one.
std::optional<std::string> icon_text(const base::json::Value& manifest);

// An icon text of four bytes or more that begins with "http" is an address of its own;
// any other text is appended to `base` as it is, with no "/" put between.
std::string icon_address(std::string_view base, std::string_view text);

// Blocking: the icon the manifest names, fetched with a 15-second limit and decoded from
// PNG. The error is a short description for logs and tests; the window task drops it.
std::expected<shell::Rgba, std::string> fetch_icon(std::string_view base, const base::json::Value& manifest,
                                                   const std::filesystem::path& ca_bundle = {});

// Blocking: fetch_manifest, then fetch_icon with what it answered.
std::expected<shell::Rgba, std::string> fetch_app_icon(std::string_view base, std::string_view id,
                                                       const std::filesystem::path& ca_bundle = {});

// fetch_manifest run on the blocking pool.
base::tasks::Task<Manifest> manifest_task(base::tasks::Runtime& runtime, std::string base, std::string id,
                                          std::filesystem::path ca_bundle = {});

// "verdle_manifest": the manifest from the built-in service address.
base::tasks::Task<Manifest> verdle_manifest(core::App& app, std::string id);

}  // namespace engine
