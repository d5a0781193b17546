// The strict JSON reader. What it accepts, the writers write in a form it reads again as
// the same value.
#include "base/json.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = base::json::parse(fuzz::text(data, size));
  if (!parsed) return 0;
  auto compact = base::json::parse(base::json::write_compact(parsed->value));
  fuzz::check(compact && compact->value == parsed->value, "the compact form reads back as the same value");
  auto pretty = base::json::parse(base::json::write_pretty(parsed->value));
  fuzz::check(pretty && pretty->value == parsed->value, "the pretty form reads back as the same value");
  fuzz::check(compact->duplicates.empty(), "a written value holds no key twice");
  return 0;
}
