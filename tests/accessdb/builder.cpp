/*
 * Builds Access database files in memory for the tests: Jet3 or Jet4 pages, data pages of packed
 * rows, long values in their three field forms, table definitions spread over chained pages,
 * page-usage maps, the MSysObjects catalog and a scrambled header, plus helpers that damage a
 * finished file and a temporary file that holds one. Every add_* call appends pages to pages_ at
 * once and returns their numbers, so a page number stays valid for the builder's whole life. Long
 * values go on a shared current page (lval_page_, lval_rows_) that later long values keep filling.
 * add_table records catalog entries that only build() turns into rows. build() works on a copy,
 * writes the catalog, the header and the page scrambling there, and leaves the builder unchanged
 * and able to build again.
 */
#include "tests/accessdb/builder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "accessdb/bytes.h"
#include "accessdb/rc4.h"

namespace accessdb::testing {

namespace {

// Written as the owner of every data page that add_long_value_row fills.
constexpr std::uint32_t kLvalOwner = 0x4C41564C;  // "LVAL"
// Written as the ParentId of every catalog row that build() encodes.
constexpr std::uint32_t kTablesContainer = 0x0F000001;

// Store into bytes the buffer already has, at a fixed offset; unlike append_le they never grow the
// vector.
void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) { bytes::store_u16(b.data() + at, v); }
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { bytes::store_u32(b.data() + at, v); }
// Least significant byte first: v = 0x1234 with width 2 appends 0x34 then 0x12.
void append_le(std::vector<std::uint8_t>& b, std::uint64_t v, unsigned width) {
  for (unsigned i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// UTF-8 to code points (the test's own text; no validation beyond the lead byte).
std::vector<char32_t> code_points(const std::string& s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte alone fixes the sequence length and keeps its payload bits: C3 A9 gives extra
    // 1, cp 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    // A sequence cut off by the end of the string keeps only the bytes present, and i then moves
    // past the end, which ends the loop.
    for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += 1 + extra;
  }
  return out;
}

std::vector<std::uint8_t> latin1(const std::string& utf8) {
  std::vector<std::uint8_t> out;
  // Only the low byte of each code point is kept, so U+00E9 gives 0xE9 and anything above U+00FF
  // loses its high bits.
  for (char32_t cp : code_points(utf8)) out.push_back(static_cast<std::uint8_t>(cp));
  return out;
}

}  // namespace

std::vector<std::uint8_t> utf16le(const std::string& utf8) {
  std::vector<std::uint8_t> out;
  for (char32_t cp : code_points(utf8)) {
    // Code points beyond the BMP become a surrogate pair: U+1F600 leaves 0xF600, giving 0xD800 +
    // 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_le(out, 0xD800 + (cp >> 10), 2);
      append_le(out, 0xDC00 + (cp & 0x3FF), 2);
    } else {
      append_le(out, cp, 2);
    }
  }
  return out;
}

// Byte width of each fixed-size type. Every other type, Boolean included, gives 0, so resolve and
// value_bytes fall back to the column's length.
std::uint16_t fixed_width(std::uint8_t type) {
  switch (type) {
    case format::kTypeByte: return 1;
    case format::kTypeInteger: return 2;
    case format::kTypeLong: case format::kTypeSingle: case format::kTypeComplex: return 4;
    case format::kTypeMoney: case format::kTypeDouble: case format::kTypeDateTime: case format::kTypeBigInt: return 8;
    case format::kTypeGuid: return 16;
    case format::kTypeNumeric: return 17;
    case format::kTypeDateTimeExtended: return 42;
    default: return 0;
  }
}

// A length of 0 is left for resolve() to replace with the type's default.
Column Column::fixed_col(std::string name, std::uint8_t type, std::uint16_t length) {
  Column c;
  c.name = std::move(name);
  c.type = type;
  c.fixed = true;
  c.length = length;
  return c;
}

Column Column::variable(std::string name, std::uint8_t type, std::uint16_t length) {
  Column c;
  c.name = std::move(name);
  c.type = type;
  c.fixed = false;
  c.length = length;
  return c;
}

// Version 0 selects the Jet3 format and every other version Jet4. Pages 0 to 2 are reserved here,
// so every page added later is numbered 3 or higher.
FileBuilder::FileBuilder(std::uint8_t version)
    : version_(version), format_(version == 0 ? JetFormat::jet3_format() : JetFormat::jet4_format()) {
  pages_.emplace_back(format_.page_size, 0);  // page 0: the header, written by build()
  pages_.emplace_back(format_.page_size, 0);  // page 1: unused
  pages_.emplace_back(format_.page_size, 0);  // page 2: MSysObjects, written by build()
  // The catalog always holds this entry for the catalog table itself, so build() never encodes an
  // empty catalog.
  catalog_.push_back({"MSysObjects", 1, static_cast<std::int32_t>(format::kCatalogPage),
                      static_cast<std::int32_t>(0x80000000u)});
}

void FileBuilder::set_header_bytes(std::size_t offset, std::span<const std::uint8_t> bytes) {
  // Written as a subtraction so that a large offset cannot overflow the sum. build() copies these
  // bytes after scrambling the header, so they land in the file exactly as given.
  if (offset > page_size() || page_size() - offset < bytes.size()) throw std::length_error("header bytes");
  header_extra_.push_back({offset, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

std::uint32_t FileBuilder::add_page(std::vector<std::uint8_t> bytes) {
  // Shorter input is padded with zeros, longer input is cut to one page.
  bytes.resize(page_size(), 0);
  pages_.push_back(std::move(bytes));
  return page_count() - 1;
}

// at() throws std::out_of_range for a page number that has not been added.
std::vector<std::uint8_t>& FileBuilder::page(std::uint32_t number) { return pages_.at(number); }

std::vector<std::uint8_t> FileBuilder::data_page_bytes(const std::vector<Row>& rows, std::uint32_t owner) const {
  std::vector<std::uint8_t> p(page_size(), 0);
  p[0] = format::kPageTypeData;
  p[1] = 0x01;
  put_u32(p, format::kDataOwnerOffset, owner);
  const std::size_t rco = format_.row_count_offset;
  // The slot table is a 2-byte row count at row_count_offset followed by one 2-byte entry per row;
  // rows are packed from the end of the page down towards it.
  const std::size_t table_end = rco + 2 + 2 * rows.size();
  std::size_t pos = page_size();
  for (const Row& r : rows) {
    // Compared as pos < table_end first so that pos - table_end never wraps around.
    if (pos < table_end || pos - table_end < r.bytes.size()) throw std::length_error("rows do not fit the page");
    pos -= r.bytes.size();
    std::copy(r.bytes.begin(), r.bytes.end(), p.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  // Free space is the gap between the slot table and the lowest row: two rows of 100 and 50 bytes
  // on a 4096-byte page sit at 3996 and 3946, leaving 3946 - (row_count_offset + 6).
  put_u16(p, 2, static_cast<std::uint16_t>(pos - table_end));  // free space
  put_u16(p, rco, static_cast<std::uint16_t>(rows.size()));
  pos = page_size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    pos -= rows[i].bytes.size();
    // The second pass repeats the first pass's positions and ORs each row's flags into the high
    // bits of its slot entry.
    put_u16(p, rco + 2 + 2 * i, static_cast<std::uint16_t>(pos | rows[i].flags));
  }
  return p;
}

std::uint32_t FileBuilder::add_data_page(const std::vector<Row>& rows, std::uint32_t owner) {
  return add_page(data_page_bytes(rows, owner));
}

std::vector<std::uint8_t> FileBuilder::inline_map(const std::vector<std::uint32_t>& pages, std::uint32_t start) const {
  // The bitmap has a minimum size (128 bytes for Jet3, 64 for Jet4) and grows to reach the highest
  // page.
  std::size_t bitmap = jet3() ? 128 : 64;
  for (std::uint32_t p : pages) {
    if (p < start) throw std::invalid_argument("page before the map's start");
    bitmap = std::max<std::size_t>(bitmap, (p - start) / 8 + 1);
  }
  std::vector<std::uint8_t> row(format::kInlineMapBitmapOffset + bitmap, 0);
  row[0] = format::kMapTypeInline;
  put_u32(row, format::kInlineMapStartOffset, start);
  for (std::uint32_t p : pages) {
    const std::uint32_t bit = p - start;
    // Bit p - start: with start 8, pages 10 and 17 set bit 2 of byte 0 and bit 1 of byte 1.
    row[format::kInlineMapBitmapOffset + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
  }
  return row;
}

std::vector<std::uint8_t> FileBuilder::fitting_inline_map(const std::vector<std::uint32_t>& pages) {
  // The start is the lowest page rounded down to a multiple of 8 (pages {13, 40} give 8), or 0 for
  // no pages.
  const std::uint32_t start = pages.empty() ? 0 : *std::min_element(pages.begin(), pages.end()) / 8 * 8;
  std::vector<std::uint8_t> row = inline_map(pages, start);
  // The map must fit a data page beside its 2-byte count and its one slot entry; if it does not, a
  // page map takes its place, and that map adds bitmap pages.
  if (row.size() + format_.row_count_offset + 4 > page_size()) return page_map(pages);
  return row;
}

std::vector<std::uint8_t> FileBuilder::page_map(const std::vector<std::uint32_t>& pages) {
  // Number of pages one usage-bitmap page covers, one bit each, after its header.
  const std::uint32_t per_bitmap = (page_size() - format::kUsageBitmapOffset) * 8;
  std::size_t pointers = jet3() ? 33 : 17;
  // There is a minimum number of pointers (33 for Jet3, 17 for Jet4), grown to reach the highest
  // page.
  for (std::uint32_t p : pages) pointers = std::max<std::size_t>(pointers, p / per_bitmap + 1);
  std::vector<std::uint8_t> row(format::kPageMapFirstPointer + 4 * pointers, 0);
  row[0] = format::kMapTypePages;
  for (std::uint32_t p : pages) {
    const std::uint32_t k = p / per_bitmap;
    const std::size_t at = format::kPageMapFirstPointer + 4 * k;
    std::uint32_t bitmap_page = bytes::load_u32(row.data() + at);
    // A pointer of 0 means no bitmap page yet. Page 0 is never a bitmap page, because added pages
    // start at 3, so the bitmap page is created only the first time one of its pages appears.
    if (bitmap_page == 0) {
      std::vector<std::uint8_t> bp(page_size(), 0);
      bp[0] = format::kPageTypeUsageBitmap;
      bp[1] = 0x01;
      bitmap_page = add_page(std::move(bp));
      put_u32(row, at, bitmap_page);
    }
    const std::uint32_t bit = p - k * per_bitmap;
    // The bit is counted from the first page this bitmap page covers.
    pages_[bitmap_page][format::kUsageBitmapOffset + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
  }
  return row;
}

RowPointer FileBuilder::add_map_row(std::vector<std::uint8_t> row) {
  // The map row is alone on a new page, so its pointer is that page shifted left by 8, with row 0.
  return add_data_page({Row{std::move(row), 0}}) << 8;
}

RowPointer FileBuilder::add_long_value_row(std::vector<std::uint8_t> row) {
  auto fits = [&](const std::vector<Row>& rows) {
    std::size_t used = format_.row_count_offset + 2 + 2 * rows.size();
    for (const Row& r : rows) used += r.bytes.size();
    // A row pointer keeps the row index in 8 bits, so a page takes at most 256 rows.
    return used <= page_size() && rows.size() <= 256;
  };
  if (lval_page_) {
    // The row is copied rather than moved so it can still start a new page if it does not fit
    // here. The whole page is rebuilt each time, and earlier rows keep their positions because
    // rows fill the page from the end in order.
    lval_rows_.push_back(Row{row, 0});
    if (fits(lval_rows_)) {
      pages_[*lval_page_] = data_page_bytes(lval_rows_, kLvalOwner);
      return (*lval_page_ << 8) | static_cast<std::uint32_t>(lval_rows_.size() - 1);
    }
    // The row is dropped from the full page, which stays as last written, and a new current page
    // starts with it alone.
    lval_rows_.pop_back();
  }
  lval_rows_ = {Row{std::move(row), 0}};
  if (!fits(lval_rows_)) throw std::length_error("long-value row larger than a page");
  lval_page_ = add_data_page(lval_rows_, kLvalOwner);
  return *lval_page_ << 8;
}

std::vector<std::uint8_t> FileBuilder::long_value(std::span<const std::uint8_t> data, LongValueForm form,
                                                  std::uint32_t piece) {
  std::vector<std::uint8_t> field;
  const auto length = static_cast<std::uint32_t>(data.size());
  switch (form) {
    case LongValueForm::Inline:
      // Inline form: the length with the top bit set, 8 zero bytes, then the data itself.
      append_le(field, 0x80000000u | length, 4);
      append_le(field, 0, 8);
      field.insert(field.end(), data.begin(), data.end());
      return field;
    case LongValueForm::SingleRow: {
      const RowPointer at = add_long_value_row(std::vector<std::uint8_t>(data.begin(), data.end()));
      // Single-row form: the length with the 0x40000000 bit set, the pointer to the one row, and 4
      // zero bytes.
      append_le(field, 0x40000000u | length, 4);
      append_le(field, at, 4);
      append_le(field, 0, 4);
      return field;
    }
    case LongValueForm::Chain: {
      if (piece == 0) throw std::invalid_argument("piece");
      // Last piece first, so each row can name the next one.
      std::vector<std::pair<std::size_t, std::size_t>> pieces;
      // Pieces of at most `piece` bytes: 2,500 bytes with a piece of 1000 give (0,1000),
      // (1000,1000), (2000,500). Empty data gives no pieces, and the field then points at row 0.
      for (std::size_t at = 0; at < data.size(); at += piece) pieces.emplace_back(at, std::min<std::size_t>(piece, data.size() - at));
      RowPointer next = 0;
      // Each chain row is a 4-byte pointer to the next row followed by its piece. The last piece
      // gets a next pointer of 0, and `next` ends as the pointer to the first piece.
      for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        std::vector<std::uint8_t> row;
        append_le(row, next, 4);
        row.insert(row.end(), data.begin() + static_cast<std::ptrdiff_t>(it->first),
                   data.begin() + static_cast<std::ptrdiff_t>(it->first + it->second));
        next = add_long_value_row(std::move(row));
      }
      // A chain field has the plain length, with neither form bit set.
      append_le(field, length, 4);
      append_le(field, next, 4);
      append_le(field, 0, 4);
      return field;
    }
  }
  // Reached only for a value outside the enumerators; the field is then empty.
  return field;
}

std::vector<Column> FileBuilder::resolve(std::vector<Column> columns) const {
  std::uint16_t number = 0;
  std::uint16_t var_index = 0;
  std::uint16_t fixed_offset = 0;
  for (Column& c : columns) {
    // Default lengths: Text and Binary get 255 bytes on Jet3 and 510 on Jet4, Boolean gets 1, and
    // every other type gets its fixed width.
    if (c.length == 0) {
      if (c.type == format::kTypeText || c.type == format::kTypeBinary) c.length = jet3() ? 255 : 510;
      else if (c.type == format::kTypeBoolean) c.length = 1;
      else c.length = fixed_width(c.type);
    }
    // Default flags: 0x03 for a fixed column, 0x02 for a variable one.
    if (c.flags == 0) c.flags = c.fixed ? 0x03 : 0x02;
    if (!c.number) c.number = number;
    // A column without a number takes one past the highest number so far, and explicit numbers are
    // kept. Numbers 5 then none give 5 and 6.
    number = static_cast<std::uint16_t>(std::max<int>(number, *c.number + 1));
    if (c.fixed) {
      if (!c.fixed_offset) c.fixed_offset = fixed_offset;
      // Booleans live only in the null mask and take no fixed bytes. Long, Boolean, Long gets
      // fixed offsets 0, 4 and 4.
      if (c.type != format::kTypeBoolean) {
        fixed_offset = static_cast<std::uint16_t>(std::max<int>(fixed_offset, *c.fixed_offset + c.length));
      }
      if (!c.var_index) c.var_index = 0;
    } else {
      // Variable columns are indexed in the same way, one past the highest index so far.
      if (!c.var_index) c.var_index = var_index;
      var_index = static_cast<std::uint16_t>(std::max<int>(var_index, *c.var_index + 1));
      if (!c.fixed_offset) c.fixed_offset = 0;
    }
  }
  return columns;
}

std::vector<std::uint8_t> FileBuilder::encode_row(const std::vector<Column>& unresolved,
                                                  const std::vector<Value>& values) const {
  const std::vector<Column> cols = resolve(unresolved);
  std::size_t col_count = 0;
  std::size_t fixed_size = 0;
  std::size_t var_count = 0;
  bool all_fixed = true;
  for (const Column& c : cols) {
    // The column count and the mask size follow the highest column number, not the number of
    // columns.
    col_count = std::max<std::size_t>(col_count, *c.number + 1u);
    if (c.fixed) {
      if (c.type != format::kTypeBoolean) fixed_size = std::max<std::size_t>(fixed_size, *c.fixed_offset + c.length);
    } else {
      all_fixed = false;
      var_count = std::max<std::size_t>(var_count, *c.var_index + 1u);
    }
  }
  // One bit per column number: 9 columns need 2 bytes.
  const std::size_t mask_size = (col_count + 7) / 8;
  std::vector<std::uint8_t> mask(mask_size, 0);
  std::vector<std::uint8_t> fixed(fixed_size, 0);
  std::vector<std::vector<std::uint8_t>> var_fields(var_count);

  auto value_bytes = [&](const Column& c, const Value& v) {
    std::vector<std::uint8_t> out;
    // Integers are written in the type's own width, or in the column's length when the type has no
    // fixed width.
    const std::uint16_t width = fixed_width(c.type) != 0 ? fixed_width(c.type) : c.length;
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
      append_le(out, static_cast<std::uint64_t>(*i), width);
    } else if (const auto* d = std::get_if<double>(&v)) {
      if (c.type == format::kTypeSingle) {
        const float f = static_cast<float>(*d);
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        append_le(out, u, 4);
      } else {
        std::uint64_t u;
        std::memcpy(&u, d, 8);
        append_le(out, u, 8);
      }
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      out = jet3() ? latin1(*s) : utf16le(*s);
    } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&v)) {
      out = *b;
    }
    return out;
  };

  for (std::size_t i = 0; i < cols.size(); ++i) {
    const Column& c = cols[i];
    // Values are matched to columns by position in the list, not by column number. Missing
    // trailing values are Null.
    const Value v = i < values.size() ? values[i] : Value{Null{}};
    const std::size_t n = *c.number;
    // For a Boolean the mask bit is the value: it is set only for true, so Null and false look the
    // same.
    if (c.type == format::kTypeBoolean) {
      const auto* b = std::get_if<bool>(&v);
      if (b != nullptr && *b) mask[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
      continue;
    }
    // For other types a clear bit means Null, and no bytes are written for the value.
    if (std::holds_alternative<Null>(v)) continue;
    mask[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
    std::vector<std::uint8_t> data = value_bytes(c, v);
    if (c.fixed) {
      // A fixed value is padded with zeros or cut to the column's length.
      data.resize(c.length, 0);
      std::copy(data.begin(), data.end(), fixed.begin() + *c.fixed_offset);
    } else {
      var_fields[*c.var_index] = std::move(data);
    }
  }

  std::vector<std::uint8_t> row;
  const unsigned count_width = jet3() ? 1 : 2;
  append_le(row, col_count, count_width);
  row.insert(row.end(), fixed.begin(), fixed.end());
  // A row with no variable columns ends after the fixed area with the mask and has no offset table
  // or variable count.
  if (all_fixed) {
    row.insert(row.end(), mask.begin(), mask.end());
    return row;
  }
  std::vector<std::size_t> offsets;  // entry k: start of variable column k; entry V: end of data
  for (const auto& f : var_fields) {
    offsets.push_back(row.size());
    row.insert(row.end(), f.begin(), f.end());
  }
  offsets.push_back(row.size());

  if (!jet3()) {
    // Jet4 writes 2-byte offsets from the end-of-data entry down to the first column, then the
    // variable count and the mask. One Long and one Text "ab" give count 2, fixed 4, data 4,
    // offsets 10 and 6, count 1, mask 0x03: 17 bytes.
    for (std::size_t k = offsets.size(); k-- > 0;) append_le(row, offsets[k], 2);
    append_le(row, var_count, 2);
    row.insert(row.end(), mask.begin(), mask.end());
    return row;
  }

  // Jet3: one-byte offsets, a jump table for rows past 256 bytes, a one-byte variable count.
  const std::size_t base = row.size() + offsets.size() + 1 + mask_size;
  // Each jump byte lengthens the row, so the count is iterated until it is stable: base 300 gives
  // 1 then 1; base 512 gives 1, then 2, then 2.
  std::size_t jumps = 0;
  while (true) {
    const std::size_t next = (base + jumps - 1) / 256;
    if (next == jumps) break;
    jumps = next;
  }
  // Only the low byte of each offset is stored; the jump entries carry the multiples of 256.
  for (std::size_t k = offsets.size(); k-- > 0;) row.push_back(static_cast<std::uint8_t>(offsets[k] & 0xFF));
  for (std::size_t j = jumps; j-- > 0;) {
    // Entry j: the first offset that reaches (j + 1) * 256.
    std::size_t k = 0;
    while (k < offsets.size() && offsets[k] < (j + 1) * 256) ++k;
    // Entry j names the first offset at or beyond (j + 1) * 256, capped at one byte. The entries
    // are written from the highest j down.
    row.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(k, 0xFF)));
  }
  row.push_back(static_cast<std::uint8_t>(var_count));
  row.insert(row.end(), mask.begin(), mask.end());
  return row;
}

std::vector<std::uint8_t> FileBuilder::definition_bytes(const Table& table, RowPointer used_map) const {
  const std::vector<Column> cols = resolve(table.columns);
  // Field positions within the header and within each column entry come from the version's layout
  // tables.
  const format::TdefLayout& L = jet3() ? format::kJet3Tdef : format::kJet4Tdef;
  const format::ColumnLayout& C = jet3() ? format::kJet3Column : format::kJet4Column;
  std::size_t max_cols = 0;
  std::size_t var_cols = 0;
  for (const Column& c : cols) {
    max_cols = std::max<std::size_t>(max_cols, *c.number + 1u);
    if (!c.fixed) var_cols = std::max<std::size_t>(var_cols, *c.var_index + 1u);
  }
  std::vector<std::uint8_t> d(L.header_end, 0);
  d[0] = format::kPageTypeTableDef;
  d[1] = 0x01;
  if (jet3()) {
    d[2] = 'V';
    d[3] = 'C';
  } else {
    put_u32(d, 12, format::kJet4StructureTag);
    d[24] = 0x01;
  }
  put_u32(d, L.row_count, static_cast<std::uint32_t>(table.rows.size()));
  d[L.table_type] = static_cast<std::uint8_t>(table.table_type);
  put_u16(d, L.max_cols, static_cast<std::uint16_t>(max_cols));
  put_u16(d, L.var_cols, static_cast<std::uint16_t>(var_cols));
  put_u16(d, L.num_cols, static_cast<std::uint16_t>(cols.size()));
  put_u32(d, L.used_pages_map, used_map);

  // The column id is the column's position in the list, separate from its number.
  std::uint16_t column_id = 0;
  for (const Column& c : cols) {
    std::vector<std::uint8_t> e(L.column_entry, 0);
    e[C.type] = c.type;
    put_u16(e, C.number, *c.number);
    put_u16(e, C.var_index, *c.var_index);
    if (jet3()) {
      put_u16(e, 5, column_id);
      put_u16(e, 9, 0x0409);  // sort order
      put_u16(e, 11, 1252);   // code page
    } else {
      put_u32(e, format::kJet4ColumnTagOffset, format::kJet4StructureTag);
      put_u16(e, 9, column_id);
      // Unless a precision or a scale is given, these two bytes hold the sort order.
      e[C.precision] = 0x09;  // the sort order's low and high bytes, unless Numeric
      e[C.scale] = 0x04;
    }
    // Any precision or scale replaces those bytes, on Jet3 as well.
    if (c.precision != 0 || c.scale != 0) {
      e[C.precision] = c.precision;
      e[C.scale] = c.scale;
    }
    e[C.flags] = c.flags;
    put_u16(e, C.fixed_offset, *c.fixed_offset);
    put_u16(e, C.length, c.length);
    d.insert(d.end(), e.begin(), e.end());
    ++column_id;
  }
  for (const Column& c : cols) {
    const std::vector<std::uint8_t> name = jet3() ? latin1(c.name) : utf16le(c.name);
    // The name length is the encoded byte count, so a Jet4 name of 3 characters is stored with
    // length 6.
    append_le(d, name.size(), L.name_length_size);
    d.insert(d.end(), name.begin(), name.end());
  }
  append_le(d, 0xFFFF, 2);  // end of the per-column long-value maps
  // The total length is patched into the header once every column entry and name has been added.
  put_u32(d, format::kTdefLengthOffset, static_cast<std::uint32_t>(d.size()));
  return d;
}

std::uint32_t FileBuilder::write_definition(const Table& table, RowPointer used_map,
                                            std::optional<std::uint32_t> first_page) {
  const std::vector<std::uint8_t> d = definition_bytes(table, used_map);
  const std::uint32_t per_page = page_size();
  // With a first page given (the reserved page of add_table, or the catalog page) the definition
  // overwrites that page; otherwise it is appended.
  const std::uint32_t first = first_page ? *first_page : add_page();
  std::uint32_t current = first;
  // The first page takes the first page_size bytes, the definition's own header included.
  std::size_t at = std::min<std::size_t>(per_page, d.size());
  {
    std::vector<std::uint8_t> p(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(at));
    p.resize(page_size(), 0);
    // Jet4 records free space only when the whole definition fits on the first page with 8 bytes
    // to spare.
    if (!jet3() && d.size() + 8 <= page_size()) put_u16(p, 2, static_cast<std::uint16_t>(page_size() - d.size() - 8));
    pages_[first] = std::move(p);
  }
  // Continuation pages carry a short page header followed by the next page_size -
  // kTdefPageHeaderLength bytes of the definition.
  while (at < d.size()) {
    const std::size_t take = std::min<std::size_t>(per_page - format::kTdefPageHeaderLength, d.size() - at);
    std::vector<std::uint8_t> p(page_size(), 0);
    p[0] = format::kPageTypeTableDef;
    p[1] = 0x01;
    if (jet3()) {
      p[2] = 'V';
      p[3] = 'C';
    }
    std::copy(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + take),
              p.begin() + format::kTdefPageHeaderLength);
    const std::uint32_t next = add_page(std::move(p));
    // Each page's next pointer is set once its follower exists, so the last page keeps a next
    // pointer of 0.
    put_u32(pages_[current], format::kTdefNextPageOffset, next);
    current = next;
    at += take;
  }
  return first;
}

std::uint32_t FileBuilder::add_table(const Table& table) {
  // This page is reserved before the data pages so that they can name it as their owner;
  // write_definition fills it last.
  const std::uint32_t first = add_page();  // reserved: the owner of the data pages
  std::vector<std::uint32_t> data_pages;
  std::vector<Row> pending;
  // Starts as the empty slot table (count field only), matching table_end in data_page_bytes. Each
  // row then adds its bytes plus a 2-byte slot entry.
  std::size_t used = format_.row_count_offset + 2;
  auto flush = [&] {
    if (pending.empty()) return;
    data_pages.push_back(add_data_page(pending, first));
    pending.clear();
    used = format_.row_count_offset + 2;
  };
  for (const Row& r : table.rows) {
    // A page is closed when rows_per_page is reached (0 means no cap), when the next row would
    // overflow it, or at 256 rows. A single row larger than a page still reaches data_page_bytes,
    // which throws.
    const bool full = (table.rows_per_page != 0 && pending.size() >= table.rows_per_page) ||
                      used + 2 + r.bytes.size() > page_size() || pending.size() >= 256;
    if (full) flush();
    pending.push_back(r);
    used += 2 + r.bytes.size();
  }
  flush();
  // A table with no rows gets no data pages and an empty inline map starting at page 0.
  const RowPointer map = add_map_row(table.map_type == 1 ? page_map(data_pages) : fitting_inline_map(data_pages));
  write_definition(table, map, first);
  // The catalog row is only recorded here; build() encodes it.
  if (table.in_catalog) catalog_.push_back({table.name, 1, static_cast<std::int32_t>(first), table.catalog_flags});
  return first;
}

void FileBuilder::add_catalog_object(std::string name, std::int16_t type, std::int32_t id, std::int32_t flags) {
  catalog_.push_back({std::move(name), type, id, flags});
}

std::vector<std::uint8_t> FileBuilder::build() const {
  // Everything below changes only the copy b, so build() stays const and repeated calls give the
  // same bytes.
  FileBuilder b = *this;
  // MSysObjects at page 2, with its usual columns, less those a test leaves out.
  Table sys{"MSysObjects", {}};
  sys.table_type = 'S';
  sys.in_catalog = false;
  const std::vector<Column> all = {
      Column::fixed_col("Id", format::kTypeLong),          Column::fixed_col("ParentId", format::kTypeLong),
      Column::variable("Name", format::kTypeText),         Column::fixed_col("Type", format::kTypeInteger),
      Column::fixed_col("DateCreate", format::kTypeDateTime), Column::fixed_col("DateUpdate", format::kTypeDateTime),
      Column::variable("Owner", format::kTypeBinary),      Column::fixed_col("Flags", format::kTypeLong),
      Column::variable("Database", format::kTypeMemo),     Column::variable("Connect", format::kTypeMemo),
      Column::variable("ForeignName", format::kTypeText),  Column::variable("RmtInfoShort", format::kTypeBinary),
      Column::variable("RmtInfoLong", format::kTypeOle),   Column::variable("Lv", format::kTypeOle),
      Column::variable("LvProp", format::kTypeOle),        Column::variable("LvModule", format::kTypeOle),
      Column::variable("LvExtra", format::kTypeOle),
  };
  std::vector<Column> kept;
  // All columns are resolved before any are dropped, so the columns that are kept keep the
  // numbers, offsets and variable indices of the full layout.
  for (const Column& c : b.resolve(all)) {
    if (std::find(omit_catalog_.begin(), omit_catalog_.end(), c.name) == omit_catalog_.end()) kept.push_back(c);
  }
  sys.columns = kept;
  for (const CatalogObject& o : catalog_) {
    std::vector<Value> values;
    for (const Column& c : kept) {
      // Only these five fields are filled; every other column of the catalog row is Null.
      if (c.name == "Id") values.emplace_back(std::int64_t{o.id});
      else if (c.name == "ParentId") values.emplace_back(std::int64_t{kTablesContainer});
      else if (c.name == "Name") values.emplace_back(o.name);
      else if (c.name == "Type") values.emplace_back(std::int64_t{o.type});
      else if (c.name == "Flags") values.emplace_back(std::int64_t{o.flags});
      else values.emplace_back(Null{});
    }
    sys.rows.push_back(Row{b.encode_row(kept, values), 0});
  }
  std::vector<std::uint32_t> data_pages;
  std::vector<Row> pending;
  std::size_t used = b.format_.row_count_offset + 2;
  // Catalog pages are closed by size alone, without the 256-row cap that add_table applies.
  for (const Row& r : sys.rows) {
    if (used + 2 + r.bytes.size() > b.page_size()) {
      data_pages.push_back(b.add_data_page(pending, format::kCatalogPage));
      pending.clear();
      used = b.format_.row_count_offset + 2;
    }
    pending.push_back(r);
    used += 2 + r.bytes.size();
  }
  if (!pending.empty()) data_pages.push_back(b.add_data_page(pending, format::kCatalogPage));
  const RowPointer map = b.add_map_row(b.fitting_inline_map(data_pages));
  // The catalog definition is written into the reserved page 2 that the data pages name as their
  // owner.
  b.write_definition(sys, map, format::kCatalogPage);

  // Page 0: the header, its fields written plain and then scrambled.
  std::vector<std::uint8_t>& h = b.pages_[0];
  std::fill(h.begin(), h.end(), 0);
  h[1] = 0x01;
  // The engine name is 15 characters for both versions, copied without a terminator.
  const char* engine = version_ >= format::kVersionAce12 ? "Standard ACE DB" : "Standard Jet DB";
  std::memcpy(h.data() + 4, engine, 15);
  h[format::kVersionOffset] = version_;
  if (jet3()) put_u16(h, format::kJet3SortOrderOffset, 0x0409);
  else put_u16(h, format::kJet4SortOrderOffset, 0x0409);
  put_u16(h, format::kCodePageOffset, code_page_);
  put_u32(h, format::kDatabaseKeyOffset, db_key_);
  const std::size_t scrambled = jet3() ? format::kJet3HeaderScrambleLength : format::kJet4HeaderScrambleLength;
  // The header fields are scrambled in place over a fixed stretch that depends on the version.
  // Bytes outside that stretch stay plain.
  rc4_apply(format::kHeaderKey, std::span<std::uint8_t>(h).subspan(format::kHeaderScrambleStart, scrambled));
  // Extra header bytes overwrite the scrambled ones, so a test controls the exact file bytes at
  // those offsets.
  for (const auto& [offset, bytes] : header_extra_) std::copy(bytes.begin(), bytes.end(), h.begin() + static_cast<std::ptrdiff_t>(offset));

  std::vector<std::uint8_t> file;
  file.reserve(static_cast<std::size_t>(b.page_count()) * page_size());
  for (std::uint32_t n = 0; n < b.page_count(); ++n) {
    std::vector<std::uint8_t> p = b.pages_[n];
    // Every page after the header is scrambled with the database key XORed with its page number; a
    // key of 0 leaves the pages as written.
    if (n != 0 && db_key_ != 0) {
      std::uint8_t key[4];
      bytes::store_u32(key, db_key_ ^ n);
      rc4_apply(key, p);
    }
    file.insert(file.end(), p.begin(), p.end());
  }
  return file;
}

// at() throws std::out_of_range for an offset past the end.
void set_byte(std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint8_t value) { file.at(offset) = value; }
void set_u16(std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint16_t value) {
  // The bounds checks throw std::out_of_range rather than write past the end.
  if (offset + 2 > file.size()) throw std::out_of_range("set_u16");
  bytes::store_u16(file.data() + offset, value);
}
void set_u32(std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint32_t value) {
  if (offset + 4 > file.size()) throw std::out_of_range("set_u32");
  bytes::store_u32(file.data() + offset, value);
}
void truncate_to(std::vector<std::uint8_t>& file, std::uint64_t size) {
  // Only shortens the file; a size at or past the end leaves it unchanged.
  if (size < file.size()) file.resize(size);
}

TempFile::TempFile(std::span<const std::uint8_t> bytes) {
  const char* dir = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string templ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vandrel-test-XXXXXX";
  // mkstemp replaces the XXXXXX in place and creates a new file that did not exist before.
  const int fd = mkstemp(templ.data());
  if (fd < 0) throw std::runtime_error("mkstemp");
  // The path is recorded before writing, and the destructor unlinks it.
  path_ = templ;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write that returns 0 or less counts as a failure and throws.
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("write");
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Removes the file by its path; the result of unlink is not checked.
TempFile::~TempFile() { ::unlink(path_.c_str()); }

}  // namespace accessdb::testing
