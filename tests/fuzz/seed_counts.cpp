// The service's counts replies: the bulk one for every card and one app's own.
#include "fuzz.h"
#include "service/seed_counts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::text(data, size);
  const std::vector<std::string> ids{"demo", "hello-notes", "demo"};
  if (auto counts = service::read_bulk_counts(body, ids)) {
    fuzz::check(counts->size() == 2 && counts->contains("demo") && counts->contains("hello-notes"),
                "every id asked for gets an entry, and only those");
    (void)base::json::write_compact(service::write_counts(*counts));
  }
  (void)service::read_app_counts(body);
  return 0;
}
