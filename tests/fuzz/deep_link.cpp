// The install-link rule, on a link as given and as the shell hands it over (parsed and
// serialised first).
#include "base/url.h"
#include "fuzz.h"
#include "launcher/deep_links.h"

namespace {

void read(std::string_view link) {
  auto id = launcher::deep_link_id(link);
  if (!id) return;
  fuzz::check(!id->empty(), "an id is never empty");
  for (char c : *id) {
    fuzz::check(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'), "an id holds only a-z, 0-9 and -");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view link = fuzz::text(data, size);
  read(link);
  if (auto url = base::url::parse(link)) read(url->href());
  return 0;
}
