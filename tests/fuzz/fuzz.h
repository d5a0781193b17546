// What every fuzz target shares: its input as text, cut into pieces, and a check that
// stops the run (so the fuzzer keeps the input) when a reader breaks its own promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The first line (without its "\n") and everything after it.
inline std::pair<std::string_view, std::string_view> first_line(std::string_view s) {
  const std::size_t end = s.find('\n');
  if (end == std::string_view::npos) return {s, {}};
  return {s.substr(0, end), s.substr(end + 1)};
}

// Every line, without its "\n".
inline std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto [line, rest] = first_line(s);
    out.push_back(line);
    s = rest;
  }
  return out;
}

inline void check(bool ok, const char* promise) {
  if (ok) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
