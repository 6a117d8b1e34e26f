// Text units of the Access reader: single-byte (Jet3) and UTF-16LE (Jet4) stored text to UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "accessdb/error.h"

namespace accessdb {

// Text, or the format fault that kept it from being decoded. Callers must look at it.
class [[nodiscard]] TextResult {
 public:
  TextResult(std::string text) : v_(std::in_place_index<0>, std::move(text)) {}  // NOLINT(implicit)
  TextResult(JetFormatError error) : v_(std::in_place_index<1>, error) {}         // NOLINT(implicit)

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  std::string& value() & { return std::get<0>(v_); }
  const std::string& value() const& { return std::get<0>(v_); }
  std::string&& value() && { return std::get<0>(std::move(v_)); }
  [[nodiscard]] const JetFormatError& error() const { return std::get<1>(v_); }

 private:
  std::variant<std::string, JetFormatError> v_;
};

// Each byte becomes the character of the same code point (U+0000 to U+00FF), written as UTF-8.
// The file's code page takes no part; NUL bytes stay in the text. Never fails.
std::string decode_latin1(std::span<const std::uint8_t> bytes);

// One little-endian 16-bit unit per whole pair of bytes; a last odd byte is not read. No unit is
// judged: surrogates and zero units pass through. Never fails.
std::vector<std::uint16_t> read_utf16le_units(std::span<const std::uint8_t> bytes);

// Strict UTF-16LE: an odd byte count or a surrogate outside a well-formed pair fails the whole
// decode with JetFormatError::InvalidTextEncoding; nothing is replaced.
TextResult decode_utf16le(std::span<const std::uint8_t> bytes);

// The stored text of a Text or Memo value. Jet3: decode_latin1. Jet4: empty bytes give empty text;
// bytes that begin FF FE are the compressed form (one-byte and two-byte runs switched by 0x00);
// anything else is UTF-16LE. Jet4 faults are JetFormatError::InvalidTextEncoding.
TextResult decode_text(std::span<const std::uint8_t> bytes, bool jet3);

}  // namespace accessdb
