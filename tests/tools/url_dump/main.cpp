// Reads one JSON string literal per line (so inputs may hold tabs, newlines and controls)
// and prints, per line, the parsed URL's href or "failure".
#include "base/url.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!value.is_string()) {
      std::cout << "bad input line\n";
      continue;
    }
    const auto url = base::url::parse(value.get<std::string>());
    std::cout << (url ? url->href() : std::string("failure")) << '\n';
  }
  return 0;
}
