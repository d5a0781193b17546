/*
 * Reads an app's manifest and icon from the catalog service with blocking HTTP GETs.
 * fetch_manifest checks the id, fetches the manifest and turns each failure stage into the
 * sentence the page shows. fetch_icon finds media.icon in a manifest, resolves it against the base
 * and decodes it as PNG. fetch_app_icon chains the two, and manifest_task moves fetch_manifest
 * onto the blocking pool for the command.
 */
#include "engine/catalog.h"

#include <chrono>
#include <utility>

#include "base/http.h"
#include "base/png.h"
#include "config/identity.h"

namespace engine {

namespace {

using namespace std::chrono_literals;

constexpr auto manifest_time_limit = 20s;
constexpr auto icon_time_limit = 15s;

// Shared by both fetches, so every request sends the same user agent and certificate bundle.
base::http::Request get(std::string url, std::chrono::milliseconds limit, const std::filesystem::path& ca_bundle) {
  base::http::Request r;
  r.url = std::move(url);
  r.timeout = limit;
  r.user_agent = std::string(config::user_agent);
  r.ca_bundle = ca_bundle;
  return r;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

// Checked before the id goes into the address, so it cannot add "/", "." or any other character to
// the path; "my-app2" passes, while "My_App" and "" do not.
bool is_app_id(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

std::string manifest_address(std::string_view base, std::string_view id) {
  std::string url(base);
  url += "/manifests/";
  url += id;
  url += ".json";
  return url;
}

Manifest fetch_manifest(std::string_view base, std::string_view id, const std::filesystem::path& ca_bundle) {
  const std::string name(id);
  if (!is_app_id(id)) return std::unexpected(name + " is not an app id.");

  auto answer = base::http::send(get(manifest_address(base, id), manifest_time_limit, ca_bundle));
  // Each failure stage gets its own sentence: no connection set up, then no response head, then a
  // status that is judged even when only the body failed.
  if (!answer && answer.error().stage == base::http::Stage::setup) {
    return std::unexpected("The launcher could not open a connection: " + answer.error().text + ".");
  }
  if (!answer && answer.error().stage == base::http::Stage::head) {
    return std::unexpected("The catalog at " + std::string(base) + " could not be reached. Check this computer's network.");
  }
  // The status is judged before the body, also when reading the body then failed.
  const long status = answer ? answer->status : answer.error().status;
  // Any status outside 200 to 299, e.g. 404 or 500, gives the no-entry sentence with the status in
  // brackets.
  if (!is_success(status)) {
    return std::unexpected("The catalog has no entry for " + name + " (" + std::to_string(status) + ").");
  }
  if (!answer) return std::unexpected("The catalog entry for " + name + " is not readable.");
  auto parsed = base::json::parse(answer->body);
  // Any JSON value passes, object or not; an unread body and bad JSON give the same sentence.
  if (!parsed) return std::unexpected("The catalog entry for " + name + " is not readable.");
  return std::move(parsed->value);
}

// Every shape mismatch on the way (not an object, no "media" object, an icon that is not a string)
// gives none rather than an error.
std::optional<std::string> icon_text(const base::json::Value& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  const auto media = manifest.find("media");
  if (media == manifest.end() || !media->is_object()) return std::nullopt;
  const auto icon = media->find("icon");
  if (icon == media->end() || !icon->is_string()) return std::nullopt;
  return icon->get<std::string>();
}

std::string icon_address(std::string_view base, std::string_view text) {
  // Example: "/icons/a.png" becomes the base followed by "/icons/a.png", while a text starting
  // with "http" is returned unchanged.
  if (text.size() >= 4 && text.starts_with("http")) return std::string(text);
  std::string url(base);
  url += text;
  return url;
}

std::expected<shell::Rgba, std::string> fetch_icon(std::string_view base, const base::json::Value& manifest,
                                                   const std::filesystem::path& ca_bundle) {
  const auto text = icon_text(manifest);
  if (!text) return std::unexpected(std::string("the manifest names no icon"));

  auto answer = base::http::send(get(icon_address(base, *text), icon_time_limit, ca_bundle));
  // Unlike the manifest, every send failure ends here with the transport's text, even one after
  // the head came.
  if (!answer) return std::unexpected("the icon could not be fetched: " + answer.error().text);
  if (!is_success(answer->status)) return std::unexpected("the icon was answered with " + std::to_string(answer->status));

  auto image = base::png::decode_rgba(answer->body);
  if (!image) return std::unexpected("the icon is not a readable PNG: " + image.error());
  return shell::Rgba{image->width, image->height, std::move(image->rgba)};
}

std::expected<shell::Rgba, std::string> fetch_app_icon(std::string_view base, std::string_view id,
                                                       const std::filesystem::path& ca_bundle) {
  auto manifest = fetch_manifest(base, id, ca_bundle);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return fetch_icon(base, *manifest, ca_bundle);
}

base::tasks::Task<Manifest> manifest_task(base::tasks::Runtime& runtime, std::string base, std::string id,
                                          std::filesystem::path ca_bundle) {
  auto job = [base = std::move(base), id = std::move(id), ca_bundle = std::move(ca_bundle)] {
    return fetch_manifest(base, id, ca_bundle);
  };
  // Named, not a temporary of the co_await: g++ 12 relocates those byte by byte, which
  // breaks the short strings the job holds.
  auto pending = runtime.blocking(std::move(job));
  auto done = co_await pending;
  // A pool that gives no result also becomes a sentence, so the page gets the same kind of answer
  // as for any other failure.
  if (!done) co_return std::unexpected("The launcher lost track of that job: " + done.error() + ".");
  co_return std::move(*done);
}

base::tasks::Task<Manifest> verdle_manifest(core::App& app, std::string id) {
  // Uses the app's configured service address and its certificate bundle.
  return manifest_task(app.runtime, app.service, std::move(id), app.service_ca_bundle);
}

}  // namespace engine
