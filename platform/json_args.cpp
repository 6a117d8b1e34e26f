#include "platform/json_args.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>

#include "platform/json.h"
#include "platform/json_scan.h"
#include "platform/memory.h"
#include "platform/utf8.h"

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
constexpr std::string_view kAlreadyRead = "the value was already read";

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
    // The next quote (memchr: long strings go by fast); it closes the string unless an odd run of
    // backslashes escapes it.
    const void* found = std::memchr(t.data() + i, '"', t.size() - i);
    if (found == nullptr) break;
    const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(found) - t.data());
    std::size_t backslashes = 0;
    while (q - backslashes > i && t[q - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return q + 1;
    i = q + 1;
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
    // Commas matter only at depth 0 once the window is full; until then they count as plain bytes, so
    // that a run of numbers and commas goes by without a stop at each comma.
    const bool full = depth == 0 && i - start >= window;
    const std::size_t stop = (depth == 0 && !full && n - start > window) ? start + window : n;
    i += json_scan::plain_run(t.data() + i, t.data() + stop, full);
    if (i >= n) break;
    if (i == stop) continue;  // the window is full: the byte there is looked at with commas counted
    switch (t[i]) {
      case '"': {
        auto end = skip_string(t, i);
        if (!end) return end;
        i = end.value();
        break;
      }
      case '[':
      case '{':
        ++depth;
        ++i;
        break;
      case ']':
      case '}':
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
// Values longer than this are never handed to the parser whole: its index takes several bytes per byte.
constexpr std::size_t kWholeParseLimit = kDefaultJsonWindow;

std::string_view trim_ws(std::string_view raw);
Expected<std::monostate> validate_with(WindowParser& parser, std::string_view raw, std::size_t window);
std::optional<std::string_view> decode_string_plain(std::string_view v, std::string& storage);

simdjson::simdjson_result<dom::element> load_single(WindowParser& parser, std::string_view raw,
                                                    std::string& reason) {
  const std::string_view v = trim_ws(raw);
  std::string stand_in;
  if (v.size() > kWholeParseLimit) {
    // A long value is checked in bounded memory, and a short value of the same kind stands in for it.
    if (v.front() == '[' || v.front() == '{') {
      if (auto ok = validate_with(parser, v, kDefaultJsonWindow); !ok) {
        reason = ok.error();
        return simdjson::TAPE_ERROR;
      }
      stand_in = v.front() == '[' ? "[]" : "{}";
    } else if (v.front() == '"') {
      std::string storage;
      const auto text = decode_string_plain(v, storage);
      if (!text) {
        reason = syntax_reason(simdjson::STRING_ERROR);
        return simdjson::STRING_ERROR;
      }
      std::size_t cut = 0;
      while (cut < text->size() && cut < 64) cut += utf8_step(*text, cut).length;
      stand_in = json_string(std::string(text->substr(0, cut)) + "...");
    } else {
      reason = syntax_reason(simdjson::NUMBER_ERROR);
      return simdjson::NUMBER_ERROR;
    }
    raw = stand_in;
  }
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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hexadecimal digits at `p` (`end - p` >= 4 checked by the caller), or -1.
long hex4(const char* p) {
  long v = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = hex_digit(p[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Writes `cp` as UTF-8 into `out` (room for four bytes); the number of bytes.
std::size_t encode_code_point(char* out, unsigned long cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

bool is_plain_byte(char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; }

// The plain form of a string (`v` without surrounding blanks): a quote, runs of bytes and valid escapes,
// a closing quote at the very end, well-formed UTF-8 and no byte below 0x20. Walks the inside of such a
// string in order, handing `put(data, size)` each run of bytes as written and each escape decoded; false
// at the first thing the form does not allow (the parser then gives the reason). UTF-8 is not checked
// here but once, by `check_plain_string`.
template <class Put>
bool walk_plain_string(std::string_view v, Put&& put) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return false;
  const char* p = v.data() + 1;
  const char* const end = v.data() + v.size() - 1;  // the closing quote
  while (p < end) {
    const char* run = p;
    while (p < end && is_plain_byte(*p)) ++p;
    if (p > run) put(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (*p != '\\' || end - p < 2) return false;  // a quote or control byte inside, or a cut escape
    const char e = p[1];
    p += 2;
    char decoded[4];
    std::size_t n = 1;
    switch (e) {
      case '"': decoded[0] = '"'; break;
      case '\\': decoded[0] = '\\'; break;
      case '/': decoded[0] = '/'; break;
      case 'b': decoded[0] = '\b'; break;
      case 'f': decoded[0] = '\f'; break;
      case 'n': decoded[0] = '\n'; break;
      case 'r': decoded[0] = '\r'; break;
      case 't': decoded[0] = '\t'; break;
      case 'u': {
        if (end - p < 4) return false;
        long cp = hex4(p);
        p += 4;
        if (cp < 0) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
          const long low = hex4(p + 2);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          p += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return false;
        }
        n = encode_code_point(decoded, static_cast<unsigned long>(cp));
        break;
      }
      default: return false;
    }
    put(static_cast<const char*>(decoded), n);
  }
  return true;
}

// Whether `v` is a string in the plain form, and then whether its inside is its text as it stands (no
// escapes). Nothing is stored. UTF-8 is checked on the text as written: escapes are ASCII and decode to
// whole characters, so the decoded text is well-formed exactly when the written text is.
std::optional<bool> check_plain_string(std::string_view v) {
  bool as_written = true;
  const bool ok = walk_plain_string(v, [&](const char* data, std::size_t n) {
    as_written = as_written && data == v.data() + 1 && n == v.size() - 2;
  });
  if (!ok || !simdjson::validate_utf8(v.data() + 1, v.size() - 2)) return std::nullopt;
  return as_written;
}

// A string in the plain form, decoded. `storage` receives the text only when it has escapes; the result
// views either `v` or `storage`. Checked before anything is stored, so that text refused late costs no copy.
std::optional<std::string_view> decode_string_plain(std::string_view v, std::string& storage) {
  const auto as_written = check_plain_string(v);
  if (!as_written) return std::nullopt;
  if (*as_written) return v.substr(1, v.size() - 2);
  storage.clear();
  storage.reserve(v.size() - 2);
  walk_plain_string(v, [&storage](const char* data, std::size_t n) { storage.append(data, n); });
  return std::string_view(storage);
}

// The same, decoded over its own bytes when it has escapes (the decoded text is never longer than the
// written one, and each piece is written no further on than where it was read), so that a long value is
// not copied, and followed by a NUL byte (at the latest over the closing quote). `writable` is where `v`
// lies in the caller's writable text (the same bytes); the result views the start of its inside.
std::optional<std::string_view> decode_string_plain_in_place(std::string_view v, char* writable) {
  const auto as_written = check_plain_string(v);
  if (!as_written) return std::nullopt;
  char* const begin = writable + 1;
  char* out = begin + (v.size() - 2);
  if (!*as_written) {
    out = begin;
    walk_plain_string(v, [&out](const char* data, std::size_t n) {
      if (out != data) std::memmove(out, data, n);
      out += n;
    });
  }
  *out = '\0';
  return std::string_view(begin, static_cast<std::size_t>(out - begin));
}

// A checked JSON value without the blanks between its tokens.
std::string compact_json(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  bool in_string = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < v.size()) {
        out.push_back(v[++i]);
      } else if (c == '"') {
        in_string = false;
      }
    } else if (!is_ws(c)) {
      out.push_back(c);
      in_string = c == '"';
    }
  }
  return out;
}

// A long string that the one-pass reader refuses: the parser's reason, without reading the text again.
bool long_bad_string(std::string_view v) { return v.size() > kWholeParseLimit && v.front() == '"'; }

// The string `raw` as a view of `raw` or of `storage`. With `writable` (where `raw` lies in the caller's
// writable text), a string with escapes in the plain form is decoded over `raw` itself.
Expected<std::string_view> decode_string_view(WindowParser& parser, std::string_view raw, std::string& storage,
                                              char* writable = nullptr) {
  using Result = Expected<std::string_view>;
  const std::string_view trimmed = trim_ws(raw);
  if (auto plain = writable != nullptr ? decode_string_plain_in_place(trimmed, writable + (trimmed.data() - raw.data()))
                                       : decode_string_plain(trimmed, storage)) {
    return *plain;
  }
  storage = std::string();
  if (long_bad_string(trimmed)) return Result::failure(syntax_reason(simdjson::STRING_ERROR));
  std::string reason;
  dom::element v;
  if (load_single(parser, raw, reason).get(v)) return Result::failure(std::move(reason));
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) return Result::failure(describe_unexpected(v, "a string", false));
  storage.assign(s);
  return std::string_view(storage);
}

Expected<std::string> decode_string_with(WindowParser& parser, std::string_view raw) {
  std::string storage;
  auto text = decode_string_view(parser, raw, storage);
  if (!text) return Expected<std::string>::failure(text.error());
  return text.value().data() == storage.data() ? std::move(storage) : std::string(text.value());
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
  advise_huge_pages(out.data(), out.capacity());
  // Values go through a small buffer, so the vector is filled by whole copies and never zero-filled.
  std::array<std::uint8_t, 4096> buf;
  std::size_t n = 0;
  while (true) {
    if (buf.size() - n < 64) {  // room for a vector block's values, or one more
      out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      n = 0;
    }
    // Runs of elements without blanks, many at a time where the vector code runs.
    std::size_t taken = 0;
    p = json_scan::u8_elements(p, end, buf.data() + n, buf.size() - n, taken);
    n += taken;
    if (taken != 0 && p < end && is_ws(*p)) p = skip(p);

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

Expected<JsonArgs> JsonArgs::parse_call(std::string_view command, std::string_view text,
                                       std::span<const std::string_view> lazy_keys, std::size_t window) {
  auto args = parse(text, lazy_keys, window);
  if (!args) {
    return Expected<JsonArgs>::failure("invalid args for command `" + std::string(command) + "`: " + args.error());
  }
  args.value().command_ = std::string(command);
  return args;
}

Expected<JsonArgs> JsonArgs::parse_call_in_place(std::string_view command, std::string& text,
                                                std::span<const std::string_view> lazy_keys, std::size_t window) {
  auto args = parse_call(command, text, lazy_keys, window);
  if (args) {
    args.value().writable_ = text.data();
    for (const std::string_view key : lazy_keys) args.value().in_place_.emplace_back(key, false);
  }
  return args;
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return s;
}

std::optional<std::string_view> JsonArgs::present(std::string_view key) const {
  const auto raw = find(key);
  if (!raw || trim_ws(*raw) == "null") return std::nullopt;
  return raw;
}

namespace {
std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}
}  // namespace

Expected<std::vector<std::uint8_t>> JsonArgs::bytes(std::string_view key) const {
  using Result = Expected<std::vector<std::uint8_t>>;
  const auto raw = find(key);
  if (!raw) return Result::failure(invalid(key, missing_key(command_, key)));
  auto bytes = decode_u8_array(*raw, window_);
  if (!bytes) return Result::failure(invalid(key, bytes.error()));
  return bytes;
}

Expected<std::string> JsonArgs::string(std::string_view key) const {
  using Result = Expected<std::string>;
  const auto raw = find(key);
  if (!raw) return Result::failure(invalid(key, missing_key(command_, key)));
  auto text = decode_string(*raw);
  if (!text) return Result::failure(invalid(key, text.error()));
  return text;
}

Expected<std::string_view> JsonArgs::text(std::string_view key, std::string& storage) const {
  const auto raw = find(key);
  if (!raw) return Expected<std::string_view>::failure(invalid(key, missing_key(command_, key)));
  if (auto r = taken(key); !r.empty()) return Expected<std::string_view>::failure(std::move(r));
  return decode_text(key, *raw, storage, nullptr);
}

Expected<std::string_view> JsonArgs::take_text(std::string_view key, std::string& storage) {
  const auto raw = find(key);
  if (!raw) return Expected<std::string_view>::failure(invalid(key, missing_key(command_, key)));
  auto writable = take(key, *raw);
  if (!writable) return Expected<std::string_view>::failure(writable.error());
  return decode_text(key, *raw, storage, writable.value());
}

Expected<std::string_view> JsonArgs::decode_text(std::string_view key, std::string_view raw, std::string& storage,
                                                 char* writable) const {
  WindowParser parser;
  auto text = decode_string_view(parser, raw, storage, writable);
  if (!text) return Expected<std::string_view>::failure(invalid(key, text.error()));
  return text;
}

std::string JsonArgs::taken(std::string_view key) const {
  for (const auto& [name, read] : in_place_) {
    if (name == key && read) return invalid(key, kAlreadyRead);
  }
  return {};
}

Expected<char*> JsonArgs::take(std::string_view key, std::string_view raw) {
  for (auto& [name, read] : in_place_) {
    if (name != key) continue;
    if (read) return Expected<char*>::failure(invalid(key, kAlreadyRead));
    read = true;
    return writable_ + (raw.data() - writable_);  // the same bytes, reached through the writable text
  }
  return static_cast<char*>(nullptr);
}

Expected<std::optional<std::string>> JsonArgs::optional_string(std::string_view key) const {
  using Result = Expected<std::optional<std::string>>;
  const auto raw = present(key);
  if (!raw) return std::optional<std::string>();
  auto text = decode_string(*raw);
  if (!text) return Result::failure(invalid(key, text.error()));
  return std::optional(std::move(text.value()));
}

Expected<std::optional<bool>> JsonArgs::optional_bool(std::string_view key) const {
  using Result = Expected<std::optional<bool>>;
  const auto raw = present(key);
  if (!raw) return std::optional<bool>();
  WindowParser parser;
  std::string reason;
  dom::element v;
  if (load_single(parser, *raw, reason).get(v)) return Result::failure(invalid(key, reason));
  bool b = false;
  if (v.get_bool().get(b) != simdjson::SUCCESS) return Result::failure(invalid(key, describe_unexpected(v, "a boolean", false)));
  return std::optional(b);
}

Expected<std::optional<std::int64_t>> JsonArgs::optional_integer(std::string_view key) const {
  using Result = Expected<std::optional<std::int64_t>>;
  const auto raw = present(key);
  if (!raw) return std::optional<std::int64_t>();
  WindowParser parser;
  std::string reason;
  dom::element v;
  if (load_single(parser, *raw, reason).get(v)) return Result::failure(invalid(key, reason));
  std::int64_t n = 0;
  if (v.get_int64().get(n) != simdjson::SUCCESS) return Result::failure(invalid(key, describe_unexpected(v, "i64", true)));
  return std::optional(n);
}

Expected<std::optional<JsonArgs>> JsonArgs::optional_object(std::string_view key) const {
  using Result = Expected<std::optional<JsonArgs>>;
  const auto raw = present(key);
  if (!raw) return std::optional<JsonArgs>();
  const std::string_view v = trim_ws(*raw);
  if (v.front() != '{') {
    WindowParser parser;
    std::string reason;
    dom::element single;
    if (load_single(parser, v, reason).get(single)) return Result::failure(invalid(key, reason));
    return Result::failure(invalid(key, describe_unexpected(single, "a map", false)));
  }
  auto nested = parse(v, {}, window_);
  if (!nested) return Result::failure(invalid(key, nested.error()));
  nested.value().command_ = command_;
  return std::optional(std::move(nested.value()));
}

Expected<std::size_t> JsonArgs::for_each_element(std::string_view key,
                                                 const std::function<std::string(JsonElement&)>& each) const {
  const auto raw = present(key);
  if (!raw) return std::size_t{0};
  if (auto r = taken(key); !r.empty()) return Expected<std::size_t>::failure(std::move(r));
  return walk_elements(key, *raw, each, nullptr);
}

Expected<std::size_t> JsonArgs::take_elements(std::string_view key,
                                              const std::function<std::string(JsonElement&)>& each) {
  const auto raw = present(key);
  if (!raw) return std::size_t{0};
  // A list decoded over its own text is read once: after that its text is not JSON.
  auto writable = take(key, *raw);
  if (!writable) return Expected<std::size_t>::failure(writable.error());
  return walk_elements(key, *raw, each, writable.value());
}

Expected<std::size_t> JsonArgs::walk_elements(std::string_view key, std::string_view raw,
                                              const std::function<std::string(JsonElement&)>& each,
                                              char* writable) const {
  using Result = Expected<std::size_t>;
  const std::string_view list = trim_ws(raw);
  WindowParser parser;
  if (list.front() != '[') {
    std::string reason;
    dom::element single;
    if (load_single(parser, list, reason).get(single)) return Result::failure(invalid(key, reason));
    return Result::failure(invalid(key, describe_unexpected(single, "a sequence", false)));
  }
  std::size_t count = 0;
  std::string failure;  // the whole text of a failure inside the walk
  JsonElement e;
  // A window of one byte cuts at every comma of the list: each window is one element.
  auto end = for_each_window(list, 0, 1, [&](std::string_view content) -> std::string {
    const std::string_view item = trim_ws(content);
    if (item.empty()) {
      if (count == 0) return {};  // the empty list
      failure = invalid(key, kExpectedValue);
      return failure;
    }
    e.text = {};
    if (item.front() == '"') {
      char* const item_writable = writable != nullptr ? writable + (item.data() - raw.data()) : nullptr;
      auto text = decode_string_view(parser, item, e.storage, item_writable);
      if (!text) return failure = invalid(key, text.error());
      e.kind = JsonElement::Kind::kString;
      e.text = text.value();
    } else if (item.front() == '[' || item.front() == '{') {
      if (auto ok = validate_with(parser, item, window_); !ok) return failure = invalid(key, ok.error());
      e.kind = JsonElement::Kind::kJson;
      e.text = item;
      if (std::any_of(item.begin(), item.end(), is_ws)) {
        e.storage = compact_json(item);
        e.text = e.storage;
      }
    } else {
      std::string reason;
      dom::element v;
      if (load_single(parser, item, reason).get(v)) return failure = invalid(key, reason);
      switch (v.type()) {
        case dom::element_type::NULL_VALUE: e.kind = JsonElement::Kind::kNull; break;
        case dom::element_type::BOOL:
          e.kind = JsonElement::Kind::kBool;
          e.boolean = v.get_bool().value_unsafe();
          break;
        case dom::element_type::INT64:
          e.kind = JsonElement::Kind::kInteger;
          e.integer = v.get_int64().value_unsafe();
          break;
        case dom::element_type::UINT64:
          e.kind = JsonElement::Kind::kUnsigned;
          e.unsigned_integer = v.get_uint64().value_unsafe();
          break;
        case dom::element_type::DOUBLE:
          e.kind = JsonElement::Kind::kDouble;
          e.number = v.get_double().value_unsafe();
          break;
        default: return failure = invalid(key, kExpectedValue);
      }
    }
    ++count;
    if (std::string r = each(e); !r.empty()) return failure = std::move(r);
    return {};
  });
  if (!failure.empty()) return Result::failure(std::move(failure));
  if (!end) return Result::failure(invalid(key, end.error()));
  if (end.value() != list.size()) return Result::failure(invalid(key, kTrailingCharacters));
  return count;
}

}  // namespace platform
