// The catalog cards' two marks: an update to offer over the installed version, and
// whether the user has seen the card before.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/launcher.h"

namespace launcher {

// One card as the catalog page sends it.
struct CardRow {
  std::string id;
  std::optional<std::string> version;
  std::optional<std::string> installed;
  std::optional<std::string> update_available;

  bool operator==(const CardRow&) const = default;
};

struct CardMark {
  std::optional<std::string> update;
  bool fresh = false;
};

// The rows of a JSON list, or the reason it is not one.
std::expected<std::vector<CardRow>, std::string> card_rows_from_json(const base::json::Value& v);

// A number piece or a lower-cased text piece.
using VersionPiece = std::variant<std::uint64_t, std::string>;

std::vector<VersionPiece> split_version(std::string_view version);
bool version_is_older(const std::vector<VersionPiece>& installed, const std::vector<VersionPiece>& catalog);

// The version to offer as an update for one card, or none.
std::optional<std::string> update_for(const CardRow& row);

// The marks by id, in byte order of the ids. The first call ever marks every card as seen.
base::json::Ordered catalog_marks(core::App& app, const std::vector<CardRow>& rows);

// Records that the card has been seen; an id seen before keeps its version.
std::expected<void, std::string> card_seen(core::App& app, const std::string& id,
                                           const std::optional<std::string>& version);

}  // namespace launcher
