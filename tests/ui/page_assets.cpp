// What the launcher serves, for the page tests: with "--policy", the Content-Security-Policy
// header its main page goes out with; with a key ("/fonts/Nunito.ttf"), that file's bytes
// from the embedded set (the fonts exist only there: the build makes them).
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "config/assets.h"
#include "config/context.h"
#include "config/identity.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: page_assets --policy | page_assets KEY\n";
    return 2;
  }
  const std::string_view what = argv[1];
  if (what == "--policy") {
    const auto page = config::serve_asset(config::build_context(), std::string(config::page_origin) + "/index.html");
    for (const auto& [name, value] : page.headers) {
      if (name == "Content-Security-Policy") {
        std::cout << value << '\n';
        return 0;
      }
    }
    std::cerr << "the main page goes out without a policy\n";
    return 1;
  }
  const auto bytes = config::load_asset(what);
  if (!bytes) {
    std::cerr << "no asset " << what << '\n';
    return 1;
  }
  std::fwrite(bytes->data(), 1, bytes->size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
