#include "accessdb/encoding.h"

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

// Strict conversion of `count` UTF-16 code units, unit(i) giving unit i, to UTF-8. A first pass checks
// the surrogates and measures the text, so the result is allocated once at its exact size.
template <class UnitAt>
TextResult units_to_utf8(std::size_t count, UnitAt unit) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t u = unit(i);
    if (u < 0x80) {
      length += 1;
    } else if (u < 0x800) {
      length += 2;
    } else if (is_high_surrogate(u)) {
      if (i + 1 >= count || !is_low_surrogate(unit(i + 1))) return JetFormatError::invalid_text();
      length += 4;
      ++i;
    } else if (is_low_surrogate(u)) {
      return JetFormatError::invalid_text();
    } else {
      length += 3;
    }
  }
  std::string out(length, '\0');
  char* w = out.data();
  if (length == count) {  // every unit below 0x80: one byte each
    for (std::size_t i = 0; i < count; ++i) w[i] = static_cast<char>(unit(i));
    return out;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t u = unit(i);
    if (u < 0x80) {
      *w++ = static_cast<char>(u);
    } else if (is_high_surrogate(u)) {
      const std::uint32_t cp = 0x10000u + ((static_cast<std::uint32_t>(u) - 0xD800u) << 10) +
                               (static_cast<std::uint32_t>(unit(i + 1)) - 0xDC00u);
      w = put_utf8(w, cp);
      ++i;
    } else {
      w = put_utf8(w, u);
    }
  }
  return out;
}

// Expands the compressed form (after its FF FE marker) into code units. Starts in one-byte mode;
// a 0x00 byte where a character would begin switches the mode; a last lone byte of a pair is dropped.
std::vector<std::uint16_t> expand_compressed(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint16_t> units;
  units.reserve(bytes.size());
  bool one_byte = true;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes[pos] == 0x00) {
      one_byte = !one_byte;
      ++pos;
      continue;
    }
    if (one_byte) {
      units.push_back(bytes[pos]);
      ++pos;
    } else {
      if (bytes.size() - pos < 2) break;
      units.push_back(bytes::load_u16(bytes.data() + pos));
      pos += 2;
    }
  }
  return units;
}

}  // namespace

std::string decode_latin1(std::span<const std::uint8_t> bytes) {
  std::string out;
  if (bytes.empty()) return out;
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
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

TextResult decode_utf16le(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return JetFormatError::invalid_text();
  // The units are read in place, by read_utf16le_units' rule, rather than gathered first: this runs
  // for every text value of a table.
  const std::uint8_t* p = bytes.data();
  return units_to_utf8(bytes.size() / 2,
                       [p](std::size_t k) { return bytes::load_u16(p + 2 * k); });
}

TextResult decode_text(std::span<const std::uint8_t> bytes, bool jet3) {
  if (jet3) return decode_latin1(bytes);
  if (bytes.empty()) return std::string();
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    const std::vector<std::uint16_t> units = expand_compressed(bytes.subspan(2));
    return units_to_utf8(units.size(), [&units](std::size_t k) { return units[k]; });
  }
  return decode_utf16le(bytes);
}

}  // namespace accessdb
