// The service's reply about one app: its seeds, comments and the viewer's own marks.
#include "fuzz.h"
#include "service/social_view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto view = service::read_verdle_view(fuzz::text(data, size))) {
    (void)service::seed_count(*view);
    (void)base::json::write_compact(service::write_social_view(service::ok_view(*view)));
  }
  return 0;
}
