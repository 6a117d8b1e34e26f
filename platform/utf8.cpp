/*
 * Decodes and checks UTF-8 one character at a time, and copies byte text as UTF-8 with each
 * ill-formed sequence replaced by the replacement character. Input that simdjson finds fully valid
 * is copied in one append.
 */
#include "platform/utf8.h"

#include <simdjson.h>

#include <cstdint>

namespace platform {

Utf8Step utf8_step(std::string_view s, std::size_t pos) {
  const std::size_t remaining = s.size() - pos;
  const auto b0 = static_cast<std::uint8_t>(s[pos]);
  if (b0 < 0x80) return {true, b0, 1};

  std::size_t need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t cp = 0;
  // Lead bytes 0xC0, 0xC1 and any above 0xF4 fall to the else branch, giving a one-byte invalid
  // step.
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
    // A truncated or bad sequence reports length k, the bytes before the offending one, so the
    // caller resumes at that byte; e.g. E2 41 gives length 1, and 41 is read next.
    if (k >= remaining) return {false, 0, k};
    const auto b = static_cast<std::uint8_t>(s[pos + k]);
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return {false, 0, k};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {true, cp, need};
}

bool is_valid_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    out.append(bytes);
    return;
  }
  out.reserve(out.size() + bytes.size());
  std::size_t run = 0;  // start of the pending run of well-formed characters
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, pos);
    if (!step.valid) {
      out.append(bytes.substr(run, pos - run));
      out.append(kReplacementCharacter);
      // The ill-formed prefix becomes one replacement character, and the next run starts after it.
      run = pos + step.length;
    }
    pos += step.length;
  }
  out.append(bytes.substr(run));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  append_utf8_lossy(out, bytes);
  return out;
}

}  // namespace platform
