/*
 * Turns the catalog page's card list into a mark for each card: whether it offers an update and
 * whether it is fresh. card_rows_from_json checks the JSON rows, and update_for picks each card's
 * update. catalog_marks then adds the fresh flag from the "seen" map kept in Settings. To compare
 * versions, split_version cuts each string into number pieces and lower-cased text pieces, and
 * version_is_older walks both lists side by side. card_seen adds ids to the same seen map. When
 * the map is absent, catalog_marks creates it from the current rows, so on that first run no card
 * is fresh.
 */
#include "launcher/catalog_marks.h"

#include <map>

#include "base/text.h"

namespace launcher {

namespace {

using base::json::Value;

// A missing version and a blank one both become the empty string, which is the value stored in the
// seen map.
std::string trimmed(const std::optional<std::string>& s) {
  return s ? std::string(base::text::trim(*s)) : std::string();
}

}  // namespace

// Stops at the first bad row and names it by its index. Members other than id, version, installed
// and updateAvailable are ignored.
std::expected<std::vector<CardRow>, std::string> card_rows_from_json(const Value& v) {
  if (!v.is_array()) return std::unexpected("expected an array of card rows, found " + base::json::describe(v));
  std::vector<CardRow> rows;
  rows.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Value& row = v[i];
    const std::string at = "row " + std::to_string(i);
    if (!row.is_object()) return std::unexpected(at + " expected an object, found " + base::json::describe(row));
    CardRow out;
    auto id = row.find("id");
    if (id == row.end()) return std::unexpected(at + " has no member id");
    if (!id->is_string()) return std::unexpected(at + " member id expected a string, found " + base::json::describe(*id));
    out.id = id->get<std::string>();
    // Each of these members may be missing or null, which leaves the field empty. Any other
    // non-string type rejects the whole list.
    for (auto [key, field] : {std::pair{"version", &out.version}, std::pair{"installed", &out.installed},
                              std::pair{"updateAvailable", &out.update_available}}) {
      auto it = row.find(key);
      if (it == row.end() || it->is_null()) continue;
      if (!it->is_string()) {
        return std::unexpected(at + " member " + key + " expected a string or null, found " +
                               base::json::describe(*it));
      }
      *field = it->get<std::string>();
    }
    rows.push_back(std::move(out));
  }
  return rows;
}

// Splits on '.', '-' and '+' and drops empty pieces, so "1..2", "1-2" and "1.2" give the same
// list. For example, "1.10-RC1" becomes 1, 10, "rc1".
std::vector<VersionPiece> split_version(std::string_view version) {
  std::vector<VersionPiece> pieces;
  std::size_t start = 0;
  // The <= lets the piece after the last separator be read. After it, start is size + 1, which
  // ends the loop.
  while (start <= version.size()) {
    std::size_t end = version.find_first_of(".-+", start);
    if (end == std::string_view::npos) end = version.size();
    std::string_view piece = version.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    std::uint64_t number = 0;
    bool is_number = true;
    for (char c : piece) {
      if (c < '0' || c > '9') {
        is_number = false;
        break;
      }
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests whether number * 10 + digit would pass the 64-bit limit before computing it.
      if (number > (UINT64_MAX - digit) / 10) {
        is_number = false;  // too long for a number: compared as text
        break;
      }
      number = number * 10 + digit;
    }
    if (is_number) {
      pieces.emplace_back(number);
      continue;
    }
    std::string text(piece);
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    pieces.emplace_back(std::move(text));
  }
  return pieces;
}

// An empty list never counts as older, so a version with no pieces offers no update.
bool version_is_older(const std::vector<VersionPiece>& installed, const std::vector<VersionPiece>& catalog) {
  if (installed.empty() || catalog.empty()) return false;
  std::size_t i = 0;
  for (; i < installed.size() && i < catalog.size(); ++i) {
    const auto* a_num = std::get_if<std::uint64_t>(&installed[i]);
    const auto* b_num = std::get_if<std::uint64_t>(&catalog[i]);
    if (a_num != nullptr && b_num != nullptr) {
      if (*a_num != *b_num) return *a_num < *b_num;
    } else if (a_num != nullptr) {
      return false;
    } else if (b_num != nullptr) {
      return true;
    } else {
      const auto& a = std::get<std::string>(installed[i]);
      const auto& b = std::get<std::string>(catalog[i]);
      if (a != b) return a < b;  // std::string compares bytes as unsigned char
    }
  }
  // When one list runs out first, extra text on the installed side (1.0-beta against 1.0) counts
  // as older, and so does an extra number on the catalog side (1.0 against 1.0.1). The opposite
  // cases count as not older.
  if (i < installed.size()) return std::holds_alternative<std::string>(installed[i]);
  if (i < catalog.size()) return std::holds_alternative<std::uint64_t>(catalog[i]);
  return false;
}

// A non-blank updateAvailable wins as given, without trimming. Otherwise both versions are needed
// and are compared after trimming, but the catalog version is returned untrimmed.
std::optional<std::string> update_for(const CardRow& row) {
  if (row.update_available && !base::text::is_blank(*row.update_available)) return row.update_available;
  if (!row.installed || !row.version) return std::nullopt;
  const std::string_view installed = base::text::trim(*row.installed);
  const std::string_view catalog = base::text::trim(*row.version);
  if (installed.empty() || catalog.empty() || installed == catalog) return std::nullopt;
  if (version_is_older(split_version(installed), split_version(catalog))) return row.version;
  return std::nullopt;
}

// Reads Settings once, as a copy, so the fresh flags follow the seen map as it stood on entry. If
// an id repeats, the last row's mark is kept, and on a first run the last row's version is
// recorded.
base::json::Ordered catalog_marks(core::App& app, const std::vector<CardRow>& rows) {
  const core::Settings settings = app.launcher.settings.copy();
  std::map<std::string, CardMark> marks;
  std::map<std::string, std::string> first_seen;
  for (const auto& row : rows) {
    CardMark mark{update_for(row), false};
    if (settings.seen) {
      mark.fresh = !settings.seen->contains(row.id);
    } else {
      first_seen[row.id] = trimmed(row.version);
    }
    marks[row.id] = std::move(mark);
  }
  if (!settings.seen) {
    // A failed save only means the next call is a first run again.
    (void)core::change_settings(app.launcher, [&](core::Settings& s) {
      // Checked again inside the change, so a seen map saved in the meantime is kept, not
      // replaced.
      if (!s.seen) s.seen = std::move(first_seen);
    });
  }
  base::json::Ordered out = base::json::Ordered::object();
  for (const auto& [id, mark] : marks) {
    base::json::Ordered m = base::json::Ordered::object();
    m["update"] = mark.update ? base::json::Ordered(*mark.update) : base::json::Ordered(nullptr);
    m["fresh"] = mark.fresh;
    out[id] = std::move(m);
  }
  return out;
}

// Returns without saving when the id is already recorded. Inside the change, try_emplace also
// keeps the version of any entry already there.
std::expected<void, std::string> card_seen(core::App& app, const std::string& id,
                                           const std::optional<std::string>& version) {
  const core::Settings settings = app.launcher.settings.copy();
  if (settings.seen && settings.seen->contains(id)) return {};
  auto saved = core::change_settings(app.launcher, [&](core::Settings& s) {
    if (!s.seen) s.seen.emplace();
    s.seen->try_emplace(id, trimmed(version));
  });
  if (!saved) return std::unexpected(saved.error());
  return {};
}

}  // namespace launcher
