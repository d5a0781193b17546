// The application context: identity, content security policy, component settings and
// the embedded asset set, built once at start and then only read.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace config {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file, 152 characters
  std::string install_mode = "passive";
};

struct Context {
  std::vector<Directive> csp;  // the eight directives, in order
  std::vector<std::string> deep_link_schemes;
  UpdaterSettings updater;
};

Context build_context();

// "name src src; name src ..." with no trailing semicolon.
std::string csp_text(const std::vector<Directive>& csp);

}  // namespace config
