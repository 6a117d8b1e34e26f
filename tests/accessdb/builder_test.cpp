// The test-only builder read back through the reader: row layouts of both formats (Jet3 jump tables
// included), long values of the three forms, type-1 maps and large tables.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accessdb/access.h"
#include "accessdb/format.h"
#include "tests/accessdb/builder.h"

namespace accessdb {
namespace {

using testing::Column;
using testing::FileBuilder;
using testing::LongValueForm;
using testing::Null;
using testing::Table;
using testing::TempFile;
using testing::Value;

// Builds b's file into a temporary file and reads back the rows of the first catalog entry named
// `name`, taking each step in order: open, catalog, definition at the entry's page, rows. The
// first failing step's error is returned as is. A name absent from the catalog gives an
// invalid-table-definition error. The temporary file is removed on return, after read_table_rows
// has already produced the result.
Result<TableRows> rows_of(const FileBuilder& b, const std::string& name) {
  TempFile tmp(b.build());
  auto db = open_database(tmp.path());
  if (!db) return db.error();
  auto catalog = read_catalog(*db);
  if (!catalog) return catalog.error();
  for (const CatalogEntry& e : *catalog) {
    if (e.name != name) continue;
    auto def = read_table_definition(*db, e.name, e.page);
    if (!def) return def.error();
    return read_table_rows(*db, *def);
  }
  return JetError::invalid_table_definition("no such table");
}

TEST(Builder, RowsOfEveryCommonKindReadBack) {
  // Version 0 is Jet3, with one-byte text and jump tables in rows; version 1 is Jet4, with
  // UTF-16LE text.
  for (std::uint8_t version : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(version));
    FileBuilder b(version);
    Table t("Birds", {Column::fixed_col("Id", format::kTypeLong), Column::variable("Ring", format::kTypeText),
                      Column::fixed_col("Weight", format::kTypeDouble), Column::fixed_col("Born", format::kTypeDateTime),
                      Column::fixed_col("Price", format::kTypeMoney), Column::fixed_col("Male", format::kTypeBoolean),
                      Column::variable("Notes", format::kTypeMemo), Column::variable("Photo", format::kTypeOle),
                      Column::fixed_col("Age", format::kTypeInteger), Column::variable("Owner", format::kTypeText)});
    const std::string long_text(5000, 'x');
    const std::vector<std::uint8_t> photo(9000, 0x5A);
    const std::string owner = version == 0 ? "Müller" : "Ayşe";  // Jet3 text is one byte a character
    const std::string short_text = "short note";
    // Inline long values carry the field bytes as stored, so the text is pre-encoded per format.
    // Plain ASCII bytes serve for Jet3, UTF-16LE for Jet4.
    const std::vector<std::uint8_t> short_notes = version == 0
        ? std::vector<std::uint8_t>(short_text.begin(), short_text.end()) : testing::utf16le(short_text);
    const std::vector<std::uint8_t> notes = version == 0 ? std::vector<std::uint8_t>(long_text.begin(), long_text.end())
                                                         : testing::utf16le(long_text);
    // Values pair with columns by position. Chain pieces work out this way: the Jet4 notes are
    // 10000 bytes, cut at 700 into 15 pieces; in Jet3 they are 5000 bytes, giving 8 pieces; the
    // 9000-byte photo gives 6 pieces of 1500. Money is in ten-thousandths, so 19955000 reads back
    // as "1995.5000" and -1 as "-0.0001".
    const std::vector<std::vector<Value>> values = {
        {std::int64_t{1}, std::string("TR-2024-1"), 412.5, 45000.25, std::int64_t{19955000}, true,
         b.long_value(notes, LongValueForm::Chain, 700), b.long_value(photo, LongValueForm::Chain, 1500),
         std::int64_t{-3}, owner},
        {std::int64_t{2}, Null{}, Null{}, Null{}, Null{}, false, b.long_value(short_notes, LongValueForm::Inline),
         b.long_value(std::vector<std::uint8_t>(300, 1), LongValueForm::SingleRow), Null{}, std::string("")},
        // Past 256 bytes: a Jet3 row needs its jump table.
        {std::int64_t{3}, std::string(300, 'r'), 1.0, 2.0, std::int64_t{-1}, true, Null{}, Null{}, std::int64_t{7},
         std::string(200, 'o')},
    };
    // Entry flags 0 mark a live row.
    for (const auto& v : values) t.rows.push_back({b.encode_row(t.columns, v)});
    // Only Id is given, so every other cell is Null. The row is dropped without being counted in
    // `skipped`, so three rows come back and skipped stays 0.
    t.rows.push_back({b.encode_row(t.columns, {std::int64_t{4}}), 0xC000});  // deleted
    b.add_table(t);
    auto rows = rows_of(b, "Birds");
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    EXPECT_EQ(rows->skipped, 0u);
    ASSERT_EQ(rows->rows.size(), 3u);
    const AccessRow& r0 = rows->rows[0];
    // Long reads back as int32 and Integer as int16, matching their stored widths.
    EXPECT_EQ(std::get<std::int32_t>(r0[0]), 1);
    EXPECT_EQ(std::get<std::string>(r0[1]), "TR-2024-1");
    EXPECT_EQ(std::get<double>(r0[2]), 412.5);
    EXPECT_EQ(std::get<cell::DateTime>(r0[3]).days, 45000.25);
    EXPECT_EQ(std::get<cell::Money>(r0[4]).text, "1995.5000");
    EXPECT_TRUE(std::get<bool>(r0[5]));
    // The Memo text returns as UTF-8 in both formats, so it equals the ASCII source string.
    EXPECT_EQ(std::get<std::string>(r0[6]), long_text);
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(r0[7]), photo);
    EXPECT_EQ(std::get<std::int16_t>(r0[8]), -3);
    EXPECT_EQ(std::get<std::string>(r0[9]), owner);
    const AccessRow& r1 = rows->rows[1];
    EXPECT_EQ(cell_kind(r1[1]), CellKind::Null);
    EXPECT_EQ(cell_kind(r1[2]), CellKind::Null);
    EXPECT_FALSE(std::get<bool>(r1[5]));
    EXPECT_EQ(std::get<std::string>(r1[6]), short_text);
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(r1[7]), std::vector<std::uint8_t>(300, 1));
    // An empty string, unlike Null, reads back as an empty text value.
    EXPECT_EQ(std::get<std::string>(r1[9]), "");
    const AccessRow& r2 = rows->rows[2];
    // Owner sits after this 300-character field, so reading it in Jet3 depends on the jump table
    // locating fields past byte 256.
    EXPECT_EQ(std::get<std::string>(r2[1]), std::string(300, 'r'));
    EXPECT_EQ(std::get<cell::Money>(r2[4]).text, "-0.0001");
    EXPECT_EQ(std::get<std::int16_t>(r2[8]), 7);
    EXPECT_EQ(std::get<std::string>(r2[9]), std::string(200, 'o'));
  }
}

// Map type 0 lets add_table fall back to a type-1 map when an inline bitmap would not fit a page;
// map type 1 always writes bitmap pages. 20000 rows spread over many data pages, so every page
// must be found through the map.
TEST(Builder, LargeTablesAndTypeOneMaps) {
  for (int map_type : {0, 1}) {
    SCOPED_TRACE(map_type);
    FileBuilder b(1);
    Table t("Big", {Column::fixed_col("Id", format::kTypeLong), Column::variable("Text", format::kTypeText)});
    t.map_type = map_type;
    for (int i = 0; i < 20000; ++i) {
      t.rows.push_back({b.encode_row(t.columns, {std::int64_t{i}, "row " + std::to_string(i)})});
    }
    b.add_table(t);
    auto rows = rows_of(b, "Big");
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    ASSERT_EQ(rows->rows.size(), 20000u);
    // The last row and one from the middle check that pages are read completely and in order.
    EXPECT_EQ(std::get<std::int32_t>(rows->rows[19999][0]), 19999);
    EXPECT_EQ(std::get<std::string>(rows->rows[12345][1]), "row 12345");
  }
}

}  // namespace
}  // namespace accessdb
