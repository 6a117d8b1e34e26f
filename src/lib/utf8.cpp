#include "src/lib/utf8.h"

#include <cstddef>
#include <cstdint>

namespace vandrel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One step through UTF-8 text: a code point and its length, or (valid == false) the length of the
// maximal ill-formed subsequence at that position (at least 1).
struct Step {
  bool valid = false;
  char32_t code_point = 0;
  std::size_t length = 1;
};

Step decode_at(std::string_view s, std::size_t pos) {
  const std::size_t remaining = s.size() - pos;
  const auto b0 = static_cast<std::uint8_t>(s[pos]);
  if (b0 < 0x80) return {true, b0, 1};

  std::size_t need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {false, 0, 1};
  }

  for (std::size_t k = 1; k < need; ++k) {
    if (k >= remaining) return {false, 0, k};
    const auto b = static_cast<std::uint8_t>(s[pos + k]);
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return {false, 0, k};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {true, cp, need};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step step = decode_at(bytes, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step step = decode_at(bytes, pos);
    if (step.valid) {
      out.append(bytes.substr(pos, step.length));
    } else {
      out.append(kReplacement);
    }
    pos += step.length;
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  // Leading white space.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Step step = decode_at(text, begin);
    if (!step.valid || !is_white_space(step.code_point)) break;
    begin += step.length;
  }
  // Trailing white space: walk forward, remembering where the last non-space character ended.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const Step step = decode_at(text, pos);
    pos += step.length;
    if (!step.valid || !is_white_space(step.code_point)) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vandrel
