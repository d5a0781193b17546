#include "config/content_type.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct Case {
  const char* path;
  std::string body;
  const char* type;
};

TEST(ContentType, SignatureFirstThenExtension) {
  const Case cases[] = {
      {"a.bin", "\x89PNG\r\n\x1a\n rest"s, "image/png"},
      {"logo.txt", "\x89PNG\r\n\x1a\n"s, "image/png"},
      {"f.ttf", "\0\1\0\0\0\x10"s, "application/font-sfnt"},
      {"f.ttf", "true\0\x10"s, "application/font-sfnt"},
      {"f.otf", "OTTO\0\x10"s, "application/font-sfnt"},
      {"f.woff2", "wOF2...."s, "application/font-woff"},
      {"f.woff", "wOFF...."s, "application/font-woff"},
      {"x.js", "GIF89a..."s, "image/gif"},
      {"x", "\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"x", "RIFF\0\0\0\0WEBPVP8 "s, "image/webp"},
      {"x", "\0\0\1\0\1\0"s, "image/vnd.microsoft.icon"},
      {"x", "%PDF-1.7"s, "application/pdf"},
      {"x", "PK\3\4"s, "application/zip"},
      {"x", "\x1F\x8B\x08\0"s, "application/gzip"},
      {"x.html", "<!DOCTYPE html>\n<html>"s, "text/html"},
      {"x.txt", "<!doctype html>"s, "text/html"},
      {"x.txt", " \n\t<HTML lang=en>"s, "text/html"},
      {"x.txt", "<head>"s, "text/html"},
      {"x.txt", "<Script src=a>"s, "text/html"},
      {"x.txt", "<body>"s, "text/html"},
      {"x.txt", "<!-- note -->"s, "text/html"},
      // A tag name must end where it ends: "<bodyx" is not a body.
      {"x.txt", "<bodyx>"s, "text/plain"},
      {"x.txt", "<html"s, "text/plain"},
      {"x.txt", "<?xml version"s, "text/xml"},
      // No signature: the table decides, exactly and case-sensitively.
      {"app.js", "\"use strict\";"s, "text/javascript"},
      {"m.mjs", "export {}"s, "text/javascript"},
      {"app.css", ":root { }"s, "text/css"},
      {"a.less", "a"s, "text/css"},
      {"a.sass", "a"s, "text/css"},
      {"a.styl", "a"s, "text/css"},
      {"a.csv", "a,b"s, "text/csv"},
      {"a.ico", "a"s, "image/vnd.microsoft.icon"},
      {"a.json", "{}"s, "application/json"},
      {"a.jsonld", "{}"s, "application/ld+json"},
      {"a.mp4", "a"s, "video/mp4"},
      {"a.bin", "a"s, "application/octet-stream"},
      {"a.rtf", "a"s, "application/rtf"},
      {"LICENSE.txt", "Fraunces, by"s, "text/plain"},
      {"brand/README.md", "# Brand marks"s, "text/html"},
      {"APP.JS", "x"s, "text/html"},
      {"a.Css", "x"s, "text/html"},
      {"noextension", "x"s, "text/html"},
      {"a.", "x"s, "text/html"},
      {"x.html", ""s, "text/html"},
      // An SVG's text would sniff as XML or HTML; the extension decides for SVGs.
      {"m.svg", "<?xml version=\"1.0\"?><svg/>"s, "image/svg+xml"},
      {"m.svg", "<html >"s, "image/svg+xml"},
      {"m.svg", "\x89PNG\r\n\x1a\n"s, "image/svg+xml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config::content_type_for(c.path, c.body), c.type) << c.path << " / " << c.body;
  }
}

}  // namespace
