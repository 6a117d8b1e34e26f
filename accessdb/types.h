// The records of the Access reader: formats, columns, table definitions, catalog entries and cells.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "accessdb/format.h"

namespace accessdb {

// Layout descriptor of a database: Jet3 (version byte 0) or Jet4 (every later version).
struct JetFormat {
  bool jet3 = false;
  std::uint32_t page_size = format::kJet4PageSize;  // 2048 Jet3, 4096 Jet4
  // u16 row count of a data page: 8 Jet3, 12 Jet4.
  std::uint32_t row_count_offset = static_cast<std::uint32_t>(format::kJet4RowCountOffset);

  static JetFormat jet3_format() {
    return {true, format::kJet3PageSize, static_cast<std::uint32_t>(format::kJet3RowCountOffset)};
  }
  static JetFormat jet4_format() {
    return {false, format::kJet4PageSize, static_cast<std::uint32_t>(format::kJet4RowCountOffset)};
  }
};

// The 18 column kinds, in their fixed order (0 to 17).
enum class ColumnType : std::uint8_t {
  Boolean,
  Byte,
  Integer,
  Long,
  Money,
  Single,
  Double,
  DateTime,
  Binary,
  Text,
  Ole,
  Memo,
  Guid,
  Numeric,
  Complex,
  BigInt,
  DateTimeExtended,
  Unknown,
};

// Names one row of one page: page number in bits 8..31, row index in bits 0..7.
using RowPointer = std::uint32_t;
inline std::uint32_t row_pointer_page(RowPointer p) { return p >> 8; }
inline std::uint32_t row_pointer_row(RowPointer p) { return p & 0xFFu; }

struct ColumnDef {
  std::string name;
  ColumnType column_type = ColumnType::Unknown;
  std::uint8_t type_code = 0;      // the raw type byte of the column entry
  std::uint16_t number = 0;        // bit in a row's null mask
  std::uint16_t var_index = 0;     // entry in a row's variable-offset table
  std::uint16_t fixed_offset = 0;  // position of a fixed column's data after the column count
  std::uint16_t length = 0;        // width of a fixed column
  bool is_fixed = false;           // bit 0 of the flags byte
  std::uint8_t flags = 0;
  std::uint8_t precision = 0;      // Jet4 entry byte 11, Jet3 byte 9
  std::uint8_t scale = 0;          // Jet4 entry byte 12, Jet3 byte 10
};

struct TableDefinition {
  std::string name;
  std::vector<ColumnDef> columns;        // sorted by number, ascending, stable
  std::vector<std::uint32_t> data_pages; // pages the table's usage map lists, in map order
  std::uint32_t row_count = 0;           // as the definition records it
  std::uint16_t variable_column_count = 0;
};

struct CatalogEntry {
  std::string name;
  std::int32_t kind = 0;      // the object's type number
  std::uint32_t page = 0;     // first table-definition page
  std::int32_t flags = 0;
};

// Wrappers that keep the cell kinds that share a payload type apart.
namespace cell {
struct Money { std::string text; };             // four decimals, "-" first when negative
struct Numeric { std::string text; };           // decimal text with the column's scale
struct DateTime { double days; };               // stored day number, unconverted
struct Guid { std::string text; };              // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
struct DateTimeExtended { std::string text; };  // date and time text
}  // namespace cell

// One decoded cell. The variant index is the cell's tag (0 Null … 14 DateTimeExtended).
using CellValue = std::variant<std::monostate,             // 0 Null
                               bool,                       // 1 Bool
                               std::uint8_t,               // 2 Byte
                               std::int16_t,               // 3 Int
                               std::int32_t,               // 4 Long
                               std::int64_t,               // 5 BigInt
                               float,                      // 6 Float
                               double,                     // 7 Double
                               std::string,                // 8 Text (UTF-8)
                               std::vector<std::uint8_t>,  // 9 Binary
                               cell::Money,                // 10
                               cell::Numeric,              // 11
                               cell::DateTime,             // 12
                               cell::Guid,                 // 13
                               cell::DateTimeExtended>;    // 14

enum class CellKind : std::uint8_t {
  Null, Bool, Byte, Int, Long, BigInt, Float, Double, Text, Binary, Money, Numeric, DateTime, Guid,
  DateTimeExtended,
};
inline CellKind cell_kind(const CellValue& v) { return static_cast<CellKind>(v.index()); }

using AccessRow = std::vector<CellValue>;

struct TableRows {
  std::vector<AccessRow> rows;
  std::uint64_t skipped = 0;
};

}  // namespace accessdb
