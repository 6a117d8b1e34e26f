// A test-only writer of small Access files, byte by byte: the header page (scrambled, with a database
// key), MSysObjects at page 2 with a row per table, table definitions over one or several pages, usage
// maps of type 0 and 1, data pages with rows given as bytes, and long-value pages. Damage helpers change
// the built bytes afterwards.
//
//   testing::FileBuilder b(1);                       // version byte: 0 Jet3, 1 Jet4, 2..6 ACE
//   testing::Table t{"Birds", {testing::Column::fixed("Id", format::kTypeLong),
//                              testing::Column::variable("Ring", format::kTypeText)}};
//   t.rows.push_back({b.encode_row(t.columns, {std::int64_t{1}, std::string("TR-1")})});
//   std::uint32_t tdef_page = b.add_table(t);
//   std::vector<std::uint8_t> file = b.build();
//   testing::TempFile tmp(file);                     // then open_database(tmp.path())
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "accessdb/format.h"
#include "accessdb/types.h"

namespace accessdb::testing {

// One column of a table. Unset layout fields (number, var_index, fixed_offset) are assigned by
// FileBuilder::resolve in declaration order: numbers 0, 1, …; variable indexes 0, 1, … over the variable
// columns; fixed offsets packed one after another over the fixed columns (Boolean columns take none).
struct Column {
  std::string name;
  std::uint8_t type = format::kTypeLong;
  bool fixed = true;
  std::uint16_t length = 0;  // 0: the type's width (Text: 255 characters, i.e. 510 bytes in Jet4)
  std::uint8_t flags = 0;    // 0: 0x03 for fixed columns, 0x02 for variable ones
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  std::optional<std::uint16_t> number;
  std::optional<std::uint16_t> var_index;
  std::optional<std::uint16_t> fixed_offset;

  static Column fixed_col(std::string name, std::uint8_t type, std::uint16_t length = 0);
  static Column variable(std::string name, std::uint8_t type, std::uint16_t length = 0);
};

// Width of a fixed value of `type` in a row (0 for Boolean and the variable kinds).
std::uint16_t fixed_width(std::uint8_t type);

// A cell for encode_row:
//   Null: no value (null-mask bit clear);
//   bool: Boolean columns (the mask bit);
//   int64: Byte, Integer, Long, Complex, BigInt, Money (count of ten-thousandths);
//   double: Single, Double, DateTime;
//   string: Text (UTF-8 in; Jet3 stores Latin-1, Jet4 plain UTF-16LE);
//   bytes: the field's bytes as stored (Binary, Guid, Numeric, Unknown, Memo/Ole long-value fields,
//          or any column whose bytes a test wants to control).
struct Null {};
using Value = std::variant<Null, bool, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

// A row as it goes on a data page: its bytes and the flag bits (0x4000, 0x8000) of its row-offset entry.
struct Row {
  Row() = default;
  Row(std::vector<std::uint8_t> row_bytes, std::uint16_t entry_flags = 0)  // NOLINT(implicit)
      : bytes(std::move(row_bytes)), flags(entry_flags) {}
  std::vector<std::uint8_t> bytes;
  std::uint16_t flags = 0;
};

struct Table {
  Table() = default;
  Table(std::string table_name, std::vector<Column> table_columns)
      : name(std::move(table_name)), columns(std::move(table_columns)) {}

  std::string name;
  std::vector<Column> columns;
  std::vector<Row> rows;
  char table_type = 'N';                 // 'S' for system tables
  bool in_catalog = true;                // gets a row of Type 1 in MSysObjects
  std::int32_t catalog_flags = 0;
  int map_type = 0;                      // usage map: 0 inline bitmap, 1 map of bitmap pages
  std::uint32_t rows_per_page = 0;       // 0: as many as fit
};

enum class LongValueForm { Inline, SingleRow, Chain };

class FileBuilder {
 public:
  explicit FileBuilder(std::uint8_t version = 1);

  [[nodiscard]] std::uint8_t version() const { return version_; }
  [[nodiscard]] bool jet3() const { return version_ == 0; }
  [[nodiscard]] const JetFormat& format() const { return format_; }
  [[nodiscard]] std::uint32_t page_size() const { return format_.page_size; }

  // ---- Header (page 0) ----
  // Database key: build() scrambles every page but page 0 with RC4 keyed by key XOR page number.
  void set_database_key(std::uint32_t key) { db_key_ = key; }
  void set_code_page(std::uint16_t code_page) { code_page_ = code_page; }
  // Page-0 bytes as stored, outside the scrambled region (for example the EncryptionInfo at 665).
  void set_header_bytes(std::size_t offset, std::span<const std::uint8_t> bytes);

  // ---- Raw pages ----
  // Appends a page (bytes cut or zero-padded to the page size) and returns its number.
  std::uint32_t add_page(std::vector<std::uint8_t> bytes = {});
  // The plain bytes of a page already added (before build() applies the database key).
  std::vector<std::uint8_t>& page(std::uint32_t number);
  [[nodiscard]] std::uint32_t page_count() const { return static_cast<std::uint32_t>(pages_.size()); }

  // A data page (type 0x01) with these rows in slot order: slot 0 ends at the page end, slot i where slot
  // i - 1 starts. `owner` goes to bytes 4..7. Fails (throws std::length_error) when the rows do not fit.
  std::uint32_t add_data_page(const std::vector<Row>& rows, std::uint32_t owner = 0);
  // Lays rows out on a page image as add_data_page does (for tests that build pages by hand).
  std::vector<std::uint8_t> data_page_bytes(const std::vector<Row>& rows, std::uint32_t owner = 0) const;

  // ---- Usage maps ----
  // Row bytes of an inline (type 0) map listing `pages` from `start`; the bitmap is at least 64 bytes
  // (Jet4) or 128 (Jet3) and as long as needed.
  std::vector<std::uint8_t> inline_map(const std::vector<std::uint32_t>& pages, std::uint32_t start = 0) const;
  // An inline map starting at the first listed page (rounded down to 8), or a type-1 map when that
  // would not fit a page: what add_table writes for map type 0.
  std::vector<std::uint8_t> fitting_inline_map(const std::vector<std::uint32_t>& pages);
  // Row bytes of a type-1 map: adds the bitmap pages (type 0x05) that list `pages`.
  std::vector<std::uint8_t> page_map(const std::vector<std::uint32_t>& pages);
  // Puts a map row on a page of its own and returns its RowPointer.
  RowPointer add_map_row(std::vector<std::uint8_t> row);

  // ---- Long values ----
  // The bytes of a Memo / Ole field that holds `data`. SingleRow and Chain put the data on "LVAL" pages
  // (shared between long values); Chain cuts it into pieces of `piece` bytes.
  std::vector<std::uint8_t> long_value(std::span<const std::uint8_t> data, LongValueForm form,
                                       std::uint32_t piece = 1000);
  // Adds one row to the current long-value page (opening a new one when it is full).
  RowPointer add_long_value_row(std::vector<std::uint8_t> row);

  // ---- Tables ----
  // The columns with every layout field assigned (see Column).
  std::vector<Column> resolve(std::vector<Column> columns) const;
  // The bytes of one row of a table with these columns (resolved here), in the format's row layout
  // (Jet3 jump tables included). `values` pairs with `columns`; missing values are Null.
  std::vector<std::uint8_t> encode_row(const std::vector<Column>& columns, const std::vector<Value>& values) const;
  // The definition bytes (joined form, starting with the first page's 8-byte page header).
  std::vector<std::uint8_t> definition_bytes(const Table& table, RowPointer used_map) const;
  // Writes the table's data pages, usage map and definition; lists it in MSysObjects unless told not to.
  // A definition longer than a page fills the first page and goes on at byte 8 of continuation pages
  // (added after the table's other pages), chained through bytes 4..7. Returns the first definition page.
  std::uint32_t add_table(const Table& table);
  // Another MSysObjects row (a form, query, …; `id` as stored).
  void add_catalog_object(std::string name, std::int16_t type, std::int32_t id, std::int32_t flags = 0);
  // Leaves these columns out of MSysObjects' definition (to build a damaged catalog).
  void omit_catalog_column(std::string name) { omit_catalog_.push_back(std::move(name)); }

  // The whole file: MSysObjects written at page 2, the header scrambled, pages keyed.
  [[nodiscard]] std::vector<std::uint8_t> build() const;

 private:
  struct CatalogObject {
    std::string name;
    std::int16_t type;
    std::int32_t id;
    std::int32_t flags;
  };
  std::uint32_t write_definition(const Table& table, RowPointer used_map, std::optional<std::uint32_t> first_page);

  std::uint8_t version_;
  JetFormat format_;
  std::uint32_t db_key_ = 0;
  std::uint16_t code_page_ = 1252;
  std::vector<std::vector<std::uint8_t>> pages_;
  std::vector<CatalogObject> catalog_;
  std::vector<std::string> omit_catalog_;
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> header_extra_;
  // The open long-value page and its rows.
  std::optional<std::uint32_t> lval_page_;
  std::vector<Row> lval_rows_;
};

// ---- Damage helpers on built bytes ----
void set_byte(std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint8_t value);
void set_u16(std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint16_t value);
void set_u32(std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint32_t value);
void truncate_to(std::vector<std::uint8_t>& file, std::uint64_t size);

// UTF-8 text as plain UTF-16LE bytes (Jet4 names and text).
std::vector<std::uint8_t> utf16le(const std::string& utf8);

// A file in the temporary folder holding `bytes`, removed when dropped.
class TempFile {
 public:
  explicit TempFile(std::span<const std::uint8_t> bytes);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace accessdb::testing
