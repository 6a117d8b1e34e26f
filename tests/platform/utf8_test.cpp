#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json.h"

namespace platform {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(Utf8, ValidityFollowsTheWellFormedTable) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"G\xC3\xBCvercin \xC3\xA7\xC4\xB1k\xC4\xB1\xC5\x9F", true},  // Turkish letters
      {"\xE2\x82\xAC \xF0\x9F\x90\xA6", true},                      // euro sign, a bird
      {"\xF4\x8F\xBF\xBF", true},                                   // U+10FFFF
      {"\xED\x9F\xBF", true},                                       // U+D7FF
      {"\xC0\x80", false},                                          // overlong NUL
      {"\xE0\x80\xAF", false},                                      // overlong slash
      {"\xED\xA0\x80", false},                                      // lone high surrogate (CESU-8)
      {"\xED\xBF\xBF", false},                                      // lone low surrogate
      {"\xF4\x90\x80\x80", false},                                  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},                                              // stray continuation byte
      {"abc\xE2\x82", false},                                       // truncated at the end
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyReplacesEachMaximalIllFormedSubsequence) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"D:\\Apps", "D:\\Apps"},
      {"\xC3\xA7", "\xC3\xA7"},
      // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
       "a" + kFFFD + kFFFD + kFFFD + "b" + kFFFD + "c" + kFFFD + kFFFD + "d"},
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},  // a surrogate is three separate errors
      {"\xC0\xAF", kFFFD + kFFFD},
      {"x\xE2\x82", "x" + kFFFD},  // one replacement for a truncated sequence
      {"/home/g\xFCvercin", "/home/g" + kFFFD + "vercin"},  // Latin-1 byte in a folder name
      {"a\xFF" "b", "a" + kFFFD + "b"},                       // never a UTF-8 byte
      {"\xE2\x82" "A", kFFFD + "A"},                         // cut short, then ASCII
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"\xF0\x9F\x90\xA6", "\xF0\x9F\x90\xA6"},          // a bird, four bytes
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(Utf8, EveryJsonStringAndErrorTextIsWellFormed) {
  EXPECT_EQ(json_string("no such table: x\xFF"), "\"no such table: x" + kFFFD + "\"");
  EXPECT_EQ(json_string("a\xE2\x82\"\xC0"), "\"a" + kFFFD + "\\\"" + kFFFD + "\"");
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  w.string("g\xFCvercin");
  w.end_array();
  EXPECT_EQ(out, "[\"g" + kFFFD + "vercin\"]");
}

}  // namespace
}  // namespace platform
