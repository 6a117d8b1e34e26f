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

// Stored text that arrives in pieces (the rows of a long value), decoded by decode_text's rules as it
// comes: a piece may end anywhere, inside a code unit or between the halves of a surrogate pair, and
// only the UTF-8 text is held. A text that grows past `limit` bytes is dropped at once; the rest of it
// is still checked, so that finish() tells an ill-formed text (a fault) from a long one (over_limit()).
class TextDecoder {
 public:
  enum class Form : std::uint8_t { Jet3, Jet4, Utf16 };  // decode_text's two forms; decode_utf16le's
  explicit TextDecoder(Form form, std::uint64_t limit = UINT64_MAX) : form_(form), limit_(limit) {}

  // Room for a text of up to `bytes`: a little at once, the rest once the text has grown past it, so
  // that a long text is not copied as it grows, while a value whose stated length is far above its
  // data costs no large allocation (a reservation is address space only, until written).
  void reserve(std::uint64_t bytes);
  void add(std::span<const std::uint8_t> piece);
  [[nodiscard]] bool over_limit() const { return over_; }
  // The text, or the fault; empty text when it was over the limit.
  TextResult finish() &&;

 private:
  void latin1(std::span<const std::uint8_t> piece);
  void compressed(std::span<const std::uint8_t> piece);
  void utf16(std::span<const std::uint8_t> piece);
  void unit(std::uint16_t u);
  void check_limit();

  Form form_;
  std::uint64_t limit_;
  std::string text_;
  std::uint64_t planned_ = 0;  // the room to make once the text passes the first reservation
  bool over_ = false;
  bool invalid_ = false;
  bool started_ = false;      // Jet4: the first two bytes have been seen and chose the form
  bool compressed_ = false;   // Jet4: the compressed form
  bool one_byte_ = true;      // compressed form: in a run of one-byte characters
  bool has_low_ = false;      // a unit's first byte has arrived, its second not yet
  std::uint8_t low_ = 0;
  std::uint16_t high_ = 0;    // a high surrogate waiting for its low half; 0 when none
  std::uint8_t head_count_ = 0;  // Jet4: bytes of head_ seen before the form is chosen
  std::uint8_t head_[2] = {0, 0};
};

}  // namespace accessdb
