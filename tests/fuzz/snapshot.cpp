// A model command's answer read as a snapshot. What reads, written again, reads the same.
#include "base/json.h"
#include "core/snapshot.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = base::json::parse(fuzz::text(data, size));
  if (!parsed) return 0;
  auto snapshot = core::read_snapshot(parsed->value);
  if (!snapshot) return 0;
  auto again = core::read_snapshot(core::snapshot_json(*snapshot));
  fuzz::check(again && *again == *snapshot, "a written snapshot reads back the same");
  return 0;
}
