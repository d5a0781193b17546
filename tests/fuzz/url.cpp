// The URL parser. An address it accepts serialises to one that reads back to itself.
#include "base/url.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto url = base::url::parse(fuzz::text(data, size));
  if (!url) return 0;
  const std::string href = url->href();
  auto again = base::url::parse(href);
  fuzz::check(again.has_value(), "a serialised address parses");
  fuzz::check(again->href() == href, "a serialised address reads back to itself");
  return 0;
}
