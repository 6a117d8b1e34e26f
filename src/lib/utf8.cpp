#include "src/lib/utf8.h"

#include <cstddef>

namespace vandrel {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  // Leading white space.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const platform::Utf8Step step = platform::utf8_step(text, begin);
    if (!step.valid || !is_white_space(step.code_point)) break;
    begin += step.length;
  }
  // Trailing white space: walk forward, remembering where the last non-space character ended.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const platform::Utf8Step step = platform::utf8_step(text, pos);
    pos += step.length;
    if (!step.valid || !is_white_space(step.code_point)) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vandrel
