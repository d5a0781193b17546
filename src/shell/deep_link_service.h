// The deep-link service's share of a second launch, the same in every shell.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/url.h"
#include "shell/shell.h"

namespace shell {

inline constexpr std::string_view deep_link_event = "deep-link://new-url";

// With exactly one argument after the program, and that a URL of one of `schemes`: the
// event's payload, a one-element list of the URL's text. Otherwise none. Arguments that
// did not fit the hand-over (`dropped`) count among the launch's arguments, and one of
// them may have been that only argument: then there is no URL to hand on.
inline std::optional<OrderedJson> deep_link_urls(const std::vector<std::string>& args,
                                                 const std::vector<std::string>& schemes, std::size_t dropped) {
  if (args.size() != 2 || dropped != 0) return std::nullopt;
  auto url = base::url::parse(args[1]);
  if (!url || std::ranges::find(schemes, url->scheme) == schemes.end()) return std::nullopt;
  OrderedJson list = OrderedJson::array();
  list.push_back(url->href());
  return list;
}

}  // namespace shell
