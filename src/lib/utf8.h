// UTF-8 text checks shared by the shell: validation and lossy decoding (the platform's), and Unicode
// white-space trimming.
#pragma once

#include <string_view>

#include "platform/utf8.h"

namespace vandrel {

using platform::is_valid_utf8;
using platform::utf8_lossy;

// `text` (well-formed UTF-8) without the leading and trailing characters that have the Unicode
// White_Space property. Ill-formed input is trimmed only up to the first ill-formed byte.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

}  // namespace vandrel
