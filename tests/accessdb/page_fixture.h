// Small Access files written page by page for the row and long-value tests: a header page, data
// pages with rows placed from the page end downward, and the rows' own layouts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "accessdb/database.h"

namespace accessdb::fixture {

using Bytes8 = std::vector<std::uint8_t>;

inline void put_u16(Bytes8& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
inline void put_u32(Bytes8& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void append_u16(Bytes8& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void append_u32(Bytes8& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void append(Bytes8& b, const Bytes8& more) { b.insert(b.end(), more.begin(), more.end()); }

// Page 0 of a plain file of the given version (database key 0, code page 1252).
inline Bytes8 header_page(std::uint8_t version) {
  const std::size_t size = version == 0 ? 2048 : 4096;
  Bytes8 p(size, 0);
  p[1] = 0x01;
  const char* name = version >= 2 ? "Standard ACE DB" : "Standard Jet DB";
  for (std::size_t i = 0; name[i] != '\0'; ++i) p[4 + i] = static_cast<std::uint8_t>(name[i]);
  p[20] = version;
  put_u16(p, 60, 1252);
  decrypt_header(p, version);  // RC4 is its own inverse: this scrambles the plain header
  return p;
}

// One slot of a data page: the row's bytes and the flag bits of its row-offset entry.
struct Slot {
  Bytes8 row;
  std::uint16_t flags = 0;
};

// A data page (type 1) whose rows lie from the page end downward, slot 0 highest.
inline Bytes8 data_page(bool jet3, const std::vector<Slot>& slots) {
  const std::size_t size = jet3 ? 2048 : 4096;
  const std::size_t count_at = jet3 ? 8 : 12;
  Bytes8 p(size, 0);
  p[0] = 0x01;
  p[1] = 0x01;
  put_u16(p, count_at, static_cast<std::uint16_t>(slots.size()));
  std::size_t end = size;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::size_t start = end - slots[i].row.size();
    std::copy(slots[i].row.begin(), slots[i].row.end(), p.begin() + static_cast<std::ptrdiff_t>(start));
    put_u16(p, count_at + 2 + 2 * i, static_cast<std::uint16_t>(start | slots[i].flags));
    end = start;
  }
  return p;
}

// Writes the pages to a private temporary file, opens it, and removes the file when it goes.
class TestDb {
 public:
  explicit TestDb(const std::vector<Bytes8>& pages) {
    char name[] = "/tmp/vandrel-fixture-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    path_ = name;
    std::ofstream out(path_, std::ios::binary);
    for (const auto& page : pages) out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
  }
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;
  ~TestDb() { std::filesystem::remove(path_); }

  // Opens the file; fails the calling test on an error.
  AccessDatabase open() const {
    auto db = open_database(path_);
    if (!db) throw std::runtime_error("fixture does not open: " + db.error().text());
    return std::move(db).value();
  }

 private:
  std::string path_;
};

// A Jet4 row: u16 column count, fixed area, variable data, the offset table stored backwards
// (V + 1 entries, the last the end of the data), u16 V, and the null mask.
inline Bytes8 jet4_row(std::uint16_t column_count, const Bytes8& fixed_area, const std::vector<Bytes8>& var_fields,
                       const std::vector<std::uint16_t>& set_bits) {
  Bytes8 row;
  append_u16(row, column_count);
  append(row, fixed_area);
  std::vector<std::uint16_t> offsets;
  for (const auto& f : var_fields) {
    offsets.push_back(static_cast<std::uint16_t>(row.size()));
    append(row, f);
  }
  offsets.push_back(static_cast<std::uint16_t>(row.size()));
  if (!var_fields.empty()) {
    for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) append_u16(row, *it);
    append_u16(row, static_cast<std::uint16_t>(var_fields.size()));
  }
  Bytes8 mask((column_count + 7u) / 8u, 0);
  for (const std::uint16_t bit : set_bits) mask.at(bit / 8) |= static_cast<std::uint8_t>(1u << (bit % 8));
  append(row, mask);
  return row;
}

// A Jet3 row: u8 column count, fixed area, variable data, the low bytes of the offsets stored
// backwards, the jump table (entry j: the first offset that reaches (j + 1) * 256) stored backwards,
// u8 V, and the null mask.
inline Bytes8 jet3_row(std::uint8_t column_count, const Bytes8& fixed_area, const std::vector<Bytes8>& var_fields,
                       const std::vector<std::uint16_t>& set_bits) {
  Bytes8 row{column_count};
  append(row, fixed_area);
  std::vector<std::size_t> offsets;
  for (const auto& f : var_fields) {
    offsets.push_back(row.size());
    append(row, f);
  }
  offsets.push_back(row.size());
  Bytes8 mask((column_count + 7u) / 8u, 0);
  for (const std::uint16_t bit : set_bits) mask.at(bit / 8) |= static_cast<std::uint8_t>(1u << (bit % 8));
  if (!var_fields.empty()) {
    const std::size_t base = row.size() + offsets.size() + 1 + mask.size();
    std::size_t jumps = 0;
    while ((base + jumps - 1) / 256 != jumps) jumps = (base + jumps - 1) / 256;
    for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) row.push_back(static_cast<std::uint8_t>(*it & 0xFF));
    for (std::size_t j = jumps; j-- > 0;) {
      std::size_t k = 0;
      while (k < offsets.size() && offsets[k] < (j + 1) * 256) ++k;
      row.push_back(static_cast<std::uint8_t>(k));
    }
    row.push_back(static_cast<std::uint8_t>(var_fields.size()));
  }
  append(row, mask);
  return row;
}

inline ColumnDef column(ColumnType type, std::uint16_t number, bool fixed, std::uint16_t offset_or_index,
                        std::uint16_t length = 0) {
  ColumnDef c;
  c.name = "c" + std::to_string(number);
  c.column_type = type;
  c.number = number;
  c.is_fixed = fixed;
  if (fixed) {
    c.fixed_offset = offset_or_index;
  } else {
    c.var_index = offset_or_index;
  }
  c.length = length;
  return c;
}

}  // namespace accessdb::fixture
