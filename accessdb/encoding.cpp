#include "accessdb/encoding.h"

#include <algorithm>

#include "accessdb/bytes.h"

namespace accessdb {
namespace {

// Writes the UTF-8 form of `cp` at `out` and returns the position after it.
char* put_utf8(char* out, std::uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

bool is_high_surrogate(std::uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Appends each byte as the character of the same code point.
void append_latin1(std::string& out, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
}

}  // namespace

std::string decode_latin1(std::span<const std::uint8_t> bytes) {
  std::string out;
  if (bytes.empty()) return out;
  out.reserve(bytes.size());
  append_latin1(out, bytes);
  return out;
}

std::vector<std::uint16_t> read_utf16le_units(std::span<const std::uint8_t> bytes) {
  const std::size_t count = bytes.size() / 2;
  std::vector<std::uint16_t> units;
  if (count == 0) return units;
  units.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    units[k] = bytes::load_u16(bytes.data() + 2 * k);
  }
  return units;
}

// What reserve makes at once; the rest waits until the text outgrows it.
constexpr std::uint64_t kFirstReservation = 64 << 10;

void TextDecoder::reserve(std::uint64_t bytes) {
  planned_ = std::min(bytes, limit_ < UINT64_MAX ? limit_ + 1 : limit_);
  if (!over_) text_.reserve(static_cast<std::size_t>(std::min(planned_, kFirstReservation)));
}

void TextDecoder::check_limit() {
  if (text_.size() > limit_) {
    over_ = true;
    std::string().swap(text_);
    return;
  }
  if (text_.size() > kFirstReservation && planned_ > text_.capacity()) {
    text_.reserve(static_cast<std::size_t>(planned_));
    planned_ = 0;
  }
}

// One UTF-16 unit, judged strictly: a surrogate must be half of a well-formed pair.
void TextDecoder::unit(std::uint16_t u) {
  if (high_ != 0) {
    if (!is_low_surrogate(u)) {
      invalid_ = true;
      return;
    }
    const std::uint32_t cp = 0x10000u + ((static_cast<std::uint32_t>(high_) - 0xD800u) << 10) +
                             (static_cast<std::uint32_t>(u) - 0xDC00u);
    high_ = 0;
    if (over_) return;
    char buf[4];
    text_.append(buf, static_cast<std::size_t>(put_utf8(buf, cp) - buf));
    return;
  }
  if (is_high_surrogate(u)) {
    high_ = u;
    return;
  }
  if (is_low_surrogate(u)) {
    invalid_ = true;
    return;
  }
  if (over_) return;
  if (u < 0x80) {
    text_.push_back(static_cast<char>(u));
    return;
  }
  char buf[4];
  text_.append(buf, static_cast<std::size_t>(put_utf8(buf, u) - buf));
}

void TextDecoder::latin1(std::span<const std::uint8_t> piece) {
  if (!over_) append_latin1(text_, piece);
}

// The compressed form, after its FF FE marker: one-byte mode first; a 0x00 byte where a character would
// begin switches the mode; a last lone byte of a pair is dropped (by finish).
void TextDecoder::compressed(std::span<const std::uint8_t> piece) {
  for (const std::uint8_t b : piece) {
    if (invalid_) return;
    if (has_low_) {
      has_low_ = false;
      unit(static_cast<std::uint16_t>(low_ | (static_cast<unsigned>(b) << 8)));
    } else if (b == 0x00) {
      one_byte_ = !one_byte_;
    } else if (one_byte_) {
      unit(b);
    } else {
      low_ = b;
      has_low_ = true;
    }
  }
}

void TextDecoder::utf16(std::span<const std::uint8_t> piece) {
  std::size_t i = 0;
  if (has_low_ && !piece.empty()) {
    has_low_ = false;
    unit(static_cast<std::uint16_t>(low_ | (static_cast<unsigned>(piece[0]) << 8)));
    i = 1;
  }
  for (; i + 1 < piece.size() && !invalid_; i += 2) unit(bytes::load_u16(piece.data() + i));
  if (i < piece.size()) {
    low_ = piece[i];
    has_low_ = true;
  }
}

void TextDecoder::add(std::span<const std::uint8_t> piece) {
  if (invalid_) return;
  switch (form_) {
    case Form::Jet3:
      latin1(piece);
      break;
    case Form::Utf16:
      utf16(piece);
      break;
    case Form::Jet4:
      // The first two bytes choose the form: FF FE is the compressed form's marker.
      while (!started_ && !piece.empty()) {
        head_[head_count_++] = piece[0];
        piece = piece.subspan(1);
        if (head_count_ == 2) {
          started_ = true;
          compressed_ = head_[0] == 0xFF && head_[1] == 0xFE;
          if (!compressed_) utf16(head_);
        }
      }
      if (compressed_) {
        compressed(piece);
      } else {
        utf16(piece);
      }
      break;
  }
  check_limit();
}

TextResult TextDecoder::finish() && {
  // Jet4: one byte alone is UTF-16 of odd length; a lone last byte of a compressed pair is dropped.
  if (form_ == Form::Jet4 && !started_ && head_count_ == 1) invalid_ = true;
  if (has_low_ && !compressed_) invalid_ = true;
  if (invalid_ || high_ != 0) return JetFormatError::invalid_text();
  return std::move(text_);
}

TextResult decode_utf16le(std::span<const std::uint8_t> bytes) {
  TextDecoder decoder(TextDecoder::Form::Utf16);
  decoder.reserve(bytes.size() / 2);
  decoder.add(bytes);
  return std::move(decoder).finish();
}

TextResult decode_text(std::span<const std::uint8_t> bytes, bool jet3) {
  TextDecoder decoder(jet3 ? TextDecoder::Form::Jet3 : TextDecoder::Form::Jet4);
  decoder.reserve(jet3 ? bytes.size() : bytes.size() / 2);
  decoder.add(bytes);
  return std::move(decoder).finish();
}

}  // namespace accessdb
