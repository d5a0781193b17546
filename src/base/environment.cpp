/*
 * Holds variables as shared, immutable "NAME=value" strings. The constructor merges duplicates, so
 * each name appears once, keeping the position where it was first set and its last value; with and
 * without build new copies through that same constructor.
 */
#include "base/environment.h"

#include <algorithm>

extern char** environ;

namespace base::env {

namespace {

bool names(std::string_view entry, std::string_view name) {
  // A match needs the name followed at once by '='; for HOME, "HOME=/x" matches but "HOMEDIR=/y"
  // and "HOME" do not.
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

Environment::Environment() : entries_(std::make_shared<const std::vector<std::string>>()) {}

Environment::Environment(std::vector<std::string> entries) {
  std::vector<std::string> kept;
  for (auto& entry : entries) {
    // A repeated name overwrites the earlier entry in place: ["A=1","B=2","A=3"] becomes
    // ["A=3","B=2"].
    auto same = std::find_if(kept.begin(), kept.end(), [&](const std::string& k) { return names(k, name_of(entry)); });
    if (same != kept.end()) {
      *same = std::move(entry);
    } else {
      kept.push_back(std::move(entry));
    }
  }
  entries_ = std::make_shared<const std::vector<std::string>>(std::move(kept));
}

Environment Environment::of_process() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return Environment(std::move(entries));
}

std::optional<std::string_view> Environment::get(std::string_view name) const {
  for (const auto& entry : *entries_) {
    if (names(entry, name)) return std::string_view(entry).substr(name.size() + 1);
  }
  return std::nullopt;
}

Environment Environment::with(std::string_view name, std::string_view value) const {
  std::vector<std::string> entries = *entries_;
  // Appending and then running the constructor puts the new value into an existing entry's slot
  // instead of adding a second entry.
  entries.push_back(std::string(name) + "=" + std::string(value));
  return Environment(std::move(entries));
}

Environment Environment::without(std::string_view name) const {
  std::vector<std::string> entries = *entries_;
  std::erase_if(entries, [&](const std::string& entry) { return names(entry, name); });
  return Environment(std::move(entries));
}

}  // namespace base::env
