/*
 * Reads the service's reply body into a VerdleView under strict rules, and writes the page's views
 * back out as JSON with a fixed member order. read_verdle_view parses the body once, then a Reader
 * walks the value from the top: the view, each of its comments, then each comment's author. Each
 * member is checked against the parse's duplicate record by its path, such as
 * "/comments/0/author/name". ok_view works out the count through seed_count and the card's drawing
 * through seed_pile, so the count and the pile always agree.
 */
#include "service/social_view.h"

#include <array>
#include <utility>

namespace service {

namespace {

using base::json::Ordered;
using base::json::Value;

// Reads the records of one parsed reply. Every method answers none (or false) when the
// value breaks a rule, and the whole read then fails.
class Reader {
 public:
  explicit Reader(const base::json::Parsed& parsed) : parsed_(parsed) {}

  // The top level's path is "", so member paths start as "/seeds". When "comments" is absent the
  // list stays empty. When it is present but not an array, or any one comment is bad, the whole
  // view fails.
  std::optional<VerdleView> view(const Value& v, const std::string& at) {
    static constexpr std::array<std::string_view, 4> keys = {"seeds", "thumbs", "mine", "comments"};
    std::array<Member, keys.size()> m;
    if (!members(v, at, keys, m)) return std::nullopt;
    VerdleView out;
    // An absent "mine" keeps false, and an absent count stays none, so a reply with neither count
    // later counts 0.
    if (!count(m[0], out.seeds) || !count(m[1], out.thumbs) || !flag(m[2], out.mine)) return std::nullopt;
    if (m[3].value) {
      if (!m[3].value->is_array()) return std::nullopt;
      for (std::size_t i = 0; i < m[3].value->size(); ++i) {
        // The path follows the member's own place: "/comments/2" when read from an object, "/3/2"
        // when the view came as an array.
        auto c = comment((*m[3].value)[i], m[3].at + "/" + std::to_string(i));
        if (!c) return std::nullopt;
        out.comments.push_back(std::move(*c));
      }
    }
    return out;
  }

 private:
  // A known member: its value (none when absent) and its place for the duplicate check.
  struct Member {
    const Value* value = nullptr;
    std::string at;
  };

  // The record's members from an object by key, or from an array by position. A known
  // key given twice fails; other keys, and their duplicates, are not looked at.
  template <std::size_t N>
  bool members(const Value& v, const std::string& at, const std::array<std::string_view, N>& keys,
               std::array<Member, N>& out) {
    // The duplicate check runs for every known key, present or not, before the lookup. A repeated
    // "seeds" therefore fails even when another key is the one being read.
    if (v.is_object()) {
      for (std::size_t i = 0; i < N; ++i) {
        out[i].at = at + "/" + std::string(keys[i]);
        if (parsed_.has_duplicate(out[i].at)) return false;
        const auto it = v.find(keys[i]);
        if (it != v.end()) out[i].value = &*it;
      }
      return true;
    }
    if (v.is_array()) {
      // Members by position; those past the end count as absent, and more than the
      // record has is not that record.
      if (v.size() > N) return false;
      for (std::size_t i = 0; i < v.size(); ++i) {
        out[i].at = at + "/" + std::to_string(i);
        out[i].value = &v[i];
      }
      return true;
    }
    // A string, number, boolean or null is no record at all.
    return false;
  }

  // A required string: absent, null or any other kind fails.
  static bool text(const Member& m, std::string& out) {
    if (!m.value || !m.value->is_string()) return false;
    out = m.value->get<std::string>();
    return true;
  }

  // Absent and null both leave none, while a number or boolean fails.
  static bool optional_text(const Member& m, std::optional<std::string>& out) {
    if (!m.value || m.value->is_null()) return true;
    if (!m.value->is_string()) return false;
    out = m.value->get<std::string>();
    return true;
  }

  // Absent keeps the caller's default, but null fails, since it is not a boolean.
  static bool flag(const Member& m, bool& out) {
    if (!m.value) return true;
    if (!m.value->is_boolean()) return false;
    out = m.value->get<bool>();
    return true;
  }

  // A whole number without fraction or exponent that fits in 64 bits; null is absent.
  // The JSON reader keeps such numbers unsigned and makes every other number signed or
  // floating.
  static bool count(const Member& m, std::optional<std::uint64_t>& out) {
    if (!m.value || m.value->is_null()) return true;
    if (!m.value->is_number_unsigned()) return false;
    out = m.value->get<std::uint64_t>();
    return true;
  }

  // Only "name" is required; "handle" and "avatar" may be absent or null.
  std::optional<Author> author(const Value& v, const std::string& at) {
    static constexpr std::array<std::string_view, 3> keys = {"handle", "name", "avatar"};
    std::array<Member, keys.size()> m;
    if (!members(v, at, keys, m)) return std::nullopt;
    Author out;
    if (!optional_text(m[0], out.handle) || !text(m[1], out.name) || !optional_text(m[2], out.avatar)) {
      return std::nullopt;
    }
    return out;
  }

  // "id", "text" and "at" must be strings and "canDelete" defaults to false. The author is read
  // last, by its own rules.
  std::optional<Comment> comment(const Value& v, const std::string& at) {
    static constexpr std::array<std::string_view, 5> keys = {"id", "author", "text", "at", "canDelete"};
    std::array<Member, keys.size()> m;
    if (!members(v, at, keys, m)) return std::nullopt;
    Comment out;
    if (!text(m[0], out.id) || !text(m[2], out.text) || !text(m[3], out.at) || !flag(m[4], out.can_delete)) {
      return std::nullopt;
    }
    // A comment with no author fails rather than getting an empty one.
    if (!m[1].value) return std::nullopt;
    auto who = author(*m[1].value, m[1].at);
    if (!who) return std::nullopt;
    out.author = std::move(*who);
    return out;
  }

  const base::json::Parsed& parsed_;
};

// None becomes JSON null, so the key is written in every case.
Ordered optional_text_json(const std::optional<std::string>& text) {
  return text ? Ordered(*text) : Ordered(nullptr);
}

// Written as an object whatever form the reply used, with keys in the order the reader lists them.
Ordered write_comment(const Comment& c) {
  Ordered author = Ordered::object();
  author["handle"] = optional_text_json(c.author.handle);
  author["name"] = c.author.name;
  author["avatar"] = optional_text_json(c.author.avatar);
  Ordered out = Ordered::object();
  out["id"] = c.id;
  out["author"] = std::move(author);
  out["text"] = c.text;
  out["at"] = c.at;
  out["canDelete"] = c.can_delete;
  return out;
}

}  // namespace

// The Reader holds a reference to the parse, which lives until this call returns. A body that is
// not JSON gives none, like any broken rule.
std::optional<VerdleView> read_verdle_view(std::string_view body) {
  auto parsed = base::json::parse(body);
  if (!parsed) return std::nullopt;
  return Reader(*parsed).view(parsed->value, "");
}

// "seeds" wins even at zero: seeds 0 with thumbs 5 gives 0.
std::uint64_t seed_count(const VerdleView& view) {
  if (view.seeds) return *view.seeds;
  if (view.thumbs) return *view.thumbs;
  return 0;
}

// Words start as "{n} seeds" and are replaced only for 0 and 1. For example, n = 7 gives half 3,
// rows {4, 3} and "7 seeds". n = 12 gives a "heap" with rows {5, 4} and number 12.
SeedPile seed_pile(std::uint64_t n) {
  SeedPile pile;
  pile.count = n;
  pile.words = std::to_string(n) + " seeds";
  if (n == 0) {
    pile.kind = "none";
    pile.words = "No seeds yet";
  } else if (n == 1) {
    pile.kind = "seeds";
    pile.rows = {1};
    pile.words = "1 seed";
  } else if (n <= 3) {
    pile.kind = "seeds";
    // Two or three seeds sit in one row: n = 3 gives {3}.
    pile.rows = {static_cast<std::uint32_t>(n)};
  } else if (n <= 9) {
    // The bottom row holds the larger half.
    pile.kind = "seeds";
    const auto half = static_cast<std::uint32_t>(n / 2);
    pile.rows = {static_cast<std::uint32_t>(n) - half, half};
  } else {
    // The pile stops growing at nine; the number takes over.
    pile.kind = "heap";
    pile.rows = {5, 4};
    pile.number = n;
  }
  return pile;
}

Ordered write_seed_pile(const SeedPile& pile) {
  Ordered out = Ordered::object();
  out["kind"] = pile.kind;
  out["rows"] = Ordered::array();
  for (const std::uint32_t row : pile.rows) out["rows"].push_back(row);
  out["count"] = pile.count;
  out["number"] = pile.number ? Ordered(*pile.number) : Ordered(nullptr);
  out["words"] = pile.words;
  return out;
}

// The final return covers a value outside the named enumerators.
std::string_view state_name(SocialState state) {
  switch (state) {
    case SocialState::ok:
      return "ok";
    case SocialState::signed_out:
      return "signedOut";
    case SocialState::unverified:
      return "unverified";
    case SocialState::rate_limited:
      return "rateLimited";
    case SocialState::error:
      return "error";
  }
  return "error";
}

// The pile is built from the same count that goes in seeds, so seeds and stack.count match.
SocialView ok_view(const VerdleView& reply) {
  const std::uint64_t n = seed_count(reply);
  return SocialView{SocialState::ok, std::nullopt, Social{n, reply.mine, reply.comments, seed_pile(n)}};
}

// The message is kept as given, and social stays none.
SocialView refused_view(SocialState state, std::string message) {
  return SocialView{state, std::move(message), std::nullopt};
}

SocialView signed_out_view() { return refused_view(SocialState::signed_out, std::string(signed_out_message)); }

// When there is no social data, "social" is written as null rather than left out, so the page
// always sees all three keys.
Ordered write_social_view(const SocialView& view) {
  Ordered out = Ordered::object();
  out["state"] = std::string(state_name(view.state));
  out["message"] = optional_text_json(view.message);
  if (!view.social) {
    out["social"] = nullptr;
    return out;
  }
  Ordered social = Ordered::object();
  social["seeds"] = view.social->seeds;
  social["mine"] = view.social->mine;
  social["comments"] = Ordered::array();
  for (const Comment& c : view.social->comments) social["comments"].push_back(write_comment(c));
  social["stack"] = write_seed_pile(view.social->stack);
  out["social"] = std::move(social);
  return out;
}

}  // namespace service
