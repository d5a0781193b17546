// WHATWG URL parsing for absolute URLs (no base URL): special schemes (http, https, ws, wss,
// ftp, file) and non-special ones (mailto:, blob:, zindleverdle:, ...).
//
// Hosts: domains (ASCII, plus a small IDNA subset: ASCII/full-width case folding, simple
// Unicode lower-casing and Punycode; no NFC and no full UTS #46 table), IPv4 in all its
// number forms, IPv6, and opaque hosts for non-special schemes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace base::url {

struct Url {
  std::string scheme;    // lower-case, without ':'
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::optional<std::string> host;  // serialised ("[::1]", "127.0.0.1", "example.com", "")
  std::optional<std::uint16_t> port;  // absent when empty or the scheme's default
  std::string path;                   // serialised ("/a/b", or the opaque path "a@b")
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool special() const;
  std::string href() const;
};

// Fails (with a short reason) where the WHATWG parser returns failure; a relative input fails
// as there is no base URL.
std::expected<Url, std::string> parse(std::string_view input);

// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace base::url
