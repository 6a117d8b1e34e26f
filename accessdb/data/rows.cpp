// read_table_rows: every row of a table's data pages, split into null mask, fixed area and variable
// area, and decoded into one cell per column.
#include <algorithm>
#include <bit>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

#include "accessdb/access.h"
#include "accessdb/bytes.h"
#include "accessdb/data/extended_datetime.h"
#include "accessdb/data/long_value.h"
#include "accessdb/encoding.h"
#include "accessdb/format.h"
#include "accessdb/money.h"

namespace accessdb {
namespace {

// A row split into its parts. `offsets` are the variable-offset table entries that could be read.
struct SplitRow {
  Bytes mask;
  std::vector<std::uint32_t> offsets;
};

// Why a row cannot be split; the texts of the row's InvalidRow error.
constexpr const char* kTooShortForColumnCount = "row too short for column count";
constexpr const char* kTooShortForNullMask = "row too short for null mask";
constexpr const char* kTooShortForMaskAndVarCount = "row too short for null mask and var col count";
constexpr const char* kTooShortForJet3Offsets = "row too short for variable offset table (Jet3)";

// Splits `row` into `out`. Returns the reason text on failure, nullptr on success.
const char* split_row(Bytes row, bool jet3, bool all_fixed, SplitRow& out) {
  out.offsets.clear();
  const std::uint64_t r = row.size();
  const std::uint8_t* p = row.data();

  if (all_fixed) {
    std::uint64_t count_width = 1;
    std::uint64_t column_count = 0;
    if (jet3) {
      if (r < 1) return kTooShortForNullMask;
      column_count = p[0];
    } else {
      if (r < 2) return kTooShortForColumnCount;
      column_count = bytes::load_u16(p);
      count_width = 2;
    }
    const std::uint64_t m = (column_count + 7) / 8;
    if (r < m || r - m < count_width) return kTooShortForNullMask;
    out.mask = row.subspan(static_cast<std::size_t>(r - m));
    return nullptr;
  }

  if (!jet3) {
    if (r < 2) return kTooShortForColumnCount;
    const std::uint64_t m = (static_cast<std::uint64_t>(bytes::load_u16(p)) + 7) / 8;
    if (m + 4 > r) return kTooShortForMaskAndVarCount;
    out.mask = row.subspan(static_cast<std::size_t>(r - m));
    const std::uint64_t v = bytes::load_u16(p + (r - m - 2));
    const std::uint64_t table_end = r - m - 4;  // position of entry 0
    const std::uint64_t readable = table_end / 2 + 1;  // entries that begin at or after the row's first byte
    const std::uint64_t n = std::min(v + 1, readable);
    out.offsets.resize(static_cast<std::size_t>(n));
    for (std::uint64_t k = 0; k < n; ++k) out.offsets[k] = bytes::load_u16(p + (table_end - 2 * k));
    return nullptr;
  }

  // Jet3 with variable columns: one-byte offsets, with a jump table for rows over 256 bytes.
  const std::uint64_t m = (static_cast<std::uint64_t>(p[0]) + 7) / 8;
  if (r < m) return kTooShortForNullMask;
  out.mask = row.subspan(static_cast<std::size_t>(r - m));
  if (r - m <= 1) return nullptr;  // no variable-offset table
  const std::uint64_t v = p[r - m - 1];
  std::uint64_t j = (r - 1) / 256;
  const std::uint64_t pos = (r - m - 2 >= j) ? r - m - 2 - j : 0;  // P: position of entry 0
  if (pos <= v) return kTooShortForJet3Offsets;
  // The offset table begins at pos - v, where the data ends, so no offset exceeds pos - v. The last jump
  // entry is padding only when even that end stays below j * 256; data that ends exactly at j * 256
  // needs it for its end-of-data entry.
  const std::uint64_t data_end = pos - v;
  if (j > 0 && data_end / 256 < j) --j;  // the last jump entry is not used
  out.offsets.resize(static_cast<std::size_t>(v + 1));
  std::uint64_t used = 0;
  for (std::uint64_t k = 0; k <= v; ++k) {
    while (used < j && p[r - m - 2 - used] == k) ++used;
    out.offsets[k] = static_cast<std::uint32_t>(used * 256 + p[pos - k]);
  }
  return nullptr;
}

// The data width a column type needs, 0 for the types without one.
std::uint64_t value_width(ColumnType t) {
  switch (t) {
    case ColumnType::Byte: return 1;
    case ColumnType::Integer: return 2;
    case ColumnType::Long:
    case ColumnType::Complex:
    case ColumnType::Single: return 4;
    case ColumnType::BigInt:
    case ColumnType::Double:
    case ColumnType::DateTime:
    case ColumnType::Money: return 8;
    case ColumnType::Guid: return 16;
    case ColumnType::Numeric: return 17;
    case ColumnType::DateTimeExtended: return kExtendedDateTimeSize;
    default: return 0;
  }
}

// Decodes a value of a type with a fixed width from its first bytes (`v` holds at least the width).
// `field` is the whole field, kept for an extended date/time value that does not parse.
CellValue decode_sized(const ColumnDef& col, Bytes v, Bytes field) {
  const std::uint8_t* p = v.data();
  switch (col.column_type) {
    case ColumnType::Byte: return p[0];
    case ColumnType::Integer: return static_cast<std::int16_t>(bytes::load_u16(p));
    case ColumnType::Long:
    case ColumnType::Complex: return static_cast<std::int32_t>(bytes::load_u32(p));
    case ColumnType::BigInt: return static_cast<std::int64_t>(bytes::load_u64(p));
    case ColumnType::Single: return std::bit_cast<float>(bytes::load_u32(p));
    case ColumnType::Double: return std::bit_cast<double>(bytes::load_u64(p));
    case ColumnType::DateTime: return cell::DateTime{std::bit_cast<double>(bytes::load_u64(p))};
    case ColumnType::Money: return cell::Money{money_to_text(static_cast<std::int64_t>(bytes::load_u64(p)))};
    case ColumnType::Guid: return cell::Guid{guid_to_text(v)};
    // The count of decimal places is the column's scale (digits after the point), not its precision.
    case ColumnType::Numeric: return cell::Numeric{numeric_to_text(v, col.scale)};
    case ColumnType::DateTimeExtended: {
      auto text = parse_extended_date_time(v.first(kExtendedDateTimeSize));
      if (text) return cell::DateTimeExtended{std::move(*text)};
      return std::vector<std::uint8_t>(field.begin(), field.end());
    }
    default: return std::monostate{};
  }
}

CellValue decode_fixed(const ColumnDef& col, Bytes row, bool jet3) {
  const std::uint64_t pos = static_cast<std::uint64_t>(col.fixed_offset) + (jet3 ? 1 : 2);
  switch (col.column_type) {
    case ColumnType::Unknown:
    case ColumnType::Binary:
    case ColumnType::Text: {
      // Fixed-width text and binary columns (CHAR(n), BINARY(n)) hold `length` bytes in the fixed area.
      if (col.length == 0) return std::monostate{};
      const auto v = bytes::slice(row, pos, col.length);
      if (!v) return std::monostate{};
      if (col.column_type != ColumnType::Text) return std::vector<std::uint8_t>(v->begin(), v->end());
      auto text = decode_text(*v, jet3);
      if (!text) return std::monostate{};
      return std::move(text).value();
    }
    default:
      break;
  }
  const std::uint64_t width = value_width(col.column_type);
  if (width == 0) return std::monostate{};  // Memo and Ole have no fixed form
  const auto v = bytes::slice(row, pos, width);
  if (!v) return std::monostate{};
  return decode_sized(col, *v, *v);
}

// What one table read may read of long-value rows, in row bytes. In a sound file every long-value row
// belongs to one value, so a table's long values together never read more than the file holds; a
// damaged file whose rows all name the same long chain would otherwise multiply it by its row count, in
// memory when the chain holds data and in time when it is a walk over rows that hold none.
struct LongValueBudget {
  std::uint64_t remaining;

  // Reads the long value, or nothing when it cannot be gathered or the budget is spent.
  std::optional<std::vector<std::uint8_t>> read(AccessDatabase& db, Bytes field) {
    if (remaining == 0) return std::nullopt;
    return read_long_value(db, field, remaining);
  }
};

CellValue decode_variable(const ColumnDef& col, Bytes field, AccessDatabase& db, bool jet3, LongValueBudget& budget) {
  switch (col.column_type) {
    case ColumnType::Text: {
      auto text = decode_text(field, jet3);
      if (!text) return std::monostate{};
      return std::move(text).value();
    }
    case ColumnType::Memo: {
      if (field.empty()) return std::string();
      if (const auto data = inline_long_value(field)) {  // decoded in place, without a copy
        auto text = decode_text(*data, jet3);
        if (!text) return std::monostate{};
        return std::move(text).value();
      }
      const auto data = budget.read(db, field);
      if (!data) return std::monostate{};
      auto text = decode_text(*data, jet3);
      if (!text) return std::monostate{};
      return std::move(text).value();
    }
    case ColumnType::Ole: {
      if (field.empty()) return std::vector<std::uint8_t>();
      if (const auto data = inline_long_value(field)) return std::vector<std::uint8_t>(data->begin(), data->end());
      auto data = budget.read(db, field);
      if (!data) return std::monostate{};
      return std::move(*data);
    }
    case ColumnType::Binary:
    case ColumnType::Unknown: return std::vector<std::uint8_t>(field.begin(), field.end());
    default: {
      const std::uint64_t width = value_width(col.column_type);
      if (width == 0 || field.size() < width) return std::monostate{};
      return decode_sized(col, field.first(static_cast<std::size_t>(width)), field);
    }
  }
}

// The bytes a fixed column's cell reads of its row (as decode_fixed reads them); zero for Memo and Ole.
std::uint64_t fixed_field_width(const ColumnDef& col) {
  switch (col.column_type) {
    case ColumnType::Unknown:
    case ColumnType::Binary:
    case ColumnType::Text: return col.length;
    default: return value_width(col.column_type);
  }
}

// Decodes the cells of `columns` (indexes into the definition) into `cells`. In a row that Access wrote,
// no two fields share a byte (fixed values lie side by side, variable fields follow one another), so the
// fields that the cells read add up to at most the row's length. A row whose fields add up to more is
// damaged: it is refused (false) before it can make one row's bytes be decoded once per column.
bool decode_row(const TableDefinition& def, std::span<const std::size_t> columns, Bytes row,
                const SplitRow& split, AccessDatabase& db, bool jet3, LongValueBudget& budget, AccessRow& cells) {
  std::uint64_t unread = row.size();
  const auto take = [&unread](std::uint64_t width) {
    if (width > unread) return false;
    unread -= width;
    return true;
  };
  cells.reserve(columns.size());
  for (const std::size_t index : columns) {
    const ColumnDef& col = def.columns[index];
    const std::size_t mask_byte = col.number / 8;
    const bool bit = mask_byte < split.mask.size() && ((split.mask[mask_byte] >> (col.number % 8)) & 1) != 0;
    if (col.column_type == ColumnType::Boolean) {
      cells.emplace_back(bit);
      continue;
    }
    if (!bit) {
      cells.emplace_back(std::monostate{});
      continue;
    }
    if (col.is_fixed) {
      const std::uint64_t pos = static_cast<std::uint64_t>(col.fixed_offset) + (jet3 ? 1 : 2);
      const std::uint64_t width = fixed_field_width(col);
      if (width != 0 && bytes::has(row, pos, width) && !take(width)) return false;
      cells.push_back(decode_fixed(col, row, jet3));
      continue;
    }
    const std::size_t var = col.var_index;
    if (var + 1 >= split.offsets.size()) {
      cells.emplace_back(std::monostate{});
      continue;
    }
    const std::uint32_t start = split.offsets[var];
    const std::uint32_t end = split.offsets[var + 1];
    if (end < start || end > row.size()) {
      cells.emplace_back(std::monostate{});
      continue;
    }
    if (!take(end - start)) return false;
    cells.push_back(decode_variable(col, row.subspan(start, end - start), db, jet3, budget));
  }
  return true;
}

}  // namespace

Result<std::uint64_t> for_each_table_row(AccessDatabase& db, const TableDefinition& def,
                                         std::span<const std::size_t> columns,
                                         const std::function<bool(AccessRow&&)>& on_row) {
  const JetFormat& fmt = db.format();
  const bool jet3 = db.is_jet3();
  const bool all_fixed = std::all_of(def.columns.begin(), def.columns.end(), [](const ColumnDef& c) { return c.is_fixed; });
  const std::uint64_t count_offset = fmt.row_count_offset;

  std::uint64_t skipped = 0;
  LongValueBudget budget{db.file_length()};
  std::vector<std::uint8_t> copy;  // the page being decoded; long values may replace the cache meanwhile
  SplitRow split;
  AccessRow cells;  // kept between rows, so that a caller that does not take it costs no allocation per row
  for (const std::uint32_t page_number : def.data_pages) {
    auto page = read_page(db, page_number);
    if (!page) return page.error();
    copy.assign(page->begin(), page->end());
    const Bytes bytes_of_page(copy);
    if (!bytes::has(bytes_of_page, count_offset, 2) || copy[0] != format::kPageTypeData) continue;
    const std::uint16_t row_count = bytes::load_u16(copy.data() + count_offset);

    // Access stores a page's rows from its end downwards, one after the other, so that no two rows share
    // a byte: each row ends at or below the start of every row read before it from the page. A slot whose
    // row reaches above that is damaged (its offsets name bytes of another row) and is skipped.
    std::uint64_t lowest_start = bytes_of_page.size();
    for (std::uint32_t slot = 0; slot < row_count; ++slot) {
      const std::uint64_t entry_offset = count_offset + 2 + 2 * static_cast<std::uint64_t>(slot);
      const auto entry = bytes::u16_at(bytes_of_page, entry_offset);
      if (!entry) break;  // the offset table runs off the page: the rest of it is passed over
      if ((*entry & format::kRowFlagOverflow) != 0) continue;

      const auto extent = locate_row(bytes_of_page, fmt, page_number, static_cast<std::uint16_t>(slot));
      if (!extent) {
        // A lookup slot that cannot be located is a stale entry: dropped, not counted.
        if ((*entry & format::kRowFlagLookup) == 0) ++skipped;
        continue;
      }
      if (extent->end > lowest_start) {
        ++skipped;
        continue;
      }
      lowest_start = extent->start;
      const Bytes row = bytes_of_page.subspan(extent->start, extent->end - extent->start);
      if (split_row(row, jet3, all_fixed, split) != nullptr) {
        ++skipped;
        continue;
      }
      cells.clear();
      if (!decode_row(def, columns, row, split, db, jet3, budget, cells)) {
        ++skipped;
        continue;
      }
      if (!on_row(std::move(cells))) return skipped;
    }
  }
  return skipped;
}

Result<TableRows> read_table_rows(AccessDatabase& db, const TableDefinition& def) {
  TableRows result;
  std::vector<std::size_t> all(def.columns.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  auto skipped = for_each_table_row(db, def, all, [&](AccessRow&& row) {
    result.rows.push_back(std::move(row));
    return true;
  });
  if (!skipped) return skipped.error();
  result.skipped = skipped.value();
  return result;
}

}  // namespace accessdb
