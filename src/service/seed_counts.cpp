/*
 * Learns seed and comment counts for catalog apps and writes them as ordered JSON with a seed pile
 * per app. seed_counts keeps the valid ids and asks the bulk endpoint once. Only when that reply
 * is missing or not of the expected shape does it start one GET per app, each on its own thread
 * and handed back through a Pending slot. Bulk answers give every id an entry, while the fallback
 * leaves out apps whose request or reply failed. social_counts runs this on the runtime's blocking
 * pool and answers an empty object when the job comes back empty.
 */
#include "service/seed_counts.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "service/reply_text.h"
#include "service/social_view.h"

namespace service {

namespace {

using base::json::Value;

bool is_success(long status) { return status >= 200 && status <= 299; }

// A 2xx reply's text, or none: not sent, not answered in time, another status, or a body
// that could not be read.
std::optional<std::string> fetch_text(const Endpoint& service, const std::string& path) {
  // No token and the counts time limit; any failure, a non-2xx status included, is the same none,
  // so the caller cannot tell them apart.
  auto request = service_request(service, "GET", path, std::nullopt, counts_time_limit);
  if (!request) return std::nullopt;
  auto reply = base::http::send(*request);
  if (!reply || !is_success(reply->status)) return std::nullopt;
  return decode_reply_text(reply->body, reply->header("Content-Type"));
}

const Value* member(const Value& object, std::string_view key) {
  const auto it = object.find(key);
  // nullptr for a missing key, which count_of reads as 0.
  return it == object.end() ? nullptr : &*it;
}

std::optional<AppCounts> fetch_app_counts(const Endpoint& service, const std::string& id) {
  auto text = fetch_text(service, "/api/seeds/" + id + "/social");
  if (!text) return std::nullopt;
  // Text that is not JSON gives none, and fallback_counts then leaves this app out.
  return read_app_counts(*text);
}

// One app's fallback request, run on a thread of its own so that all of them are under
// way at once; the command waits for each in turn.
struct Pending {
  std::mutex mutex;
  std::condition_variable finished;
  // Set only under mutex together with counts, so wait never sees done without the counts.
  bool done = false;
  std::optional<AppCounts> counts;

  void finish(std::optional<AppCounts> c) {
    {
      std::lock_guard lock(mutex);
      counts = std::move(c);
      done = true;
    }
    // Notified after the lock is released; the predicate in wait also covers a finish that comes
    // before wait starts.
    finished.notify_all();
  }
  std::optional<AppCounts> wait() {
    std::unique_lock lock(mutex);
    finished.wait(lock, [this] { return done; });
    return counts;
  }
};

CountsById fallback_counts(const Endpoint& service, const std::vector<std::string>& ids) {
  std::vector<std::shared_ptr<Pending>> pending;
  pending.reserve(ids.size());
  for (const std::string& id : ids) {
    auto slot = std::make_shared<Pending>();
    // The lambda holds its own shared_ptr copy, so the slot lives until both the thread's lambda
    // and the vector let go, whichever is last.
    const bool started = base::tasks::spawn_thread(0, [slot, service, id] { slot->finish(fetch_app_counts(service, id)); });
    // An app whose request could not even start is left out like one that failed.
    if (!started) slot->finish(std::nullopt);
    pending.push_back(std::move(slot));
  }
  CountsById out;
  // Waits in id order, but as every request is already running, the total is about that of the
  // slowest; a repeated id runs twice and keeps one map entry.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto counts = pending[i]->wait()) out[ids[i]] = *counts;
  }
  return out;
}

}  // namespace

std::vector<std::string> valid_app_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  for (const std::string& id : ids) {
    bool ok = !id.empty();
    // Unlike is_app_id, a digit or "-" may come first here.
    for (const char c : id) ok = ok && (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
    if (ok) kept.push_back(id);
  }
  return kept;
}

std::uint64_t count_of(const Value* value) {
  if (!value) return 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_array()) return value->size();
  return 0;
}

std::optional<CountsById> read_bulk_counts(std::string_view text, const std::vector<std::string>& ids) {
  auto parsed = base::json::parse(text);
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  const Value* apps = member(parsed->value, "apps");
  if (!apps || !apps->is_object()) return std::nullopt;
  CountsById out;
  for (const std::string& id : ids) {
    AppCounts counts;
    // An id missing from "apps", or whose entry is not an object, keeps 0 and 0, unlike the
    // fallback, which leaves such apps out.
    if (const Value* app = member(*apps, id); app && app->is_object()) {
      counts = AppCounts{count_of(member(*app, "seeds")), count_of(member(*app, "comments"))};
    }
    out[id] = counts;
  }
  return out;
}

std::optional<AppCounts> read_app_counts(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return std::nullopt;
  // Only "thumbs" counts the seeds here; "comments" is normally the list of comments.
  if (!parsed->value.is_object()) return AppCounts{};
  return AppCounts{count_of(member(parsed->value, "thumbs")), count_of(member(parsed->value, "comments"))};
}

base::json::Ordered write_counts(const CountsById& counts) {
  base::json::Ordered out = base::json::Ordered::object();
  for (const auto& [id, c] : counts) {
    base::json::Ordered entry = base::json::Ordered::object();
    entry["seeds"] = c.seeds;
    entry["comments"] = c.comments;
    // The pile is derived from the seed count alone.
    entry["stack"] = write_seed_pile(seed_pile(c.seeds));
    out[id] = std::move(entry);
  }
  return out;
}

base::json::Ordered seed_counts(const Endpoint& service, const std::vector<std::string>& ids) {
  const std::vector<std::string> kept = valid_app_ids(ids);
  // No valid id: an empty object and no request at all.
  if (kept.empty()) return base::json::Ordered::object();
  if (auto text = fetch_text(service, "/api/social/counts")) {
    if (auto bulk = read_bulk_counts(*text, kept)) return write_counts(*bulk);
  }
  // Reached when the bulk request fails or its reply is not an object holding an "apps" object.
  return write_counts(fallback_counts(service, kept));
}

base::tasks::Task<base::json::Ordered> social_counts(core::App& app, std::vector<std::string> ids) {
  // The lambda owns copies of the endpoint and ids, so the blocking job needs nothing from this
  // frame once started.
  auto job = [service = Endpoint{app.service, app.service_ca_bundle}, ids = std::move(ids)] {
    return seed_counts(service, ids);
  };
  auto pending = app.runtime.blocking(std::move(job));
  auto done = co_await pending;
  // A lost job is only counts not learnt.
  if (!done) co_return base::json::Ordered::object();
  co_return std::move(*done);
}

}  // namespace service
