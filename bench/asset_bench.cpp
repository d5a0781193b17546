// Prints what serving the largest asset costs: the display typeface is decompressed anew on
// every request. Beside it, the same brotli stream through our windowed decoder alone, and
// through libbrotli's one-shot decoder into a buffer of the right size (the decoder's floor).
#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config/asset_table.h"
#include "config/assets.h"
#include "config/context.h"
#include "config/identity.h"

namespace {

constexpr std::string_view key = "/fonts/Fraunces.ttf";

// Runs `once` for at least a second and 100 rounds after 10 unmeasured ones; the sorted
// durations in microseconds.
std::vector<double> measure(const std::function<bool()>& once) {
  for (int i = 0; i < 10; ++i) {
    if (!once()) return {};
  }
  std::vector<double> us;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (us.size() < 100 || std::chrono::steady_clock::now() < end) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!once()) return {};
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return us;
}

bool print(const char* name, const std::vector<double>& us, std::size_t bytes) {
  if (us.empty()) {
    std::printf("%-36s FAILED\n", name);
    return false;
  }
  const double median = us[us.size() / 2];
  std::printf("%-36s median %8.0f us   p99 %8.0f us   %7.0f MB/s   (%zu rounds)\n", name, median,
              us[us.size() * 99 / 100], static_cast<double>(bytes) / median, us.size());
  return true;
}

}  // namespace

int main() {
  const config::Context ctx = config::build_context();
  const std::string url = std::string(config::page_origin) + std::string(key);

  const auto set = config::detail::embedded_set();
  const auto it = std::ranges::find(set.assets, key, &config::detail::Asset::key);
  if (it == set.assets.end()) {
    std::printf("the asset set has no %s\n", std::string(key).c_str());
    return 1;
  }
  const std::string_view stream = it->stream();
  const auto plain = config::detail::decompress(stream);
  if (!plain) return 1;
  const std::size_t size = plain->size();
  std::printf("%s: %zu bytes, %zu compressed (%.0f%%)\n", url.c_str(), size, stream.size(),
              100.0 * static_cast<double>(stream.size()) / static_cast<double>(size));

  const auto served = measure([&] {
    const auto r = config::serve_asset(ctx, url);
    return r.status == 200 && r.body.size() == size;
  });
  const auto ours = measure([&] {
    const auto r = config::detail::decompress(stream);
    return r && r->size() == size;
  });
  std::vector<std::uint8_t> out(size);
  const auto floor = measure([&] {
    std::size_t n = out.size();
    return BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()), &n,
                                   out.data()) == BROTLI_DECODER_RESULT_SUCCESS &&
           n == size;
  });

  bool ok = print("serve_asset (per request)", served, size);
  ok = print("decompress alone (4 KiB windows)", ours, size) && ok;
  ok = print("libbrotli one-shot, sized buffer", floor, size) && ok;
  return ok ? 0 : 1;
}
