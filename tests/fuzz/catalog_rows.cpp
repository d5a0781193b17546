// The catalog page's card rows, the update each row is offered and the version order
// behind it.
#include "base/json.h"
#include "fuzz.h"
#include "launcher/catalog_marks.h"

// update_for runs on every row, including rows missing a version. For rows with both versions,
// version_is_older must behave as a strict order: no version is older than itself, and never are
// both older than each other.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = base::json::parse(fuzz::text(data, size));
  if (!parsed) return 0;
  auto rows = launcher::card_rows_from_json(parsed->value);
  if (!rows) return 0;
  for (const auto& row : *rows) {
    (void)launcher::update_for(row);
    if (!row.installed || !row.version) continue;
    const auto installed = launcher::split_version(*row.installed);
    const auto catalog = launcher::split_version(*row.version);
    fuzz::check(!(launcher::version_is_older(installed, catalog) && launcher::version_is_older(catalog, installed)),
                "of two versions, at most one is older");
    fuzz::check(!launcher::version_is_older(installed, installed), "no version is older than itself");
  }
  return 0;
}
