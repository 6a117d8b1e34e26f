/*
 * Builds a table's definition from disk. read_tdef_bytes follows the chain of definition pages and
 * joins them into one buffer. parse_table_definition reads header counts from that buffer, skips
 * the real-index entries, reads the column entries, then reads the names through read_tdef_names.
 * read_table_definition runs these in order, then reads the usage map that the header points at to
 * list the data pages. Every page goes through the database's page cache and adds to its work
 * count.
 */
#include "accessdb/table.h"

#include <algorithm>

#include "accessdb/access.h"
#include "accessdb/encoding.h"
#include "accessdb/format.h"
#include "accessdb/map.h"

namespace accessdb {

namespace {

JetError damaged(const char* reason) { return JetError::invalid_table_definition(reason); }

}  // namespace

// Any code not listed, including the big-binary code, maps to Unknown.
ColumnType column_type_from_code(std::uint8_t code) {
  switch (code) {
    case format::kTypeBoolean: return ColumnType::Boolean;
    case format::kTypeByte: return ColumnType::Byte;
    case format::kTypeInteger: return ColumnType::Integer;
    case format::kTypeLong: return ColumnType::Long;
    case format::kTypeMoney: return ColumnType::Money;
    case format::kTypeSingle: return ColumnType::Single;
    case format::kTypeDouble: return ColumnType::Double;
    case format::kTypeDateTime: return ColumnType::DateTime;
    case format::kTypeBinary: return ColumnType::Binary;
    case format::kTypeText: return ColumnType::Text;
    case format::kTypeOle: return ColumnType::Ole;
    case format::kTypeMemo: return ColumnType::Memo;
    case format::kTypeGuid: return ColumnType::Guid;
    case format::kTypeNumeric: return ColumnType::Numeric;
    case format::kTypeComplex: return ColumnType::Complex;
    case format::kTypeBigInt: return ColumnType::BigInt;
    case format::kTypeDateTimeExtended: return ColumnType::DateTimeExtended;
    default: return ColumnType::Unknown;
  }
}

Result<std::vector<std::uint8_t>> read_tdef_bytes(AccessDatabase& db, std::uint32_t first_page) {
  VisitedPages visited;
  std::vector<std::uint8_t> joined;
  std::uint32_t page_number = first_page;
  bool first = true;
  // Each page is visited once and the chain stays inside the file, so the buffer never outgrows it.
  while (true) {
    // A true result from insert is taken as a page already seen, which ends the walk as a loop.
    if (visited.insert(page_number)) return damaged("definition page chain loops");
    auto page = read_page(db, page_number);
    if (!page) return page.error();
    if ((*page)[0] != format::kPageTypeTableDef) {
      return damaged(first ? "not a table definition page" : "continuation page is not a table definition page");
    }
    const std::uint32_t next = bytes::load_u32(page->data() + format::kTdefNextPageOffset);
    // The first page is kept whole so the layout offsets count from its start; continuation pages
    // drop their 8-byte header. Two Jet4 pages join to 4096 + 4088 = 8184 bytes. The body is
    // copied before the next read_page, which may overwrite the cached page.
    const Bytes body = first ? *page : page->subspan(format::kTdefPageHeaderLength);
    joined.insert(joined.end(), body.begin(), body.end());
    db.add_work(body.size());
    if (next == 0) break;
    page_number = next;
    first = false;
  }
  return joined;
}

Result<std::vector<std::string>> read_tdef_names(Bytes tdef, std::uint64_t& pos, std::uint64_t count, bool jet3) {
  std::vector<std::string> names;
  // Every name takes at least its length field, so a count the buffer cannot hold is refused up front.
  const std::uint64_t length_size = jet3 ? 1 : 2;
  // pos must lie inside the buffer, and every name needs at least its length field: 10 bytes left
  // in Jet4 hold at most 5 names, so a count of 6 is refused.
  if (!bytes::has(tdef, pos, 0) || (tdef.size() - pos) / length_size < count) {
    return damaged("column names run past the end of the definition");
  }
  names.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t length = 0;
    if (jet3) {
      const auto n = bytes::u8_at(tdef, pos);
      if (!n) return damaged("column names run past the end of the definition");
      length = *n;
    } else {
      const auto n = bytes::u16_at(tdef, pos);
      if (!n) return damaged("column names run past the end of the definition");
      length = *n;
    }
    // Jet3 stores a character per byte, Jet4 two.
    if (length > format::kMaxNameCharacters * length_size) return damaged("column name longer than 64 characters");
    const auto text = bytes::slice(tdef, pos + length_size, length);
    if (!text) return damaged("column names run past the end of the definition");
    // pos is advanced for the caller, past the length field and the name.
    pos += length_size + length;
    if (jet3) {
      names.push_back(decode_latin1(*text));
    } else {
      auto name = decode_utf16le(*text);
      if (!name) return damaged("invalid UTF-16LE name");
      names.push_back(std::move(name).value());
    }
  }
  return names;
}

Result<ParsedDefinition> parse_table_definition(Bytes tdef, const JetFormat& format) {
  const format::TdefLayout& L = format.jet3 ? format::kJet3Tdef : format::kJet4Tdef;
  const format::ColumnLayout& C = format.jet3 ? format::kJet3Column : format::kJet4Column;
  if (!bytes::has(tdef, 0, L.header_end)) return damaged("definition shorter than its header");

  const std::uint8_t* h = tdef.data();
  ParsedDefinition out;
  TableDefinition& def = out.definition;
  def.row_count = bytes::load_u32(h + L.row_count);
  def.variable_column_count = bytes::load_u16(h + L.var_cols);
  const std::uint64_t num_cols = bytes::load_u16(h + L.num_cols);
  const std::uint64_t num_real_idx = bytes::load_u32(h + L.num_real_idx);
  out.used_pages_map = bytes::load_u32(h + L.used_pages_map);

  if (num_cols > format::kMaxColumns) return damaged("more than 255 columns");

  // Real-index entries come first and are skipped; counts are checked against what is left.
  std::uint64_t pos = L.header_end;
  // The counts are checked by division, so a large u32 entry count cannot overflow a
  // multiplication. With 100 bytes left and 12-byte Jet4 entries, 8 fit and 9 are refused.
  if ((tdef.size() - pos) / L.real_index_entry < num_real_idx) {
    return damaged("index entries run past the end of the definition");
  }
  pos += num_real_idx * L.real_index_entry;
  if ((tdef.size() - pos) / L.column_entry < num_cols) {
    return damaged("column entries run past the end of the definition");
  }

  def.columns.reserve(static_cast<std::size_t>(num_cols));
  for (std::uint64_t i = 0; i < num_cols; ++i) {
    // Entries are contiguous and all lie inside the buffer, as the check above shows.
    const std::uint8_t* e = tdef.data() + pos + i * L.column_entry;
    ColumnDef col;
    col.type_code = e[C.type];
    col.column_type = column_type_from_code(col.type_code);
    col.number = bytes::load_u16(e + C.number);
    col.var_index = bytes::load_u16(e + C.var_index);
    col.precision = e[C.precision];
    col.scale = e[C.scale];
    col.flags = e[C.flags];
    col.is_fixed = (col.flags & format::kColumnFlagFixed) != 0;
    col.fixed_offset = bytes::load_u16(e + C.fixed_offset);
    col.length = bytes::load_u16(e + C.length);
    def.columns.push_back(std::move(col));
  }
  pos += num_cols * L.column_entry;

  auto names = read_tdef_names(tdef, pos, num_cols, format.jet3);
  if (!names) return names.error();
  // Names follow the entries in entry order, so they are paired before the sort.
  for (std::size_t i = 0; i < def.columns.size(); ++i) def.columns[i].name = std::move((*names)[i]);

  // Columns are ordered by number; a stable sort keeps definition order among equal numbers.
  std::stable_sort(def.columns.begin(), def.columns.end(),
                   [](const ColumnDef& a, const ColumnDef& b) { return a.number < b.number; });
  return out;
}

std::uint64_t definition_work_bound(const AccessDatabase& db) {
  const std::uint64_t page = db.format().page_size;
  // For Jet4: 4096 + 1024 * 4096 = 4,198,400.
  const std::uint64_t map_scan = page + (page / 4) * page;  // the map row, then a bitmap page per pointer
  // For a 1 MiB Jet4 file: 3,145,728 + 37,785,600 = 40,931,328.
  return 3 * db.file_length() + 9 * map_scan;                // pages read twice, joined; a page per set bit
}

Result<TableDefinition> read_table_definition(AccessDatabase& db, const std::string& name, std::uint32_t first_page) {
  auto tdef = read_tdef_bytes(db, first_page);
  if (!tdef) return tdef.error();
  auto parsed = parse_table_definition(*tdef, db.format());
  if (!parsed) return parsed.error();
  // The definition is already an owned vector, so reading the map's pages cannot disturb it.
  auto pages = read_usage_map(db, parsed->used_pages_map);
  if (!pages) return pages.error();
  TableDefinition def = std::move(parsed->definition);
  // The name comes from the caller, not from the definition bytes.
  def.name = name;
  def.data_pages = std::move(pages).value();
  return def;
}

}  // namespace accessdb
