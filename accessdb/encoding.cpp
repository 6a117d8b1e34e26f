#include "accessdb/encoding.h"

namespace accessdb {
namespace {

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_high_surrogate(std::uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Strict conversion of UTF-16 code units to UTF-8.
TextResult units_to_utf8(const std::vector<std::uint16_t>& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint16_t u = units[i];
    if (is_high_surrogate(u)) {
      if (i + 1 >= units.size() || !is_low_surrogate(units[i + 1])) return JetFormatError::invalid_text();
      const std::uint32_t cp = 0x10000u + ((static_cast<std::uint32_t>(u) - 0xD800u) << 10) +
                               (static_cast<std::uint32_t>(units[i + 1]) - 0xDC00u);
      append_utf8(out, cp);
      ++i;
    } else if (is_low_surrogate(u)) {
      return JetFormatError::invalid_text();
    } else {
      append_utf8(out, u);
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
      units.push_back(static_cast<std::uint16_t>(bytes[pos] | (bytes[pos + 1] << 8)));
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
    units[k] = static_cast<std::uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
  }
  return units;
}

TextResult decode_utf16le(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return JetFormatError::invalid_text();
  return units_to_utf8(read_utf16le_units(bytes));
}

TextResult decode_text(std::span<const std::uint8_t> bytes, bool jet3) {
  if (jet3) return decode_latin1(bytes);
  if (bytes.empty()) return std::string();
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return units_to_utf8(expand_compressed(bytes.subspan(2)));
  }
  return decode_utf16le(bytes);
}

}  // namespace accessdb
