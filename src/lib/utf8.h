// UTF-8 text checks shared by the shell: validation, lossy decoding and Unicode white-space trimming.
#pragma once

#include <string>
#include <string_view>

namespace vandrel {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: every maximal ill-formed subsequence becomes one U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// `text` (well-formed UTF-8) without the leading and trailing characters that have the Unicode
// White_Space property. Ill-formed input is trimmed only up to the first ill-formed byte.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

}  // namespace vandrel
