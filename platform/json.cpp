#include "platform/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "platform/utf8.h"

namespace platform {

namespace {

// Long texts are escaped in pieces of this many bytes at most.
constexpr std::size_t kPiece = std::size_t{64} << 10;

// The length of the longest prefix of `text`, at most `max` (>= 4) bytes, that splits no character nor
// maximal ill-formed subsequence: the cut moves back over at most three continuation bytes. After four
// of them, the next byte starts a sequence of its own (no sequence has more than three).
std::size_t whole_characters(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  std::size_t n = max;
  for (int k = 0; k < 3 && continuation(n); ++k) --n;
  return continuation(n) ? max : n;
}

// What JSON escapes, and how: the ASCII bytes that need an escape (quote, backslash, the bytes below
// 0x20) with their escapes; size 0 for the others. Every other byte of well-formed text is written as it
// stands, so this table also gives the length of a text as a JSON string.
struct Escape {
  std::uint8_t size = 0;
  char text[6] = {};
};
constexpr std::array<Escape, 0x80> kEscapes = [] {
  std::array<Escape, 0x80> e{};
  constexpr char kHex[] = "0123456789abcdef";
  for (unsigned c = 0; c < 0x20; ++c) e[c] = {6, {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]}};
  for (const auto& [c, letter] : {std::pair{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}}) {
    e[static_cast<unsigned char>(c)] = {2, {'\\', letter}};
  }
  return e;
}();

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    append_json_string(out, utf8_lossy(text));
    return;
  }
  // Room for a long text at once, with some to spare for escapes and what follows the value, so that
  // it is not copied again and again as the text grows. Short ones take the string's own growth.
  if (text.size() >= kPiece) {
    const std::size_t room = text.size() + text.size() / 16 + 64;
    if (out.capacity() - out.size() < room) out.reserve(out.size() + room);
  }
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    out.append(kEscapes[c].text, kEscapes[c].size);
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

JsonCut json_string_cut(std::string_view text, std::size_t room) {
  JsonCut cut;
  if (is_valid_utf8(text)) {
    // Byte by byte: an escaped byte takes its escape, every other byte one byte.
    for (; cut.text_bytes < text.size(); ++cut.text_bytes) {
      const auto c = static_cast<unsigned char>(text[cut.text_bytes]);
      const std::size_t json = needs_escape(c) ? kEscapes[c].size : 1;
      if (json > room - cut.json_bytes) break;
      cut.json_bytes += json;
    }
    // Back to the start of the character the cut falls in (its bytes took one byte each).
    while (cut.text_bytes < text.size() && (static_cast<unsigned char>(text[cut.text_bytes]) & 0xC0) == 0x80) {
      --cut.text_bytes;
      --cut.json_bytes;
    }
    return cut;
  }
  // Ill-formed text: measured as append_json_string writes it, piece by piece, then character by
  // character (an ill-formed subsequence, one U+FFFD, counts as one character).
  std::string piece;
  // Adds `part` to the cut; false, taking nothing, when its JSON does not fit.
  const auto take = [&](std::string_view part) {
    piece.clear();
    append_json_string(piece, part);
    const std::size_t json = piece.size() - 2;
    if (json > room - cut.json_bytes) return false;
    cut.text_bytes += part.size();
    cut.json_bytes += json;
    return true;
  };
  while (cut.text_bytes < text.size()) {
    const std::string_view rest = text.substr(cut.text_bytes);
    const std::string_view part = rest.substr(0, whole_characters(rest, kPiece));
    if (take(part)) continue;
    for (std::size_t i = 0; i < part.size();) {  // the piece that passes: character by character
      const std::size_t length = utf8_step(part, i).length;
      if (!take(part.substr(i, length))) return cut;
      i += length;
    }
  }
  return cut;
}

std::string json_string(std::string_view text) {
  std::string out;
  // A long text gets its exact room at once: escapes can make it six times longer, and growing step by
  // step would hold the old room beside the new one at each step.
  out.reserve((text.size() >= kPiece ? json_string_cut(text, SIZE_MAX).json_bytes : text.size()) + 2);
  append_json_string(out, text);
  return out;
}

void append_json_number(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) end = buf;
  // A whole number of more than 17 digits (at or above 1e17) is written with an exponent: the same
  // shortest digits, and no integer literal beyond what 64-bit readers take.
  const std::string_view digits(buf + (buf[0] == '-' ? 1 : 0), end);
  if (digits.size() > 17 && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    const auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    end = sci.ec == std::errc() ? sci.ptr : buf;
  }
  out.append(buf, end);
}

void JsonWriter::key(std::string_view name) {
  value_start();
  append_json_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
}

void JsonWriter::encoded_key(std::string_view name_and_colon) {
  value_start();
  out_ += name_and_colon;
  need_comma_ = false;
}

std::string JsonWriter::encode_key(std::string_view name) {
  std::string s = json_string(name);
  s.push_back(':');
  return s;
}

void JsonWriter::string(std::string_view text) {
  value_start();
  append_json_string(out_, text);
}

bool JsonWriter::string_within(std::string_view text, std::size_t limit) {
  if (out_.size() > limit || text.size() + 2 > limit - out_.size()) return false;  // cannot fit
  if (text.size() <= kPiece) {
    string(text);
    return out_.size() <= limit;
  }
  value_start();
  out_.push_back('"');
  std::string piece;
  while (!text.empty() && out_.size() <= limit) {
    const std::size_t n = whole_characters(text, kPiece);
    piece.clear();
    append_json_string(piece, text.substr(0, n));
    out_.append(piece, 1, piece.size() - 2);  // without its quotes
    text.remove_prefix(n);
  }
  out_.push_back('"');
  return out_.size() <= limit;
}

void JsonWriter::number(double d) {
  value_start();
  append_json_number(out_, d);
}

void JsonWriter::integer(std::int64_t n) {
  value_start();
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, ec == std::errc() ? end : buf);
}

void JsonWriter::unsigned_integer(std::uint64_t n) {
  value_start();
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, ec == std::errc() ? end : buf);
}

void JsonWriter::boolean(bool b) {
  value_start();
  out_ += b ? "true" : "false";
}

void JsonWriter::null() {
  value_start();
  out_ += "null";
}

void JsonWriter::raw(std::string_view json) {
  value_start();
  out_ += json;
}

}  // namespace platform
