/*
 * Reads JSON strictly and writes it in the launcher's own forms. parse runs nlohmann's SAX parser
 * with a Cursor that records how far the lexer has read. A Builder assembles the value on a stack
 * of open containers, noting each duplicated key as a JSON pointer and where the top value ends.
 * Those positions turn a lexer failure after a complete value into a trailing-text message. The
 * writer walks a Value or an Ordered recursively through write_value, write_object and
 * write_array, with one indent rule for both forms. It formats strings and doubles itself through
 * write_string and write_double.
 */
#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <new>

namespace base::json {

namespace {

// Deeper values are refused: copying or writing them recurses once per level.
constexpr std::size_t kMaxDepth = 1000;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// RFC 6901: "~" becomes "~0", "/" becomes "~1".
void append_pointer_segment(std::string& out, std::string_view key) {
  out += '/';
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
}

// A char iterator that tells the reader how far the lexer has read, so that trailing text
// can be located exactly.
struct Cursor {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // Shared with the Builder: every advance stores the new position here, which is how the Builder
  // learns how many bytes the lexer has consumed.
  const char** seen = nullptr;

  reference operator*() const { return *p; }
  Cursor& operator++() {
    ++p;
    *seen = p;
    return *this;
  }
  Cursor operator++(int) {
    Cursor old = *this;
    ++*this;
    return old;
  }
  bool operator==(const Cursor& o) const { return p == o.p; }
};

// Builds the value like nlohmann's DOM parser, and also records duplicated keys and
// where the top value ends.
class Builder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  // seen points at the same pointer both cursors update.
  Builder(std::string_view text, const char** seen) : text_(text), seen_(seen) {}

  bool null() { return place(Value(nullptr), false); }
  bool boolean(bool v) { return place(Value(v), false); }
  bool number_integer(number_integer_t v) { return place(Value(v), true); }
  bool number_unsigned(number_unsigned_t v) { return place(Value(v), true); }
  bool number_float(number_float_t v, const string_t&) { return place(Value(v), true); }
  bool string(string_t& v) { return place(Value(std::move(v)), false); }
  bool binary(binary_t&) { return place(Value(nullptr), false); }  // never produced for JSON text

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // A key already in the open object is recorded once as its full pointer, however often it
  // repeats. In {"a":{"b":1,"b":2,"b":3}} the list gets "/a/b" a single time.
  bool key(string_t& k) {
    Frame& top = stack_.back();
    if (top.value->contains(k)) {
      std::string pointer = pointer_to_top();
      append_pointer_segment(pointer, k);
      if (std::find(duplicates_.begin(), duplicates_.end(), pointer) == duplicates_.end())
        duplicates_.push_back(std::move(pointer));
    }
    top.key = std::move(k);
    return true;
  }

  // Returning false stops the parse. Once done_ is set the value was complete, so the error names
  // the first non-space byte after it: "1 x" gives trailing text at byte 2. Otherwise position
  // counts bytes read, and one less is the index of the offending byte.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (done_) {
      // The value was whole; the lexer failed on what follows it.
      std::size_t at = value_end_;
      while (at < text_.size() && is_json_space(text_[at])) ++at;
      error_ = trailing_text(at);
    } else {
      error_ = "invalid JSON at byte " + std::to_string(position > 0 ? position - 1 : 0) + ": " +
               detail_of(ex.what());
    }
    return false;
  }

  static std::string trailing_text(std::size_t at) {
    return "trailing text after the value at byte " + std::to_string(at);
  }

  Value& root() { return root_; }
  std::vector<std::string>& duplicates() { return duplicates_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Value* value;
    std::string key;  // the member being read, for objects
  };

  // Bytes the lexer has consumed so far, taken from the shared position.
  std::size_t read_so_far() const { return static_cast<std::size_t>(*seen_ - text_.data()); }

  // Puts a finished value where it belongs: the root, the end of an array or the current
  // member of an object (a repeated key overwrites the earlier value).
  Value* put(Value&& v) {
    // Only the top container ever grows, and frames below it point at their own ancestors, so the
    // Value pointers held on the stack stay valid while children are added.
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    // operator[] creates the member on first sight and finds it again on a repeat, so the later
    // value replaces the earlier one.
    Value& slot = (*top.value)[top.key];
    slot = std::move(v);
    return &slot;
  }

  bool place(Value&& v, bool is_number) {
    put(std::move(v));
    // Only a scalar that is itself the top value ends the text here; a container's end is recorded
    // in close.
    if (stack_.empty()) {
      done_ = true;
      // A number is known to end only after the lexer has read one byte past it.
      value_end_ = read_so_far() - (is_number ? 1 : 0);
    }
    return true;
  }

  bool open(Value&& v) {
    // The 1001st nested container is refused. The byte named is its opening bracket, the last byte
    // read.
    if (stack_.size() >= kMaxDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels at byte " +
               std::to_string(read_so_far() > 0 ? read_so_far() - 1 : 0);
      return false;
    }
    Value* p = put(std::move(v));
    stack_.push_back(Frame{p, {}});
    return true;
  }

  // The lexer has just read the closing bracket, so the position already sits one past the value.
  bool close() {
    stack_.pop_back();
    if (stack_.empty()) {
      done_ = true;
      value_end_ = read_so_far();
    }
    return true;
  }

  // The pointer of the container on top of the stack.
  std::string pointer_to_top() const {
    std::string out;
    // Skips the top frame, which is the container itself. Each frame below adds the step to its
    // open child: an array's last element, the one being filled, or an object's current key. In
    // {"a":[{"k":1,"k":2}]} this gives "/a/0", and key then adds "/k".
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
      const Frame& f = stack_[i];
      if (f.value->is_array()) {
        out += '/';
        out += std::to_string(f.value->size() - 1);
      } else {
        append_pointer_segment(out, f.key);
      }
    }
    return out;
  }

  // "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while
  // parsing value - invalid literal; last read: 'tru'" -> "invalid literal". The last-read
  // part is dropped: it repeats raw input, which may not even be UTF-8.
  static std::string detail_of(std::string_view what) {
    if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != what.npos)
      what.remove_prefix(close + 2);
    if (what.starts_with("parse error")) {
      if (auto colon = what.find(": "); colon != what.npos) what.remove_prefix(colon + 2);
    }
    if (what.starts_with("syntax error while parsing ")) {
      if (auto dash = what.find(" - "); dash != what.npos) what.remove_prefix(dash + 3);
    }
    std::string out(what);
    // Removes from the last-read marker through its closing quote and keeps a following ";
    // expected ..." part. If there is none, everything from the marker on is removed.
    if (auto last = out.find("; last read: '"); last != out.npos) {
      auto expected = out.find("'; expected", last);
      out.erase(last, expected == out.npos ? out.npos : expected + 1 - last);
    }
    return out;
  }

  std::string_view text_;
  const char** seen_;
  Value root_;
  std::vector<Frame> stack_;
  std::vector<std::string> duplicates_;
  bool done_ = false;
  std::size_t value_end_ = 0;
  std::string error_;
};

// ---- writer ----

template <class J>
void write_value(std::string& out, const J& v, int indent, int level);

// A negative indent is the compact form, with no line breaks and no indentation. Otherwise this
// starts a new line with indent × level spaces, for example 4 spaces at level 2.
void newline(std::string& out, int indent, int level) {
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent * level), ' ');
}

template <class J>
void write_object(std::string& out, const J& v, int indent, int level) {
  if (v.empty()) {
    out += "{}";
    return;
  }
  out += '{';
  bool first = true;
  // Iterates in the container's own order: keys in byte order for Value, insertion order for
  // Ordered.
  for (auto it = v.cbegin(); it != v.cend(); ++it) {
    if (!first) out += ',';
    first = false;
    newline(out, indent, level + 1);
    out += write_string(it.key());
    out += indent < 0 ? ":" : ": ";
    write_value(out, it.value(), indent, level + 1);
  }
  newline(out, indent, level);
  out += '}';
}

template <class J>
void write_array(std::string& out, const J& v, int indent, int level) {
  if (v.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& element : v) {
    if (!first) out += ',';
    first = false;
    newline(out, indent, level + 1);
    write_value(out, element, indent, level + 1);
  }
  newline(out, indent, level);
  out += ']';
}

// Recurses once per nesting level; parse's depth limit keeps that bounded for values it produced.
template <class J>
void write_value(std::string& out, const J& v, int indent, int level) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::object:
      write_object(out, v, indent, level);
      break;
    case value_t::array:
      write_array(out, v, indent, level);
      break;
    case value_t::string:
      out += write_string(v.template get_ref<const typename J::string_t&>());
      break;
    case value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case value_t::number_integer:
      out += std::to_string(v.template get<typename J::number_integer_t>());
      break;
    case value_t::number_unsigned:
      out += std::to_string(v.template get<typename J::number_unsigned_t>());
      break;
    case value_t::number_float:
      out += write_double(v.template get<double>());
      break;
    case value_t::null:
    // Binary and discarded values have no JSON text, so they are written as null.
    case value_t::binary:
    case value_t::discarded:
      out += "null";
      break;
  }
}

template <class J>
std::string compact(const J& v) {
  std::string out;
  write_value(out, v, -1, 0);
  return out;
}

template <class J>
std::string pretty(const J& v) {
  std::string out;
  write_value(out, v, 2, 0);
  out += '\n';
  return out;
}

}  // namespace

// Exact match only: "/a" does not match a duplicate at "/a/b".
bool Parsed::has_duplicate(std::string_view pointer) const {
  return std::find(duplicates.begin(), duplicates.end(), pointer) != duplicates.end();
}

bool Parsed::has_duplicate_under(std::string_view pointer) const {
  return std::any_of(duplicates.begin(), duplicates.end(), [&](const std::string& d) {
    // The '/' check keeps "/a" from matching "/ab". An empty pointer matches every duplicate,
    // because each one starts with '/'.
    return d == pointer || (d.starts_with(pointer) && d.size() > pointer.size() &&
                            d[pointer.size()] == '/');
  });
}

std::expected<Parsed, std::string> parse(std::string_view text) {
  // nlohmann would skip a byte-order mark silently.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("the text begins with a byte-order mark"));
  try {
    const char* begin = text.data();
    const char* seen = begin;
    Builder builder(text, &seen);
    Cursor first{begin, &seen};
    Cursor last{begin + text.size(), &seen};
    // False means Builder::parse_error or open refused the input. The fallback text covers a
    // failure that left no message.
    if (!Value::sax_parse(first, last, &builder)) {
      std::string error = builder.error();
      if (error.empty()) error = "invalid JSON";
      return std::unexpected(std::move(error));
    }
    // The lexer takes a NUL for the end of the input, and a NUL cannot be inside a value
    // that was read: on success, the first one is where trailing text begins.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
      return std::unexpected(Builder::trailing_text(nul));
    }
    return Parsed{std::move(builder.root()), std::move(builder.duplicates())};
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory while reading JSON"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("invalid JSON: ") + e.what());
  }
}

std::string write_compact(const Value& v) { return compact(v); }
std::string write_compact(const Ordered& v) { return compact(v); }
std::string write_pretty(const Value& v) { return pretty(v); }
std::string write_pretty(const Ordered& v) { return pretty(v); }

std::string write_double(double d) {
  if (!std::isfinite(d)) return "null";

  // Shortest round-trip digits in scientific form: "-1.2345e+02".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  // to_chars in scientific form always writes an 'e', so e_pos is found.
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  // from_chars accepts a leading '-' but not '+', which is why the plus was stripped above.
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  // value = 0.d1d2..dk * 10^n
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;
  // Example: 123.45 comes as "1.2345e+02", so digits "12345", k=5 and n=3, and the second branch
  // gives "123.45". 100 gives k=1, n=3 and "100.0". 0.001 gives n=-2 and "0.001". 1e21 has n=22
  // and reaches the last branch as "1e21". 0.0 comes as "0e+00" and gives "0.0".
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(n - 1);
  }
  return out;
}

std::string write_string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    // Tested as unsigned, so bytes of 0x80 and up are copied as they are and never taken for
    // control characters.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Both integer kinds read as "an integer", so a message never shows whether a number was signed.
std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "a boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "an integer";
    case Value::value_t::number_float: return "a number";
    case Value::value_t::string: return "a string";
    case Value::value_t::array: return "an array";
    case Value::value_t::object: return "an object";
    case Value::value_t::binary: return "binary data";
    case Value::value_t::discarded: return "nothing";
  }
  return "nothing";
}

}  // namespace base::json
