// Little-endian byte readers in two tiers: unchecked loads for use right after a length check, and
// checked readers over a span that give nothing instead of reading past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace accessdb {

using Bytes = std::span<const std::uint8_t>;

namespace bytes {

// ---- Unchecked: the caller has checked that the bytes are there. ----
inline std::uint16_t load_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (static_cast<unsigned>(p[1]) << 8));
}
inline std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t load_u64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(load_u32(p)) | (static_cast<std::uint64_t>(load_u32(p + 4)) << 32);
}
inline void store_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---- Checked ----
// True when `need` bytes start at `offset` inside `b` (a remaining-length comparison, no sum).
inline bool has(Bytes b, std::uint64_t offset, std::uint64_t need) {
  return offset <= b.size() && b.size() - offset >= need;
}
inline std::optional<std::uint8_t> u8_at(Bytes b, std::uint64_t offset) {
  if (!has(b, offset, 1)) return std::nullopt;
  return b[offset];
}
inline std::optional<std::uint16_t> u16_at(Bytes b, std::uint64_t offset) {
  if (!has(b, offset, 2)) return std::nullopt;
  return load_u16(b.data() + offset);
}
inline std::optional<std::uint32_t> u32_at(Bytes b, std::uint64_t offset) {
  if (!has(b, offset, 4)) return std::nullopt;
  return load_u32(b.data() + offset);
}
inline std::optional<std::uint64_t> u64_at(Bytes b, std::uint64_t offset) {
  if (!has(b, offset, 8)) return std::nullopt;
  return load_u64(b.data() + offset);
}
// `count` bytes at `offset`, or nothing when they run past the end.
inline std::optional<Bytes> slice(Bytes b, std::uint64_t offset, std::uint64_t count) {
  if (!has(b, offset, count)) return std::nullopt;
  return b.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
}

}  // namespace bytes
}  // namespace accessdb
