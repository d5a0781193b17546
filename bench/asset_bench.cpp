// Prints what serving the largest asset, the display typeface, costs. The first request
// for an asset decompresses it; every later one is answered from those bytes, and the
// page scheme hands them to WebKit as a GBytes under a memory stream, which WebKit reads.
// Beside them: the first request's decompression through our windowed decoder alone and
// through libbrotli's one-shot decoder into a buffer of the right size (the decoder's
// floor), and a plain copy of the same bytes (the floor of handing them over at all).
#include <brotli/decode.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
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

// MB/s at the median; 0 when the measurement failed.
double print(const char* name, const std::vector<double>& us, std::size_t bytes) {
  if (us.empty()) {
    std::printf("%-44s FAILED\n", name);
    return 0;
  }
  const double median = us[us.size() / 2];
  const double mbps = static_cast<double>(bytes) / median;
  std::printf("%-44s median %9.1f us   p99 %9.1f us   %8.0f MB/s   (%zu rounds)\n", name, median,
              us[us.size() * 99 / 100], mbps, us.size());
  return mbps;
}

// What WebKit does with an answer: wraps the shared bytes as the page scheme does and
// reads the stream to its end into a buffer of its own.
bool hand_over(const config::AssetResponse& r, std::vector<char>& into) {
  using Share = std::shared_ptr<const std::string>;
  auto* body = new Share(r.body);
  GBytes* bytes = g_bytes_new_with_free_func((*body)->data(), (*body)->size(),
                                             [](gpointer p) { delete static_cast<Share*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  gsize read = 0;
  const gboolean ok = g_input_stream_read_all(stream, into.data(), into.size(), &read, nullptr, nullptr);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  return ok && read == r.body->size();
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

  const auto first = measure([&] {
    const config::detail::AssetCache fresh(set);
    const auto r = config::detail::serve_from(fresh, ctx, url);
    return r.status == 200 && r.body->size() == size;
  });
  const auto served = measure([&] {
    const auto r = config::serve_asset(ctx, url);
    return r.status == 200 && r.body->size() == size;
  });
  std::vector<char> into(size);
  const auto handed = measure([&] {
    const auto r = config::serve_asset(ctx, url);
    return r.status == 200 && hand_over(r, into);
  });
  const auto copied = measure([&] {
    std::memcpy(into.data(), plain->data(), size);
    return into[size / 2] == (*plain)[size / 2];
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

  bool ok = print("first request (decompresses)", first, size) > 0;
  ok = print("later request: serve_asset", served, size) > 0 && ok;
  const double mbps = print("later request, read through its stream", handed, size);
  ok = mbps > 0 && ok;
  ok = print("a plain copy of the same bytes, same buffer", copied, size) > 0 && ok;
  ok = print("decompress alone (4 KiB windows)", ours, size) > 0 && ok;
  ok = print("libbrotli one-shot, sized buffer", floor, size) > 0 && ok;

  std::size_t all = 0;
  for (const auto& a : set.assets) {
    if (const auto bytes = config::detail::load_from(set, a.key)) all += bytes->size();
  }
  std::printf("kept decompressed once every asset has been asked for: %.0f KiB\n", static_cast<double>(all) / 1024);
  if (ok) std::printf("summary serving-MBps %.0f\n", mbps);
  return ok ? 0 : 1;
}
