#include "src/lib/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vandrel {
namespace {

TEST(Utf8, TrimRemovesOnlyWhiteSpaceCharacters) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  D:\\Data  ", "D:\\Data"},
      {"\xC2\xA0/srv/v\xC2\xA0", "/srv/v"},                       // NO-BREAK SPACE
      {"\xE3\x80\x80root\xE2\x80\xA8", "root"},                   // IDEOGRAPHIC SPACE, LINE SEPARATOR
      {"\xC2\x85\xE1\x9A\x80x\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F", "x"},  // U+0085 U+1680 U+200A U+202F U+205F
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"}, // ZERO WIDTH SPACE is not white space
      {"a b\tc", "a b\tc"},                                       // inner white space stays
      {" x\xA0 ", "x\xA0"},                                       // a lone continuation byte is no space
      {"\xE2\x80 ", "\xE2\x80"},                                   // nor a cut character
      {"x\x80\x80\x80\xC2\xA0", "x\x80\x80\x80"},                 // continuation bytes before a space
      {"\xFF\xC2\xA0", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace vandrel
