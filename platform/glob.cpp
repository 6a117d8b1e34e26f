#include "platform/glob.h"

#include <cstddef>
#include <vector>

namespace platform {

namespace {

// One character set `[...]` starting at pattern[p] == '['. Sets `end` past the closing bracket and returns
// whether `c` is in the set; a set without its closing bracket is taken as a literal '['.
bool match_set(std::string_view pattern, std::size_t p, char c, std::size_t& end, bool& literal) {
  std::size_t i = p + 1;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    char lo = pattern[i];
    if (lo == '\\' && i + 1 < pattern.size()) lo = pattern[++i];
    char hi = lo;
    if (pattern.size() - i > 2 && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = pattern[i + 2];
      if (hi == '\\' && pattern.size() - i > 3) hi = pattern[i + 3], ++i;
      i += 2;
    }
    const auto uc = static_cast<unsigned char>(c);
    if (static_cast<unsigned char>(lo) <= uc && uc <= static_cast<unsigned char>(hi)) found = true;
    ++i;
  }
  if (i >= pattern.size()) {
    literal = true;
    end = p + 1;
    return c == '[';
  }
  literal = false;
  end = i + 1;
  return found != negate;
}

// Matches one part (no "/" in either) with `*`, `?`, sets and escapes. Iterative with one backtrack
// point, so the time is bounded by the product of the two lengths.
bool match_part(std::string_view pattern, std::string_view text, bool literal_leading_dot) {
  if (literal_leading_dot && !text.empty() && text.front() == '.') {
    // Only a literal or escaped dot may match a leading dot.
    if (pattern.empty()) return false;
    if (pattern.front() == '.') {
      pattern.remove_prefix(1);
    } else if (pattern.size() >= 2 && pattern[0] == '\\' && pattern[1] == '.') {
      pattern.remove_prefix(2);
    } else {
      return false;
    }
    text.remove_prefix(1);
  }
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      if (pc == '?') {
        ++p, ++t;
        continue;
      }
      if (pc == '[') {
        std::size_t end = 0;
        bool literal = false;
        if (match_set(pattern, p, text[t], end, literal)) {
          p = end, ++t;
          continue;
        }
      } else {
        char want = pc;
        std::size_t step = 1;
        if (pc == '\\' && p + 1 < pattern.size()) want = pattern[p + 1], step = 2;
        if (want == text[t]) {
          p += step, ++t;
          continue;
        }
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

bool match_label(std::string_view pattern, std::string_view label) { return match_part(pattern, label, false); }

bool match_path(std::string_view pattern, std::string_view path) {
  const auto pat = split(pattern);
  const auto txt = split(path);
  // reach[j]: the first i pattern parts can match the first j path parts. Bounded by parts x parts.
  std::vector<char> reach(txt.size() + 1, 0), next(txt.size() + 1, 0);
  reach[0] = 1;
  for (const std::string_view part : pat) {
    std::fill(next.begin(), next.end(), 0);
    if (part == "**") {
      // Zero or more whole parts, none of them hidden.
      for (std::size_t j = 0; j <= txt.size(); ++j) {
        if (!reach[j]) continue;
        next[j] = 1;
        for (std::size_t k = j; k < txt.size() && !(txt[k].starts_with('.')); ++k) next[k + 1] = 1;
      }
    } else {
      for (std::size_t j = 0; j < txt.size(); ++j) {
        if (reach[j] && match_part(part, txt[j], true)) next[j + 1] = 1;
      }
    }
    reach.swap(next);
  }
  return reach[txt.size()] != 0;
}

std::string escape_glob(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace platform
