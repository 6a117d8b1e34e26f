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
  // Trailing white space, from the end, so that a long text is not read through: the last character
  // starts at the nearest byte that is not a continuation byte, as it does when the text is read forward
  // (a lead byte always starts a step there).
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const platform::Utf8Step step = platform::utf8_step(text, start);
    if (!step.valid || start + step.length != end || !is_white_space(step.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vandrel
