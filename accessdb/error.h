// Errors of the Access reader: closed enums with fixed English texts, carried as values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace accessdb {

// A byte of the file that the reader cannot accept.
struct JetFormatError {
  enum class Kind : std::uint8_t { UnknownJetVersion, InvalidTextEncoding };
  Kind kind = Kind::InvalidTextEncoding;
  std::uint8_t version_byte = 0;  // UnknownJetVersion only

  static JetFormatError unknown_version(std::uint8_t byte) { return {Kind::UnknownJetVersion, byte}; }
  static JetFormatError invalid_text() { return {Kind::InvalidTextEncoding, 0}; }

  // "unknown Jet version byte: 0x0A", "invalid text encoding".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const JetFormatError&, const JetFormatError&) = default;
};

// The reader's error. Its display text is one of a fixed set of templates.
class JetError {
 public:
  enum class Kind : std::uint8_t {
    Io,
    Format,
    FileTooSmall,
    PageOutOfRange,
    InvalidRow,
    InvalidUsageMap,
    InvalidTableDefinition,
    PasswordProtected,
    UnsupportedEncryption,
  };

  static JetError io(std::string os_text);
  static JetError format(JetFormatError e);
  static JetError file_too_small(std::uint64_t expected, std::uint64_t got);
  static JetError page_out_of_range(std::uint32_t page, std::uint64_t max_page);
  static JetError invalid_row(std::uint16_t row, std::uint32_t page, std::string_view reason);
  static JetError invalid_usage_map(std::string reason);
  static JetError invalid_table_definition(std::string reason);
  static JetError password_protected();
  static JetError unsupported_encryption(std::string reason);

  [[nodiscard]] Kind kind() const { return kind_; }
  // The reason, payload text or OS text that the template wraps (empty where there is none).
  [[nodiscard]] const std::string& detail() const { return detail_; }
  [[nodiscard]] const JetFormatError& format_error() const { return format_; }
  // "I/O error: …", "format error: …", "page 9 out of range (max page: 3)", …
  [[nodiscard]] std::string text() const;

 private:
  JetError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
  JetFormatError format_{};
  std::uint64_t expected_size_ = 0;  // FileTooSmall
  std::uint64_t actual_size_ = 0;    // FileTooSmall
  std::uint64_t page_ = 0;           // PageOutOfRange, InvalidRow
  std::uint64_t max_page_ = 0;       // PageOutOfRange
  std::uint64_t row_ = 0;            // InvalidRow
};

// A value or a JetError. Callers must look at it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}          // NOLINT(implicit)
  Result(JetError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  [[nodiscard]] const JetError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, JetError> v_;
};

// For operations that return nothing on success.
struct Ok {};

}  // namespace accessdb
