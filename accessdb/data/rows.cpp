// read_table_rows: every row of a table's data pages, split into null mask, fixed area and variable
// area, and decoded into one cell per column.
#include <algorithm>
#include <bit>
#include <functional>
#include <optional>
#include <tuple>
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

// What one table read may read of long-value rows, in units of work (a row's bytes and slot entry, a
// page for a row that cannot be read). In a sound file every long-value row belongs to one value, so a
// table's long values together never cost more than the file holds; a damaged file whose rows all name
// the same long chain would otherwise multiply it by its row count, in memory when the chain holds data
// and in time when it is a walk over rows that hold none.
struct LongValueBudget {
  std::uint64_t remaining;

  // Reads the long value, or nothing when it cannot be gathered or the budget is spent.
  std::optional<std::vector<std::uint8_t>> read(AccessDatabase& db, Bytes field) {
    if (remaining == 0) return std::nullopt;
    return read_long_value(db, field, remaining);
  }
};

// How decoding a cell ended: a value, or a Memo text longer than the caller's room.
enum class CellOutcome : std::uint8_t { Value, TooLong };

// A Memo kept in long-value rows, decoded from its rows as they are read: the gathered bytes are never
// held, and a text longer than `room` is dropped as soon as it passes it.
CellValue decode_long_text(Bytes field, AccessDatabase& db, bool jet3, LongValueBudget& budget,
                           std::uint64_t room, CellOutcome& outcome) {
  if (budget.remaining == 0) return std::monostate{};
  TextDecoder decoder(jet3 ? TextDecoder::Form::Jet3 : TextDecoder::Form::Jet4, room);
  decoder.reserve(long_value_capacity(db, field, budget.remaining));
  if (!for_each_long_value_piece(db, field, budget.remaining, [&decoder](Bytes piece) { decoder.add(piece); })) {
    return std::monostate{};
  }
  const bool too_long = decoder.over_limit();
  auto text = std::move(decoder).finish();
  if (!text) return std::monostate{};  // ill-formed: Null, however long
  if (too_long) {
    outcome = CellOutcome::TooLong;
    return std::monostate{};
  }
  return std::move(text).value();
}

CellValue decode_variable(const ColumnDef& col, Bytes field, AccessDatabase& db, bool jet3, LongValueBudget& budget,
                          std::uint64_t room, CellOutcome& outcome) {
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
      return decode_long_text(field, db, jet3, budget, room, outcome);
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

// The fields that the chosen columns read of a row, checked before any cell is decoded. In a row that
// Access wrote, no two fields share a byte (fixed values lie side by side, variable fields follow one
// another), so the fields that the cells read add up to at most the row's length; a row whose fields
// add up to more is damaged and is skipped. One entry per distinct field of a column number, sorted by
// number: columns whose null-mask bit lies past the row's mask are Null and read nothing, so a row's
// check stops at the first entry past its mask, and columns that read the same field count once with
// their multiplicity. So checking a row costs at most eight entries per byte of its mask in a sound
// definition (one column per number), and never more than decoding it would.
class RowLayout {
 public:
  RowLayout(const TableDefinition& def, std::span<const std::size_t> columns, bool jet3) {
    for (const std::size_t index : columns) {
      const ColumnDef& col = def.columns[index];
      if (col.column_type == ColumnType::Boolean) continue;  // a mask bit, no bytes
      Entry e{col.number, col.is_fixed, 0, 0, 0, 1};
      if (col.is_fixed) {
        e.width = fixed_field_width(col);
        if (e.width == 0) continue;
        e.pos = static_cast<std::uint64_t>(col.fixed_offset) + (jet3 ? 1 : 2);
      } else {
        e.var_index = col.var_index;
      }
      entries_.push_back(e);
    }
    std::sort(entries_.begin(), entries_.end());
    std::vector<Entry> merged;
    for (const Entry& e : entries_) {
      if (!merged.empty() && merged.back().same_field(e)) {
        ++merged.back().count;
      } else {
        merged.push_back(e);
      }
    }
    entries_ = std::move(merged);
  }

  // True when the fields fit the row; `checked` counts the entries looked at.
  bool fits(Bytes row, const SplitRow& split, std::uint64_t& checked) const {
    std::uint64_t unread = row.size();
    const std::uint64_t numbers = 8 * static_cast<std::uint64_t>(split.mask.size());
    for (const Entry& e : entries_) {
      if (e.number >= numbers) break;
      ++checked;
      if (((split.mask[e.number / 8] >> (e.number % 8)) & 1) == 0) continue;
      std::uint64_t width = 0;
      if (e.fixed) {
        if (bytes::has(row, e.pos, e.width)) width = e.width;
      } else if (std::size_t{e.var_index} + 1 < split.offsets.size()) {
        const std::uint32_t start = split.offsets[e.var_index];
        const std::uint32_t end = split.offsets[e.var_index + 1];
        if (start <= end && end <= row.size()) width = end - start;
      }
      if (width == 0) continue;
      if (e.count > unread / width) return false;
      unread -= width * e.count;
    }
    return true;
  }

 private:
  struct Entry {
    std::uint16_t number;
    bool fixed;
    std::uint16_t var_index;
    std::uint64_t pos;
    std::uint64_t width;
    std::uint64_t count;
    [[nodiscard]] bool same_field(const Entry& o) const {
      return number == o.number && fixed == o.fixed && var_index == o.var_index && pos == o.pos && width == o.width;
    }
    bool operator<(const Entry& o) const {
      return std::tie(number, fixed, var_index, pos, width) < std::tie(o.number, o.fixed, o.var_index, o.pos, o.width);
    }
  };
  std::vector<Entry> entries_;
};

// Decodes the cells of `columns` (indexes into the definition) into `cells`, the row's fields having been
// checked. TooLong when a Memo's text is longer than `room`; the row is then incomplete.
CellOutcome decode_row(const TableDefinition& def, std::span<const std::size_t> columns, Bytes row,
                       const SplitRow& split, AccessDatabase& db, bool jet3, LongValueBudget& budget,
                       std::uint64_t room, AccessRow& cells) {
  CellOutcome outcome = CellOutcome::Value;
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
    cells.push_back(decode_variable(col, row.subspan(start, end - start), db, jet3, budget, room, outcome));
    if (outcome == CellOutcome::TooLong) break;
  }
  return outcome;
}

// Work counted while a table is read, added to the database's count when the read ends.
class WorkTally {
 public:
  explicit WorkTally(AccessDatabase& db) : db_(db) {}
  WorkTally(const WorkTally&) = delete;
  WorkTally& operator=(const WorkTally&) = delete;
  ~WorkTally() { db_.add_work(units); }
  std::uint64_t units = 0;

 private:
  AccessDatabase& db_;
};

}  // namespace

Result<std::uint64_t> for_each_table_row(AccessDatabase& db, const TableDefinition& def,
                                         std::span<const std::size_t> columns,
                                         const std::function<bool(AccessRow&&)>& on_row, TextRoom* room) {
  const JetFormat& fmt = db.format();
  const bool jet3 = db.is_jet3();
  const bool all_fixed = std::all_of(def.columns.begin(), def.columns.end(), [](const ColumnDef& c) { return c.is_fixed; });
  const std::uint64_t count_offset = fmt.row_count_offset;
  const RowLayout layout(def, columns, jet3);

  WorkTally work(db);
  std::uint64_t skipped = 0;
  LongValueBudget budget{db.file_length()};
  std::vector<std::uint8_t> copy;  // the page being decoded; long values may replace the cache meanwhile
  SplitRow split;
  AccessRow cells;  // kept between rows, so that a caller that does not take it costs no allocation per row
  for (const std::uint32_t page_number : def.data_pages) {
    auto page = read_page(db, page_number);
    if (!page) return page.error();
    copy.assign(page->begin(), page->end());
    work.units += copy.size();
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
      work.units += long_value::kSlotEntrySize;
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
      work.units += row.size();
      if (split_row(row, jet3, all_fixed, split) != nullptr || !layout.fits(row, split, work.units)) {
        ++skipped;
        continue;
      }
      cells.clear();
      work.units += columns.size();
      const std::uint64_t text_room = room != nullptr ? room->bytes : UINT64_MAX;
      if (decode_row(def, columns, row, split, db, jet3, budget, text_room, cells) == CellOutcome::TooLong) {
        if (room != nullptr) room->exceeded = true;
        return skipped;
      }
      if (!on_row(std::move(cells))) return skipped;
    }
  }
  return skipped;
}

std::uint64_t table_read_work_bound(const AccessDatabase& db, std::uint64_t columns, std::uint64_t rows) {
  const std::uint64_t file = db.file_length();
  return 6 * file + db.format().page_size + long_value::kSlotEntrySize + 2 * columns * rows;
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
