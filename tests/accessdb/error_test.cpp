/*
 * Checks that each JetError factory renders its fixed message template and that Result<T> holds
 * either a value or a JetError.
 */
#include "accessdb/error.h"

#include <gtest/gtest.h>

namespace accessdb {
namespace {

// Version bytes print as 0x with two uppercase hex digits, zero-padded: 7 gives 0x07, 10 gives
// 0x0A and 255 gives 0xFF.
TEST(JetErrorText, EveryKindHasItsTemplate) {
  const struct {
    JetError error;
    const char* text;
  } cases[] = {
      {JetError::io("No such file or directory"), "I/O error: No such file or directory"},
      {JetError::format(JetFormatError::unknown_version(7)), "format error: unknown Jet version byte: 0x07"},
      {JetError::format(JetFormatError::unknown_version(10)), "format error: unknown Jet version byte: 0x0A"},
      {JetError::format(JetFormatError::unknown_version(255)), "format error: unknown Jet version byte: 0xFF"},
      {JetError::format(JetFormatError::invalid_text()), "format error: invalid text encoding"},
      {JetError::file_too_small(21, 3), "file too small: expected at least 21 bytes, got 3"},
      {JetError::page_out_of_range(9, 3), "page 9 out of range (max page: 3)"},
      {JetError::invalid_row(4, 17, "invalid row offsets"), "invalid row 4 on page 17: invalid row offsets"},
      {JetError::invalid_usage_map("bad map"), "invalid usage map: bad map"},
      {JetError::invalid_table_definition("invalid UTF-16LE name"),
       "invalid table definition: invalid UTF-16LE name"},
      {JetError::password_protected(), "this database is password-protected"},
      {JetError::unsupported_encryption("x"), "unsupported encryption: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

// Result<int> is built directly from either an int or a JetError, and error().kind() names the
// factory that made the error.
TEST(ResultType, CarriesValueOrError) {
  Result<int> good = 5;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  Result<int> bad = JetError::password_protected();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), JetError::Kind::PasswordProtected);
}

}  // namespace
}  // namespace accessdb
