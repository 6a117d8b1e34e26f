// Glob patterns for window labels and file paths.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Matches a window or web-view label against a pattern: `*` any run of characters, `?` one character,
// `[abc]`, `[a-z]` and `[!...]` one character of (or not of) a set, `\` takes the next character
// literally. The whole label must match. Case-sensitive.
[[nodiscard]] bool match_label(std::string_view pattern, std::string_view label);

// Matches an absolute, normalised path ("/" separators, no "." or ".." parts) against a path pattern.
// The pattern is split into parts at "/"; a part "**" matches any number of whole parts (none included),
// other parts match one part with the rules of `match_label`. Wildcards never match a "/", and a part
// that begins with "." is matched only by a pattern part that begins with a literal ".": hidden files
// and folders are reached only when the pattern names them.
[[nodiscard]] bool match_path(std::string_view pattern, std::string_view path);

// `text` with every character that a pattern treats specially escaped, so that it matches only itself.
[[nodiscard]] std::string escape_glob(std::string_view text);

}  // namespace platform
