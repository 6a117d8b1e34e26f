/*
 * Builds the reader's error values and their display texts. Each JetError factory sets the kind
 * and a detail string, plus the numeric fields only its own template reads; text() then chooses
 * the template by kind. JetFormat errors carry their own text, which JetError::format copies into
 * the detail.
 */
#include "accessdb/error.h"

#include <cstdio>

namespace accessdb {

std::string JetFormatError::text() const {
  switch (kind) {
    case Kind::UnknownJetVersion: {
      // 40 bytes fit the fixed prefix and the two hex digits with room to spare; snprintf would
      // truncate rather than overrun.
      char buf[40];
      std::snprintf(buf, sizeof buf, "unknown Jet version byte: 0x%02X", static_cast<unsigned>(version_byte));
      return buf;
    }
    case Kind::InvalidTextEncoding:
      return "invalid text encoding";
  }
  // Reached only for a kind value outside the enum, which gets the invalid-text wording.
  return "invalid text encoding";
}

JetError JetError::io(std::string os_text) { return {Kind::Io, std::move(os_text)}; }

JetError JetError::format(JetFormatError e) {
  // The detail holds the format error's own text, so text() gives e.g. "format error: unknown Jet
  // version byte: 0x0A"; format_ keeps the struct for format_error().
  JetError err(Kind::Format, e.text());
  err.format_ = e;
  return err;
}

JetError JetError::file_too_small(std::uint64_t expected, std::uint64_t got) {
  // The detail stays empty; text() builds the message from the two sizes alone.
  JetError err(Kind::FileTooSmall, {});
  err.expected_size_ = expected;
  err.actual_size_ = got;
  return err;
}

JetError JetError::page_out_of_range(std::uint32_t page, std::uint64_t max_page) {
  JetError err(Kind::PageOutOfRange, {});
  err.page_ = page;
  err.max_page_ = max_page;
  return err;
}

JetError JetError::invalid_row(std::uint16_t row, std::uint32_t page, std::string_view reason) {
  JetError err(Kind::InvalidRow, std::string(reason));
  err.row_ = row;
  err.page_ = page;
  return err;
}

JetError JetError::invalid_usage_map(std::string reason) { return {Kind::InvalidUsageMap, std::move(reason)}; }

JetError JetError::invalid_table_definition(std::string reason) {
  return {Kind::InvalidTableDefinition, std::move(reason)};
}

JetError JetError::password_protected() { return {Kind::PasswordProtected, {}}; }

JetError JetError::unsupported_encryption(std::string reason) {
  return {Kind::UnsupportedEncryption, std::move(reason)};
}

std::string JetError::text() const {
  switch (kind_) {
    case Kind::Io:
      return "I/O error: " + detail_;
    case Kind::Format:
      return "format error: " + detail_;
    case Kind::FileTooSmall:
      return "file too small: expected at least " + std::to_string(expected_size_) + " bytes, got " + std::to_string(actual_size_);
    case Kind::PageOutOfRange:
      return "page " + std::to_string(page_) + " out of range (max page: " + std::to_string(max_page_) + ")";
    case Kind::InvalidRow:
      return "invalid row " + std::to_string(row_) + " on page " + std::to_string(page_) + ": " + detail_;
    case Kind::InvalidUsageMap:
      return "invalid usage map: " + detail_;
    case Kind::InvalidTableDefinition:
      return "invalid table definition: " + detail_;
    case Kind::PasswordProtected:
      return "this database is password-protected";
    case Kind::UnsupportedEncryption:
      return "unsupported encryption: " + detail_;
  }
  // A kind value outside the enum falls back to the I/O template.
  return "I/O error: " + detail_;
}

}  // namespace accessdb
