#include "platform/json_args.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>

#include "platform/json.h"

namespace platform {

namespace dom = simdjson::dom;

namespace {

// Fixed reasons of the scanner (everything else comes from simdjson's own message table).
constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON text";
constexpr std::string_view kNotAnObject = "the arguments are not a JSON object";
constexpr std::string_view kExpectedName = "expected a member name";
constexpr std::string_view kExpectedColon = "expected `:` after a member name";
constexpr std::string_view kExpectedValue = "expected a JSON value";
constexpr std::string_view kExpectedSeparator = "expected `,` or `}` after a member";
constexpr std::string_view kMismatchedBracket = "mismatched closing bracket";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters after the JSON value";

// Byte classes of the scanner: 0 plain, 1 quote, 2 opening bracket, 3 closing bracket, 4 comma.
enum : std::uint8_t { kPlain, kQuote, kOpen, kClose, kComma };
constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> c{};
  c['"'] = kQuote;
  c['['] = kOpen;
  c['{'] = kOpen;
  c[']'] = kClose;
  c['}'] = kClose;
  c[','] = kComma;
  return c;
}
constexpr std::array<std::uint8_t, 256> kClasses = make_classes();
// The same without the comma, for stretches where no cut can fall (inside nested values, or before the
// window is full): a run of numbers and commas then goes by without a branch per comma.
constexpr std::array<std::uint8_t, 256> make_classes_without_comma() {
  auto c = make_classes();
  c[','] = kPlain;
  return c;
}
constexpr std::array<std::uint8_t, 256> kClassesWithoutComma = make_classes_without_comma();

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_delimiter(char c) { return is_ws(c) || c == ',' || c == ']' || c == '}' || c == ':'; }

std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && is_ws(t[i])) ++i;
  return i;
}

bool is_blank(std::string_view t) { return skip_ws(t, 0) == t.size(); }

// `t[i]` is a quote: the position after the closing quote. Escapes are checked later by the parser.
Expected<std::size_t> skip_string(std::string_view t, std::size_t i) {
  ++i;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') return i + 1;
    i += (c == '\\') ? 2 : 1;
  }
  return Expected<std::size_t>::failure(std::string(kUnexpectedEnd));
}

// Walks the container that opens at `t[open]`, calling `on_window(content)` for runs of whole items of
// about `window` bytes (cut only at commas of the container itself). Returns the position after it.
template <class OnWindow>
Expected<std::size_t> for_each_window(std::string_view t, std::size_t open, std::size_t window,
                                     OnWindow&& on_window) {
  const char close = t[open] == '[' ? ']' : '}';
  const std::size_t n = t.size();
  std::size_t i = open + 1;
  std::size_t start = i;
  std::size_t depth = 0;
  bool cut = false;
  while (i < n) {
    // Commas matter only at depth 0 once the window is full; until then they count as plain bytes.
    const bool full = depth == 0 && i - start >= window;
    const auto& classes = full ? kClasses : kClassesWithoutComma;
    const std::size_t stop = (depth == 0 && !full && n - start > window) ? start + window : n;
    while (i < stop && classes[static_cast<unsigned char>(t[i])] == kPlain) ++i;
    if (i >= n) break;
    if (i == stop && classes[static_cast<unsigned char>(t[i])] == kPlain) continue;  // the window is full
    switch (classes[static_cast<unsigned char>(t[i])]) {
      case kQuote: {
        auto end = skip_string(t, i);
        if (!end) return end;
        i = end.value();
        break;
      }
      case kOpen:
        ++depth;
        ++i;
        break;
      case kClose:
        if (depth == 0) {
          if (t[i] != close) return Expected<std::size_t>::failure(std::string(kMismatchedBracket));
          const std::string_view content = t.substr(start, i - start);
          if (cut && is_blank(content)) return Expected<std::size_t>::failure(std::string(kTrailingComma));
          if (auto r = on_window(content); !r.empty()) return Expected<std::size_t>::failure(std::move(r));
          return i + 1;
        }
        --depth;
        ++i;
        break;
      default:  // comma
        if (depth == 0 && i - start >= window) {
          // A window of white space alone stands between two commas: no item, which its own parse
          // (an empty container) would not notice.
          if (is_blank(t.substr(start, i - start))) return Expected<std::size_t>::failure(std::string(kExpectedValue));
          if (auto r = on_window(t.substr(start, i - start)); !r.empty()) {
            return Expected<std::size_t>::failure(std::move(r));
          }
          start = i + 1;
          cut = true;
        }
        ++i;
        break;
    }
  }
  return Expected<std::size_t>::failure(std::string(kUnexpectedEnd));
}

// The position after the value that starts at `t[i]` (which is not white space).
Expected<std::size_t> skip_value(std::string_view t, std::size_t i) {
  if (i >= t.size()) return Expected<std::size_t>::failure(std::string(kExpectedValue));
  const char c = t[i];
  if (c == '"') return skip_string(t, i);
  if (c == '[' || c == '{') {
    return for_each_window(t, i, SIZE_MAX, [](std::string_view) { return std::string(); });
  }
  std::size_t j = i;
  while (j < t.size() && !is_delimiter(t[j]) && t[j] != '[' && t[j] != '{' && t[j] != '"') ++j;
  if (j == i) return Expected<std::size_t>::failure(std::string(kExpectedValue));
  return j;
}

// Copies `open content close` into a padded buffer and parses it. The DOM parser checks the whole
// window; its tape is bounded by the window size and reused from one window to the next.
class WindowParser {
 public:
  simdjson::simdjson_result<dom::element> load(char open, std::string_view content, char close) {
    const std::size_t len = content.size() + 2;
    const std::size_t need = len + simdjson::SIMDJSON_PADDING;
    if (capacity_ < need) {
      buf_.reset(new char[need]);
      capacity_ = need;
    }
    buf_[0] = open;
    if (!content.empty()) std::memcpy(buf_.get() + 1, content.data(), content.size());
    buf_[len - 1] = close;
    std::memset(buf_.get() + len, 0, simdjson::SIMDJSON_PADDING);
    return parser_.parse(buf_.get(), len, false);
  }

 private:
  dom::parser parser_;
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_ = 0;
};

std::string syntax_reason(simdjson::error_code e) { return simdjson::error_message(e); }

std::string float_text(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, ec == std::errc() ? end : buf);
  if (s.find_first_of(".eEni") == std::string::npos) s += ".0";
  return s;
}

// What a value is, in the words of the decoders' reasons. `integer_is_value`: an integer is of the right
// kind but out of range ("invalid value"), not of the wrong kind ("invalid type").
std::string describe_unexpected(dom::element v, std::string_view expected, bool integer_is_value) {
  std::string what;
  bool wrong_value = false;
  switch (v.type()) {
    case dom::element_type::ARRAY: what = "sequence"; break;
    case dom::element_type::OBJECT: what = "map"; break;
    case dom::element_type::STRING: what = "string " + json_string(v.get_string().value_unsafe()); break;
    case dom::element_type::BOOL: what = v.get_bool().value_unsafe() ? "boolean `true`" : "boolean `false`"; break;
    case dom::element_type::NULL_VALUE: what = "null"; break;
    case dom::element_type::INT64:
      what = "integer `" + std::to_string(v.get_int64().value_unsafe()) + "`";
      wrong_value = integer_is_value;
      break;
    case dom::element_type::UINT64:
      what = "integer `" + std::to_string(v.get_uint64().value_unsafe()) + "`";
      wrong_value = integer_is_value;
      break;
    case dom::element_type::DOUBLE:
      what = "floating point `" + float_text(v.get_double().value_unsafe()) + "`";
      break;
  }
  return std::string(wrong_value ? "invalid value: " : "invalid type: ") + what + ", expected " +
         std::string(expected);
}

// Parses one window; "" when it is valid JSON.
std::string check_window(WindowParser& parser, char open, std::string_view content, char close) {
  dom::element root;
  if (auto e = parser.load(open, content, close).get(root)) return syntax_reason(e);
  return {};
}

// The single value of `raw` (which must hold exactly one), parsed as the only element of an array.
simdjson::simdjson_result<dom::element> load_single(WindowParser& parser, std::string_view raw,
                                                    std::string& reason) {
  dom::array wrapper;
  if (auto e = parser.load('[', raw, ']').get_array().get(wrapper)) {
    reason = syntax_reason(e);
    return e;
  }
  if (wrapper.size() != 1) {
    reason = std::string(wrapper.size() == 0 ? kExpectedValue : kTrailingCharacters);
    return simdjson::TAPE_ERROR;
  }
  return wrapper.at(0);
}

// The raw value without the white space around it.
std::string_view trim_ws(std::string_view raw) {
  const std::size_t b = skip_ws(raw, 0);
  std::size_t e = raw.size();
  while (e > b && is_ws(raw[e - 1])) --e;
  return raw.substr(b, e - b);
}

Expected<std::monostate> validate_with(WindowParser& parser, std::string_view raw, std::size_t window) {
  using Result = Expected<std::monostate>;
  const std::string_view v = trim_ws(raw);
  if (v.empty()) return Result::failure(std::string(kExpectedValue));
  if (v.front() == '[' || v.front() == '{') {
    const char open = v.front();
    const char close = open == '[' ? ']' : '}';
    auto end = for_each_window(v, 0, window, [&](std::string_view content) {
      return check_window(parser, open, content, close);
    });
    if (!end) return Result::failure(end.error());
    if (end.value() != v.size()) return Result::failure(std::string(kTrailingCharacters));
    return std::monostate{};
  }
  std::string reason;
  dom::element single;
  if (load_single(parser, v, reason).get(single)) return Result::failure(std::move(reason));
  return std::monostate{};
}

Expected<std::string> decode_string_with(WindowParser& parser, std::string_view raw) {
  using Result = Expected<std::string>;
  std::string reason;
  dom::element v;
  if (load_single(parser, raw, reason).get(v)) return Result::failure(std::move(reason));
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) return Result::failure(describe_unexpected(v, "a string", false));
  return std::string(s);
}

}  // namespace

Expected<std::monostate> validate_json(std::string_view raw, std::size_t window) {
  WindowParser parser;
  return validate_with(parser, raw, window);
}

namespace detail {

// One pass over the plain form a page sends: '[', integers 0 to 255 without sign, fraction, exponent or
// leading zero, commas, ']', JSON white space between tokens. Any other byte or shape gives nothing, and
// the windowed decoder then reads the text with its own checks and reasons.
std::optional<std::vector<std::uint8_t>> decode_u8_array_plain(std::string_view raw) {
  const char* p = raw.data();
  const char* const end = p + raw.size();
  // The byte at `q`, or 0 past the end (0 is neither a digit, white space nor punctuation).
  auto at = [end](const char* q) -> unsigned { return q < end ? static_cast<unsigned char>(*q) : 0u; };
  auto skip = [&](const char* q) {
    while (q < end && is_ws(*q)) ++q;
    return q;
  };
  auto digit = [](unsigned c) { return c - '0' < 10u; };

  p = skip(p);
  if (at(p) != '[') return std::nullopt;
  p = skip(p + 1);
  std::vector<std::uint8_t> out;
  if (at(p) == ']') {
    if (skip(p + 1) != end) return std::nullopt;
    return out;
  }
  // Every element takes at least two characters; pages beyond the real count are never touched.
  out.reserve(static_cast<std::size_t>(end - p) / 2 + 1);
  // Values go through a small buffer, so the vector is filled by whole copies and never zero-filled.
  std::array<std::uint8_t, 4096> buf;
  std::size_t n = 0;
  while (true) {
    const unsigned c0 = at(p) - '0';
    if (c0 >= 10u) return std::nullopt;  // sign, blank element, trailing comma, string, nesting, end
    unsigned v = c0;
    ++p;
    if (c0 != 0) {
      if (digit(at(p))) {
        v = v * 10 + (at(p) - '0');
        ++p;
        if (digit(at(p))) {
          v = v * 10 + (at(p) - '0');
          ++p;
        }
      }
      if (v > 255) return std::nullopt;
    }
    unsigned c = at(p);
    if (digit(c)) return std::nullopt;  // a leading zero, or four digits or more
    if (c != ',' && c != ']') {
      p = skip(p);  // white space after the number
      c = at(p);
      if (c != ',' && c != ']') return std::nullopt;  // fraction, exponent, other token, end
    }
    buf[n++] = static_cast<std::uint8_t>(v);
    if (n == buf.size()) {
      out.insert(out.end(), buf.begin(), buf.end());
      n = 0;
    }
    ++p;
    if (c == ']') break;
    if (p < end && is_ws(*p)) p = skip(p);
  }
  if (skip(p) != end) return std::nullopt;
  out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

Expected<std::vector<std::uint8_t>> decode_u8_array_general(std::string_view raw, std::size_t window) {
  using Result = Expected<std::vector<std::uint8_t>>;
  const std::string_view v = trim_ws(raw);
  WindowParser parser;
  if (v.empty() || v.front() != '[') {
    // Not an array: say what it is (or why it does not parse).
    std::string reason;
    dom::element single;
    if (load_single(parser, v, reason).get(single)) return Result::failure(std::move(reason));
    return Result::failure(describe_unexpected(single, "a sequence", false));
  }

  std::vector<std::uint8_t> out;
  // Every element takes at least two characters; pages beyond the real count are never touched.
  out.reserve(v.size() / 2 + 1);
  auto end = for_each_window(v, 0, window, [&](std::string_view content) -> std::string {
    dom::array a;
    if (auto e = parser.load('[', content, ']').get_array().get(a)) return syntax_reason(e);
    const std::size_t base = out.size();
    out.resize(base + a.size());
    std::uint8_t* dst = out.data() + base;
    for (dom::element x : a) {
      std::uint64_t n = 0;
      if (x.get_uint64().get(n) == simdjson::SUCCESS && n <= 255) {
        *dst++ = static_cast<std::uint8_t>(n);
        continue;
      }
      return describe_unexpected(x, "u8", true);
    }
    return {};
  });
  if (!end) return Result::failure(end.error());
  if (end.value() != v.size()) return Result::failure(std::string(kTrailingCharacters));
  return out;
}

}  // namespace detail

Expected<std::vector<std::uint8_t>> decode_u8_array(std::string_view raw, std::size_t window) {
  if (auto plain = detail::decode_u8_array_plain(raw)) return std::move(*plain);
  return detail::decode_u8_array_general(raw, window);
}

Expected<std::string> decode_string(std::string_view raw) {
  WindowParser parser;
  return decode_string_with(parser, raw);
}

Expected<JsonArgs> JsonArgs::parse(std::string_view text, std::span<const std::string_view> lazy_keys,
                                  std::size_t window) {
  using Result = Expected<JsonArgs>;
  auto fail = [](std::string_view reason) { return Result::failure(std::string(reason)); };
  JsonArgs args;
  args.window_ = window == 0 ? 1 : window;
  WindowParser parser;

  std::size_t i = skip_ws(text, 0);
  if (i == text.size()) return args;  // no arguments at all
  if (text[i] != '{') return fail(kNotAnObject);
  i = skip_ws(text, i + 1);
  if (i >= text.size()) return fail(kUnexpectedEnd);
  if (text[i] == '}') {
    ++i;
  } else {
    while (true) {
      if (i >= text.size()) return fail(kUnexpectedEnd);
      if (text[i] != '"') return fail(kExpectedName);
      auto key_end = skip_string(text, i);
      if (!key_end) return Result::failure(key_end.error());
      auto key = decode_string_with(parser, text.substr(i, key_end.value() - i));
      if (!key) return Result::failure(key.error());
      i = skip_ws(text, key_end.value());
      if (i >= text.size() || text[i] != ':') return fail(i >= text.size() ? kUnexpectedEnd : kExpectedColon);
      i = skip_ws(text, i + 1);
      auto value_end = skip_value(text, i);
      if (!value_end) return Result::failure(value_end.error());
      args.members_.emplace_back(std::move(key.value()), text.substr(i, value_end.value() - i));
      i = skip_ws(text, value_end.value());
      if (i >= text.size()) return fail(kUnexpectedEnd);
      if (text[i] == '}') {
        ++i;
        break;
      }
      if (text[i] != ',') return fail(kExpectedSeparator);
      i = skip_ws(text, i + 1);
    }
  }
  if (skip_ws(text, i) != text.size()) return fail(kTrailingCharacters);

  // Check every value that no decoder will read.
  std::vector<bool> skip(args.members_.size(), false);
  for (const std::string_view key : lazy_keys) {
    for (std::size_t m = args.members_.size(); m-- > 0;) {
      if (args.members_[m].first == key) {
        skip[m] = true;  // the last member of that name: its decoder checks it
        break;
      }
    }
  }
  for (std::size_t m = 0; m < args.members_.size(); ++m) {
    if (skip[m]) continue;
    if (auto ok = validate_with(parser, args.members_[m].second, args.window_); !ok) {
      return Result::failure(ok.error());
    }
  }
  return args;
}

std::optional<std::string_view> JsonArgs::find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return std::nullopt;
}

}  // namespace platform
