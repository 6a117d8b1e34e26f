/*
 * Parses strict MAJOR.MINOR.PATCH text into a SemVer, reading the three numbers in turn with
 * std::from_chars.
 */
#include "platform/context.h"

#include <charconv>

namespace platform {

std::optional<SemVer> parse_semver(std::string_view text) {
  std::uint64_t parts[3] = {};
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    // A zero followed by another digit fails ("01"), while a lone "0" passes.
    if (*p == '0' && end - p > 1 && p[1] >= '0' && p[1] <= '9') return std::nullopt;  // leading zero
    const auto [next, ec] = std::from_chars(p, end, parts[i]);
    // A number too large for uint64 fails here as out of range.
    if (ec != std::errc()) return std::nullopt;
    p = next;
  }
  // Trailing text fails, so "1.2.3x" gives nothing while "1.2.3" gives {1, 2, 3}.
  if (p != end) return std::nullopt;
  return SemVer{parts[0], parts[1], parts[2]};
}

}  // namespace platform
