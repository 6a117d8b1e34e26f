/*
 * Reads a call's arguments as a JSON object with simdjson and writes pieces of reply text.
 * parse_args fills a parser the caller owns and yields its root object, whose elements stay valid
 * only while that parser is not reused; member then treats an absent and a null member alike.
 * append_text and append_double add values to a reply being built, and error_reply wraps a message
 * as a failing Reply.
 */
#include "platform/bridges/json_io.h"

#include <charconv>
#include <cmath>

#include "platform/json.h"

namespace platform::bridges {

std::string invalid_args(std::string_view operation, std::string_view key, std::string_view why) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(operation).append("`: ").append(why);
  return out;
}

std::optional<simdjson::dom::element> parse_args(simdjson::dom::parser& parser, std::string_view json,
                                                 std::string_view operation, std::string& error) {
  simdjson::dom::element root;
  // The third argument lets simdjson copy the text into a padded buffer when the view lacks the
  // padding it reads past the end.
  if (const auto err = parser.parse(json.data(), json.size(), true).get(root); err != simdjson::SUCCESS) {
    error = "invalid args for command `" + std::string(operation) + "`: " + simdjson::error_message(err);
    return std::nullopt;
  }
  if (!root.is_object()) {
    error = "invalid args for command `" + std::string(operation) + "`: expected an object";
    return std::nullopt;
  }
  return root;
}

std::optional<simdjson::dom::element> member(simdjson::dom::element object, std::string_view key) {
  simdjson::dom::element value;
  if (object[key].get(value) != simdjson::SUCCESS || value.is_null()) return std::nullopt;
  return value;
}

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  // The shortest form that reads back to the same double needs far fewer than 64 characters, so
  // the conversion cannot run out of room.
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_text(std::string& out, std::string_view text) {
  // Fast path: valid UTF-8 goes through unchanged.
  if (simdjson::validate_utf8(text.data(), text.size())) {
    append_json_string(out, text);
    return;
  }
  std::string clean;
  clean.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4, and
    // a continuation byte (0x80 to 0xBF) or 0xF8 and above gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A bad or cut-off sequence costs one U+FFFD and one byte, and decoding resumes at the next
    // byte: "\xC3(" becomes U+FFFD then "(".
    if (len == 0 || text.size() - i < len || !simdjson::validate_utf8(text.data() + i, len)) {
      clean += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    clean.append(text.substr(i, len));
    i += len;
  }
  append_json_string(out, clean);
}

Reply error_reply(std::string_view text) { return Reply{false, json_string(text)}; }

}  // namespace platform::bridges
