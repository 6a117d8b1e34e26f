#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/utf8.h"

namespace platform {

namespace {

// What a byte below 0x20 is written as inside a JSON string.
constexpr std::string_view kControlEscapes[0x20] = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
};

// Walks `text` as it is written inside a JSON string, quotes left out, handing `emit` each run of bytes
// written unchanged, each escape and each U+FFFD that stands for a maximal ill-formed subsequence, with the
// count of bytes of `text` it stands for. The one rule for the text, its size and where it may be cut.
template <class Emit>
void walk_json_string(std::string_view text, Emit&& emit) {
  const bool valid = is_valid_utf8(text);
  std::size_t run = 0;  // start of the pending run of bytes written unchanged
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && (c < 0x80 || valid)) {
      ++i;
      continue;
    }
    std::size_t length = 1;
    std::string_view piece;
    if (c >= 0x80) {
      const Utf8Step step = utf8_step(text, i);
      if (step.valid) {
        i += step.length;
        continue;
      }
      length = step.length;
      piece = kReplacementCharacter;
    } else if (c < 0x20) {
      piece = kControlEscapes[c];
    } else {
      piece = c == '"' ? "\\\"" : "\\\\";
    }
    emit(text.substr(run, i - run), i - run);
    emit(piece, length);
    i += length;
    run = i;
  }
  emit(text.substr(run), text.size() - run);
}

// Long texts are escaped in pieces of this many bytes at most.
constexpr std::size_t kPiece = std::size_t{64} << 10;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the longest prefix of `text`, at most `max` (>= 4) bytes, that splits no character nor
// maximal ill-formed subsequence: the cut moves back over at most three continuation bytes. After four
// of them, the next byte starts a sequence of its own (no sequence has more than three).
std::size_t whole_characters(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  const auto at = [&](std::size_t i) { return continuation(static_cast<unsigned char>(text[i])); };
  std::size_t n = max;
  for (int k = 0; k < 3 && at(n); ++k) --n;
  return at(n) ? max : n;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // Room for a long text at once, with some to spare for escapes and what follows the value, so that
  // it is not copied again and again as the text grows. Short ones take the string's own growth.
  if (text.size() >= kPiece) {
    const std::size_t room = text.size() + text.size() / 16 + 64;
    if (out.capacity() - out.size() < room) out.reserve(out.size() + room);
  }
  out.push_back('"');
  walk_json_string(text, [&out](std::string_view s, std::size_t) { out.append(s); });
  out.push_back('"');
}

std::size_t json_string_size(std::string_view text) {
  std::size_t size = 2;
  walk_json_string(text, [&size](std::string_view s, std::size_t) { size += s.size(); });
  return size;
}

JsonCut json_string_cut(std::string_view text, std::size_t room) {
  JsonCut cut;
  bool full = false;
  walk_json_string(text, [&](std::string_view s, std::size_t source) {
    if (full) return;
    if (s.size() <= room - cut.json_bytes) {
      cut.json_bytes += s.size();
      cut.text_bytes += source;
      return;
    }
    full = true;
    // An escape or a U+FFFD is taken whole or not at all; a run written unchanged (whole characters
    // only) is cut back to the start of the character the room ends in.
    if (s.data() != text.data() + cut.text_bytes || s.size() != source) return;
    std::size_t n = room - cut.json_bytes;
    while (n > 0 && continuation(static_cast<unsigned char>(s[n]))) --n;
    cut.json_bytes += n;
    cut.text_bytes += n;
  });
  return cut;
}

std::string json_string(std::string_view text) {
  std::string out;
  // A long text gets its exact room at once: escapes can make it six times longer, and growing step by
  // step would hold the old room beside the new one at each step.
  out.reserve(text.size() >= kPiece ? json_string_size(text) : text.size() + 2);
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
