// One app's social data at both ends: the service's reply (VerdleView with its Comment
// and Author records) with the strict rules it is read by, and the page's answer
// (SocialView) with the SeedPile a card draws. Pure values; nothing here locks or fails
// loudly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace service {

struct Author {
  std::optional<std::string> handle;
  std::string name;
  std::optional<std::string> avatar;

  bool operator==(const Author&) const = default;
};

struct Comment {
  std::string id;
  Author author;
  std::string text;
  std::string at;  // as the service wrote it; the page reads it as a time
  bool can_delete = false;

  bool operator==(const Comment&) const = default;
};

struct VerdleView {
  std::optional<std::uint64_t> seeds;
  std::optional<std::uint64_t> thumbs;  // the older name of the count
  bool mine = false;
  std::vector<Comment> comments;

  bool operator==(const VerdleView&) const = default;
};

// The reply's body read as a VerdleView: one JSON value, an object (or an array holding
// the members by position), unknown keys skipped, a known key twice or a value of the
// wrong kind failing the whole read. None when it fails; the reason is never shown.
std::optional<VerdleView> read_verdle_view(std::string_view body);

// "seeds" when given, else "thumbs" when given, else 0.
std::uint64_t seed_count(const VerdleView& view);

struct SeedPile {
  std::string kind;  // "none", "seeds" or "heap"
  std::vector<std::uint32_t> rows;  // bottom row first
  std::uint64_t count = 0;
  std::optional<std::uint64_t> number;  // shown beside a heap
  std::string words;

  bool operator==(const SeedPile&) const = default;
};

SeedPile seed_pile(std::uint64_t n);

// {"kind", "rows", "count", "number", "words"} in that order.
base::json::Ordered write_seed_pile(const SeedPile& pile);

enum class SocialState { ok, signed_out, unverified, rate_limited, error };

// "ok", "signedOut", "unverified", "rateLimited", "error".
std::string_view state_name(SocialState state);

struct Social {
  std::uint64_t seeds = 0;
  bool mine = false;
  std::vector<Comment> comments;
  SeedPile stack;

  bool operator==(const Social&) const = default;
};

struct SocialView {
  SocialState state = SocialState::error;
  std::optional<std::string> message;  // none only when ok
  std::optional<Social> social;        // only when ok

  bool operator==(const SocialView&) const = default;
};

inline constexpr std::string_view signed_out_message =
    "Sign in with a verdle token in Settings to give seeds and comment.";

SocialView ok_view(const VerdleView& reply);
// A view without social data: every state but ok.
SocialView refused_view(SocialState state, std::string message);
SocialView signed_out_view();

// {"state", "message", "social"} in that order; social as {"seeds", "mine", "comments",
// "stack"}, each comment as {"id", "author", "text", "at", "canDelete"} and its author as
// {"handle", "name", "avatar"}.
base::json::Ordered write_social_view(const SocialView& view);

}  // namespace service
