// Table definitions: columns and names in both formats, chains of pages, loops, pages outside the file,
// damaged counts; and the catalog's own definition on the real files.
#include <filesystem>
#include <iconv.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "accessdb/access.h"
#include "accessdb/bytes.h"
#include "accessdb/format.h"
#include "accessdb/table.h"
#include "tests/accessdb/builder.h"

namespace accessdb {
namespace {

using testing::Column;
using testing::FileBuilder;
using testing::Table;
using testing::TempFile;

// Directory of real database files under the shared test data; the tests that read it skip when it
// is absent.
const std::filesystem::path kFiles = std::filesystem::path(VANDREL_TESTDATA) / "access" / "files";

// Runs built bytes through the same path as a file on disk: write them to a temporary file, open
// it, then read the definition at `page`. An open error is returned as it is. The table name comes
// from the caller, not from the page, which is why the sorted-columns test gets back "given name".
Result<TableDefinition> definition_of(const std::vector<std::uint8_t>& file, const std::string& name,
                                      std::uint32_t page) {
  // The database object is declared after `tmp`, so it is destroyed first and the temporary file
  // outlives every read made through it.
  TempFile tmp(file);
  auto db = open_database(tmp.path());
  if (!db) return db.error();
  return read_table_definition(*db, name, page);
}

// A table whose descriptors are not in number order, with non-ASCII names and a Numeric column.
Table sample_table(bool jet3) {
  Column id = Column::fixed_col("Id", format::kTypeLong);
  // The numbers are deliberately out of descriptor order (Id 2, text 0, Yes 1, Price 5, Big 5).
  // Sorting by number must therefore give text, Yes, Id, Price, Big.
  id.number = 2;
  Column ring = Column::variable(jet3 ? "Umsätze" : "字段0", format::kTypeText);
  ring.number = 0;
  Column flag = Column::fixed_col("Yes", format::kTypeBoolean);
  flag.number = 1;
  Column price = Column::fixed_col("Price", jet3 ? format::kTypeMoney : format::kTypeNumeric);
  price.number = 5;
  // Precision and scale are set even for the Jet3 Money column, and the test expects 24 and 10
  // back in every version.
  price.precision = 24;
  price.scale = 10;
  // The reader is expected to keep this column's raw code 0x11 and its length of 40, while giving
  // it the Unknown kind.
  Column blob = Column::fixed_col("Big", format::kTypeBigBinary, 40);
  blob.number = 5;  // same number as Price: the sort keeps descriptor order
  return Table("Birds", {id, ring, flag, price, blob});
}

TEST(TableDefinition, ColumnsSortedByNumberWithTheirFields) {
  // Version 0 is the Jet3 case here; the other versions run the same checks with Jet4 names and a
  // Numeric column.
  for (std::uint8_t version : {0, 1, 3}) {
    SCOPED_TRACE(static_cast<int>(version));
    const bool jet3 = version == 0;
    FileBuilder b(version);
    Table t = sample_table(jet3);
    // `cols[0]` is Id, the first column in `t.columns`, and the builder's resolved fixed offset
    // for it is compared with the reader's later.
    const auto cols = b.resolve(t.columns);
    // Each of the 30 rows is given only its first value, `i`. At 10 rows a page that makes 3 data
    // pages, which is what `data_pages` must list.
    for (int i = 0; i < 30; ++i) t.rows.push_back({b.encode_row(t.columns, {std::int64_t{i}})});
    t.rows_per_page = 10;
    const std::uint32_t page = b.add_table(t);
    auto def = definition_of(b.build(), "given name", page);
    ASSERT_TRUE(def.ok()) << def.error().text();
    EXPECT_EQ(def->name, "given name");
    EXPECT_EQ(def->row_count, 30u);
    EXPECT_EQ(def->data_pages.size(), 3u);
    ASSERT_EQ(def->columns.size(), 5u);
    const char* names[] = {jet3 ? "Umsätze" : "字段0", "Yes", "Id", "Price", "Big"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(def->columns[i].name, names[i]);
    const ColumnDef& text = def->columns[0];
    EXPECT_EQ(text.column_type, ColumnType::Text);
    EXPECT_FALSE(text.is_fixed);
    EXPECT_EQ(text.var_index, 0);
    // Text length is in bytes: 255 in Jet3 and twice that elsewhere, the same doubling the oracle
    // test applies to widths.
    EXPECT_EQ(text.length, jet3 ? 255 : 510);
    const ColumnDef& id = def->columns[2];
    EXPECT_EQ(id.column_type, ColumnType::Long);
    EXPECT_TRUE(id.is_fixed);
    EXPECT_EQ(id.number, 2);
    EXPECT_EQ(id.fixed_offset, *cols[0].fixed_offset);
    EXPECT_EQ(id.length, 4);
    EXPECT_EQ(def->columns[1].column_type, ColumnType::Boolean);
    const ColumnDef& price = def->columns[3];
    EXPECT_EQ(price.column_type, jet3 ? ColumnType::Money : ColumnType::Numeric);
    EXPECT_EQ(price.precision, 24);
    EXPECT_EQ(price.scale, 10);
    EXPECT_EQ(price.fixed_offset, 4);
    const ColumnDef& big = def->columns[4];
    EXPECT_EQ(big.type_code, 0x11);
    EXPECT_EQ(big.column_type, ColumnType::Unknown);
    EXPECT_EQ(big.length, 40);
  }
}

TEST(TableDefinition, TypeCodesMapToTheirKinds) {
  const struct {
    std::uint8_t code;
    ColumnType type;
  } cases[] = {
      {0x01, ColumnType::Boolean}, {0x02, ColumnType::Byte},     {0x03, ColumnType::Integer},
      {0x04, ColumnType::Long},    {0x05, ColumnType::Money},    {0x06, ColumnType::Single},
      {0x07, ColumnType::Double},  {0x08, ColumnType::DateTime}, {0x09, ColumnType::Binary},
      {0x0A, ColumnType::Text},    {0x0B, ColumnType::Ole},      {0x0C, ColumnType::Memo},
      {0x0D, ColumnType::Unknown}, {0x0E, ColumnType::Unknown},  {0x0F, ColumnType::Guid},
      {0x10, ColumnType::Numeric}, {0x11, ColumnType::Unknown},  {0x12, ColumnType::Complex},
      {0x13, ColumnType::BigInt},  {0x14, ColumnType::DateTimeExtended}, {0x00, ColumnType::Unknown},
      {0x15, ColumnType::Unknown}, {0xFF, ColumnType::Unknown},
  };
  // The code is streamed as an int so that a failure prints it as a number rather than as a
  // character.
  for (const auto& c : cases) EXPECT_EQ(column_type_from_code(c.code), c.type) << int{c.code};
}

std::uint32_t next_of(FileBuilder& b, std::uint32_t page) {
  // Reads the next-page field straight from the builder's copy of a page, before the file is
  // built.
  return bytes::load_u32(b.page(page).data() + format::kTdefNextPageOffset);
}
void set_next(FileBuilder& b, std::uint32_t page, std::uint32_t next) {
  bytes::store_u32(b.page(page).data() + format::kTdefNextPageOffset, next);
}

// The byte at offset `x` of the joined definition that starts at `first`.
std::uint8_t* joined_at(FileBuilder& b, std::uint32_t first, std::size_t x) {
  // The first page gives all of its `page_size()` bytes to the joined definition, and each
  // continuation page gives everything after its 8-byte header. With 4096-byte pages, x = 5000
  // leaves 904 after the first page; that is below 4088, so the byte sits at offset 912 of the
  // second page.
  std::uint32_t page = first;
  if (x < b.page_size()) return b.page(page).data() + x;
  x -= b.page_size();
  page = next_of(b, page);
  // Follows the next-page fields for as many whole continuation pages as `x` still spans.
  while (x >= b.page_size() - 8) {
    x -= b.page_size() - 8;
    page = next_of(b, page);
  }
  return b.page(page).data() + 8 + x;
}

TEST(TableDefinition, DefinitionOverSeveralPages) {
  for (std::uint8_t version : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(version));
    // 250 columns: about three pages of definition in Jet3, two in Jet4.
    std::vector<Column> cols;
    // 250 text columns are enough to push the definition past one page in both formats.
    for (int i = 0; i < 250; ++i) cols.push_back(Column::variable("column" + std::to_string(i), format::kTypeText));
    FileBuilder b(version);
    const std::uint32_t first = b.add_table(Table("Wide", cols));
    // Without a next page the test would never exercise the chain, so it stops here instead of
    // passing trivially.
    ASSERT_NE(next_of(b, first), 0u);
    auto def = definition_of(b.build(), "Wide", first);
    ASSERT_TRUE(def.ok()) << def.error().text();
    ASSERT_EQ(def->columns.size(), 250u);
    for (std::size_t i = 0; i < 250; ++i) {
      EXPECT_EQ(def->columns[i].name, "column" + std::to_string(i));
      // Variable columns are expected to get consecutive variable indexes in number order.
      EXPECT_EQ(def->columns[i].var_index, i);
    }
  }
}

// Shared by the damaged file and by the test that works out where the first column name starts, so
// both agree on the layout.
constexpr int kDamagedColumns = 100;

// Builds a Jet4 file with one table whose definition spans two pages; `damage` changes the plain pages
// before the file is built.
template <class Damage>
Result<TableDefinition> damaged_definition(Damage damage, std::uint8_t version = 1) {
  FileBuilder b(version);
  std::vector<Column> cols;
  for (int i = 0; i < kDamagedColumns; ++i) {
    // Long names make the definition spill onto a second page, so damage to the chain or to the
    // names has a continuation page to act on.
    cols.push_back(Column::variable("a_longer_column_" + std::to_string(i), format::kTypeText));
  }
  const std::uint32_t first = b.add_table(Table("T", cols));
  // The damage is applied to the builder's pages, so `build()` writes the damaged bytes into the
  // file.
  damage(b, first);
  return definition_of(b.build(), "T", first);
}


TEST(TableDefinition, RefusesLoopsForeignPagesAndPagesOutsideTheFile) {
  const struct {
    const char* what;
    std::function<void(FileBuilder&, std::uint32_t)> damage;
    std::string text;  // the error text starts with this
  } cases[] = {
      {"chain back to the first page",
       [](FileBuilder& b, std::uint32_t first) { set_next(b, next_of(b, first), first); },
       "invalid table definition: definition page chain loops"},
      {"page naming itself", [](FileBuilder& b, std::uint32_t first) { set_next(b, first, first); },
       "invalid table definition: definition page chain loops"},
      {"next page outside the file", [](FileBuilder& b, std::uint32_t first) { set_next(b, next_of(b, first), 9999); },
       "page 9999 out of range (max page: "},
      {"next page past u32 range of pages", [](FileBuilder& b, std::uint32_t first) { set_next(b, first, 0xFFFFFFFF); },
       "page 4294967295 out of range (max page: "},
      {"continuation page of another type",
       [](FileBuilder& b, std::uint32_t first) { b.page(next_of(b, first))[0] = format::kPageTypeData; },
       "invalid table definition: continuation page is not a table definition page"},
      {"first page of another type", [](FileBuilder& b, std::uint32_t first) { b.page(first)[0] = format::kPageTypeData; },
       "invalid table definition: not a table definition page"},
      {"first page blank", [](FileBuilder& b, std::uint32_t first) { b.page(first).assign(b.page_size(), 0); },
       "invalid table definition: not a table definition page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto def = damaged_definition(c.damage);
    ASSERT_FALSE(def.ok());
    // `rfind(text, 0)` returns 0 only when the error text starts with the expected text, so the
    // cases match by prefix.
    EXPECT_EQ(def.error().text().rfind(c.text, 0), 0u) << def.error().text();
  }
}

TEST(TableDefinition, DamagedCountsAndNamesAreRefused) {
  using format::kJet4Tdef;
  // The names follow the header and the 100 column entries. This is the offset of the first name's
  // length field in the joined definition, and `joined_at` maps it to a page because it may lie
  // past the first page.
  const std::size_t names_at = kJet4Tdef.header_end + kDamagedColumns * kJet4Tdef.column_entry;
  const struct {
    const char* what;
    std::function<void(FileBuilder&, std::uint32_t)> damage;
    std::string text;
  } cases[] = {
      {"more columns than a table holds",
       [](FileBuilder& b, std::uint32_t first) { bytes::store_u16(b.page(first).data() + kJet4Tdef.num_cols, 0xFFFF); },
       "invalid table definition: more than 255 columns"},
      {"index count past the end",
       [](FileBuilder& b, std::uint32_t first) { bytes::store_u32(b.page(first).data() + kJet4Tdef.num_real_idx, 0xFFFFFFFF); },
       "invalid table definition: index entries run past the end of the definition"},
      {"index count that leaves no room for the columns",
       [](FileBuilder& b, std::uint32_t first) { bytes::store_u32(b.page(first).data() + kJet4Tdef.num_real_idx, 20); },
       "invalid table definition: "},
      {"name longer than a column name may be",
       [&](FileBuilder& b, std::uint32_t first) { bytes::store_u16(joined_at(b, first, names_at), 0xFFFE); },
       "invalid table definition: column name longer than 64 characters"},
      {"odd name length",
       [&](FileBuilder& b, std::uint32_t first) { bytes::store_u16(joined_at(b, first, names_at), 3); },
       "invalid table definition: invalid UTF-16LE name"},
      {"lone surrogate in a name",
       [&](FileBuilder& b, std::uint32_t first) { bytes::store_u16(joined_at(b, first, names_at + 2), 0xD800); },
       "invalid table definition: invalid UTF-16LE name"},
      {"usage map row missing",
       [](FileBuilder& b, std::uint32_t first) { bytes::store_u32(b.page(first).data() + kJet4Tdef.used_pages_map, (3u << 8) | 7); },
       "invalid usage map: "},
      {"usage map on a page outside the file",
       [](FileBuilder& b, std::uint32_t first) { bytes::store_u32(b.page(first).data() + kJet4Tdef.used_pages_map, 0x00FFFF00); },
       "page 65535 out of range (max page: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto def = damaged_definition(c.damage);
    ASSERT_FALSE(def.ok());
    EXPECT_EQ(def.error().text().rfind(c.text, 0), 0u) << def.error().text();
  }
}

TEST(TableDefinition, NamesOfJet3AreLatin1AndNeverFail) {
  // Every byte value is a character of its own; Jet3 names cannot be refused for their bytes.
  std::vector<std::uint8_t> tdef(format::kJet3Tdef.header_end, 0);
  tdef.push_back(3);
  for (std::uint8_t c : {0x55, 0xE4, 0x9F}) tdef.push_back(c);
  std::uint64_t pos = format::kJet3Tdef.header_end;
  // `pos` is passed in so the call can advance it past what it reads.
  auto names = read_tdef_names(tdef, pos, 1, true);
  ASSERT_TRUE(names.ok());
  // Each byte becomes the code point of the same value: 0x55 is "U", 0xE4 becomes C3 A4, and even
  // the control value 0x9F is kept, as C2 9F.
  EXPECT_EQ((*names)[0], "U\xC3\xA4\xC2\x9F");
  // The position has moved past the length byte and the 3 name bytes, which is exactly the
  // buffer's end.
  EXPECT_EQ(pos, tdef.size());
}

// MSysObjects' own definition on every complete real file: its 17 columns, in number order.
TEST(TableDefinition, CatalogDefinitionOfEveryRealFile) {
  if (!std::filesystem::is_directory(kFiles)) GTEST_SKIP() << "no shared test data";
  const char* expected[] = {"Id", "ParentId", "Name", "Type", "DateCreate", "DateUpdate", "Owner", "Flags",
                            "Database", "Connect", "ForeignName", "RmtInfoShort", "RmtInfoLong", "Lv",
                            "LvProp", "LvModule", "LvExtra"};
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kFiles)) {
    SCOPED_TRACE(entry.path().filename().string());
    auto db = open_database(entry.path().string());
    // Files that fail to open, or are too short to hold the catalog page, are skipped and not
    // counted.
    if (!db.ok() || db->max_page() < format::kCatalogPage) continue;
    auto def = read_table_definition(*db, "MSysObjects", format::kCatalogPage);
    ASSERT_TRUE(def.ok()) << def.error().text();
    ASSERT_EQ(def->columns.size(), 17u);
    for (std::size_t i = 0; i < 17; ++i) {
      EXPECT_EQ(def->columns[i].name, expected[i]);
      // The catalog's columns are numbered 0 to 16, so after sorting each column's number equals
      // its place.
      EXPECT_EQ(def->columns[i].number, i);
    }
    EXPECT_EQ(def->columns[3].column_type, ColumnType::Integer);
    EXPECT_EQ(def->columns[2].column_type, ColumnType::Text);
    ASSERT_FALSE(def->data_pages.empty());
    // Every page listed as data must really carry the data page type.
    for (std::uint32_t p : def->data_pages) {
      auto page = read_page(*db, p);
      ASSERT_TRUE(page.ok()) << page.error().text();
      EXPECT_EQ((*page)[0], format::kPageTypeData) << p;
    }
    ++files;
  }
  // Requires at least 30 files to have been checked, so skipping every file cannot pass silently.
  EXPECT_GE(files, 30);
}

// One column of an oracle schema line: "\t[Name]\t\t\tType (a, b) NOT NULL, ".
struct SchemaColumn {
  std::string name;
  std::string type;
  // `a` and `b` hold the first and second numbers in parentheses, and stay -1 when the line has
  // none.
  int a = -1;
  int b = -1;
};

std::vector<SchemaColumn> read_schema(const std::filesystem::path& path) {
  std::vector<SchemaColumn> out;
  std::ifstream in(path);
  // Only lines that start with "\t[" and contain "]\t" are columns. "\t[Price]\t\t\tNumeric (18,
  // 4) NOT NULL, " gives name Price, type Numeric, a 18 and b 4. "Text (50)" leaves b at -1, and
  // "Long NOT NULL," gives type Long, cut at the first space or comma.
  for (std::string line; std::getline(in, line);) {
    const auto open = line.find("\t[");
    const auto close = line.find("]\t");
    if (open != 0 || close == std::string::npos) continue;
    SchemaColumn c;
    c.name = line.substr(2, close - 2);
    // Skips the tabs that follow the closing bracket, up to the type.
    std::string rest = line.substr(line.find_first_not_of('\t', close + 1));
    const auto paren = rest.find(" (");
    if (paren != std::string::npos) {
      c.type = rest.substr(0, paren);
      std::sscanf(rest.c_str() + paren, " (%d, %d)", &c.a, &c.b);
    } else {
      c.type = rest.substr(0, rest.find_first_of(" ,"));
    }
    out.push_back(c);
  }
  return out;
}

// A Jet3 name as the oracle prints it: our characters are the stored bytes (U+0000..U+00FF), which the
// oracle reads in the file's code page.
std::string in_code_page(const std::string& latin1_as_utf8, unsigned code_page) {
  std::string raw;
  // Undoes the UTF-8 of U+0080 to U+00FF back to the stored byte: the lead byte gives the top two
  // bits and the next byte the low six. For example, C3 A4 gives (3 << 6) | 0x24 = 0xE4.
  for (std::size_t i = 0; i < latin1_as_utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(latin1_as_utf8[i]);
    if (c < 0x80) {
      raw.push_back(static_cast<char>(c));
    } else {
      raw.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(latin1_as_utf8[++i]) & 0x3F)));
    }
  }
  // Decodes the stored bytes in the file's code page. If the converter cannot be opened or the
  // conversion fails, the Latin-1 reading is returned unchanged.
  iconv_t cd = iconv_open("UTF-8", ("CP" + std::to_string(code_page)).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return latin1_as_utf8;
  // Room for four UTF-8 bytes per input byte, plus a little more.
  std::string out(raw.size() * 4 + 4, '\0');
  char* in = raw.data();
  std::size_t in_left = raw.size();
  char* o = out.data();
  std::size_t out_left = out.size();
  const std::size_t r = iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return latin1_as_utf8;
  // Drops the unused tail of the output buffer.
  out.resize(out.size() - out_left);
  return out;
}

// Every table the oracle printed: the same columns, in column-number order, with their declared types,
// Text widths and Numeric precision and scale.
TEST(TableDefinition, RealTablesMatchTheOracleSchemas) {
  const auto oracle = std::filesystem::path(VANDREL_TESTDATA) / "access" / "oracle";
  if (!std::filesystem::is_directory(oracle)) GTEST_SKIP() << "no shared test data";
  // Maps the oracle's first type word to a kind: Currency to Money, Replication to Guid, and
  // Unknown_0012 to Complex, the kind that code 0x12 maps to.
  const std::map<std::string, ColumnType> types = {
      {"Binary", ColumnType::Binary},     {"Boolean", ColumnType::Boolean},   {"Byte", ColumnType::Byte},
      {"Currency", ColumnType::Money},    {"DateTime", ColumnType::DateTime}, {"Double", ColumnType::Double},
      {"Integer", ColumnType::Integer},   {"Long", ColumnType::Long},         {"Memo/Hyperlink", ColumnType::Memo},
      {"Numeric", ColumnType::Numeric},   {"OLE", ColumnType::Ole},           {"Replication", ColumnType::Guid},
      {"Single", ColumnType::Single},     {"Text", ColumnType::Text},         {"Unknown_0012", ColumnType::Complex},
  };
  int tables = 0;
  for (const auto& dir : std::filesystem::directory_iterator(oracle)) {
    // Each oracle directory is named after a file in the real-files directory; files that fail to
    // open, or whose catalog cannot be read, are skipped.
    auto db = open_database((kFiles / dir.path().filename()).string());
    if (!db.ok()) continue;
    auto catalog = read_catalog(*db);
    if (!catalog.ok()) continue;
    for (const CatalogEntry& e : *catalog) {
      const auto schema_path = dir.path() / (e.name + ".schema");
      // Only tables with a printed schema are compared.
      if (!std::filesystem::exists(schema_path)) continue;
      SCOPED_TRACE(dir.path().filename().string() + " / " + e.name);
      const auto schema = read_schema(schema_path);
      auto def = read_table_definition(*db, e.name, e.page);
      ASSERT_TRUE(def.ok()) << def.error().text();
      ASSERT_EQ(def->columns.size(), schema.size());
      for (std::size_t i = 0; i < schema.size(); ++i) {
        const ColumnDef& col = def->columns[i];
        const SchemaColumn& want = schema[i];
        // Jet3 names are compared after decoding in the file's code page; other names are compared
        // as they are.
        EXPECT_EQ(db->is_jet3() ? in_code_page(col.name, db->code_page()) : col.name, want.name);
        const std::string first_word = want.type.substr(0, want.type.find(' '));
        ASSERT_TRUE(types.count(first_word)) << want.type;
        EXPECT_EQ(col.column_type, types.at(first_word)) << col.name;
        if (first_word == "Text") {
          // The oracle gives Text widths in characters and the definition gives them in bytes, so
          // the width is doubled outside Jet3.
          EXPECT_EQ(col.length, db->is_jet3() ? want.a : 2 * want.a) << col.name;
        }
        if (first_word == "Numeric") {
          EXPECT_EQ(col.precision, want.a) << col.name;
          EXPECT_EQ(col.scale, want.b) << col.name;
        }
      }
      ++tables;
    }
  }
  // Requires at least 150 tables to have been compared, so a largely absent oracle cannot pass
  // unnoticed.
  EXPECT_GE(tables, 150);
}

}  // namespace
}  // namespace accessdb
