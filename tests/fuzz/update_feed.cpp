// The launcher's update feed, read against the launcher's own version (the first line).
#include "fuzz.h"
#include "launcher/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [own, body] = fuzz::first_line(fuzz::text(data, size));
  (void)launcher::read_feed(body, own);
  (void)launcher::read_feed(body, "0.1.5");
  (void)launcher::is_newer_version(own, "0.1.5");
  (void)launcher::date_text(own);
  return 0;
}
