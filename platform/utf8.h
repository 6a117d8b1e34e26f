// UTF-8 text: the well-formedness check and the one lossy repair that every reply, error text and request
// path goes through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// U+FFFD, which stands for each maximal ill-formed subsequence.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// One step through UTF-8 text at `pos` (< s.size()): a code point and its length, or (valid == false) the
// length of the maximal ill-formed subsequence at that position (at least 1).
struct Utf8Step {
  bool valid = false;
  char32_t code_point = 0;
  std::size_t length = 1;
};
[[nodiscard]] Utf8Step utf8_step(std::string_view s, std::size_t pos);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: every maximal ill-formed subsequence becomes one U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);
// The same, appended to `out`.
void append_utf8_lossy(std::string& out, std::string_view bytes);

}  // namespace platform
