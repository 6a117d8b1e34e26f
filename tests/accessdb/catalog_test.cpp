// The catalog: local tables of MSysObjects in row order, on real files and on built ones.
#include <algorithm>
#include <filesystem>
#include <fstream>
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
using testing::Table;
using testing::TempFile;

// Each oracle/<name>/tables.txt lists the expected tables for the database at files/<name>.
const std::filesystem::path kAccess = std::filesystem::path(VANDREL_TESTDATA) / "access";

// Returns the non-empty lines with any trailing CR stripped, so files with CRLF line endings
// compare equal. An unreadable file yields an empty list.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Every file's catalog lists the oracle's tables, in the oracle's order, each with a readable definition.
TEST(Catalog, RealFilesListTheOraclesTables) {
  if (!std::filesystem::is_directory(kAccess / "oracle")) GTEST_SKIP() << "no shared test data";
  int files = 0;
  for (const auto& dir : std::filesystem::directory_iterator(kAccess / "oracle")) {
    const std::string file = dir.path().filename().string();
    SCOPED_TRACE(file);
    const auto expected = lines_of(dir.path() / "tables.txt");
    auto db = open_database((kAccess / "files" / file).string());
    ASSERT_TRUE(db.ok()) << db.error().text();
    auto catalog = read_catalog(*db);
    if (!catalog.ok()) {
      // Only the truncated file has no catalog: its page 2 lies past the end.
      EXPECT_EQ(file, "mimetype__mdb.mdb");
      EXPECT_EQ(catalog.error().text(), "page 2 out of range (max page: 1)");
      continue;
    }
    std::vector<std::string> names;
    for (const CatalogEntry& e : *catalog) {
      EXPECT_EQ(e.kind, 1);
      EXPECT_FALSE(e.name.empty());
      names.push_back(e.name);
    }
    // The oracle lists the tables it printed in catalog order; ours holds them in the same order.
    std::vector<std::string> ours;
    // Our names are reduced to those the oracle lists, keeping our order. Extra tables are
    // ignored, but order must agree: ours [A, B] against expected [B, A] fails.
    for (const std::string& n : names) {
      if (std::find(expected.begin(), expected.end(), n) != expected.end()) ours.push_back(n);
    }
    EXPECT_EQ(ours, expected);
    // MSysObjects must be present even when the oracle does not list it.
    EXPECT_NE(std::find(names.begin(), names.end(), "MSysObjects"), names.end());
    for (const CatalogEntry& e : *catalog) {
      auto def = read_table_definition(*db, e.name, e.page);
      EXPECT_TRUE(def.ok()) << e.name << ": " << def.error().text();
    }
    ++files;
  }
  // Only files with a catalog are counted, since the truncated one continues before the increment.
  EXPECT_GE(files, 30);
}

// A form named like a table, objects of other kinds and a nameless row: only local tables are kept.
TEST(Catalog, KeepsLocalTablesOnlyInRowOrder) {
  for (std::uint8_t version : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(version));
    FileBuilder b(version);
    // This non-table object shares the table's name; only the Type-1 row named Customers may
    // survive.
    b.add_catalog_object("Customers", static_cast<std::int16_t>(-32768), static_cast<std::int32_t>(0x80000010u));
    const std::uint32_t customers = b.add_table(Table("Customers", {Column::fixed_col("Id", format::kTypeLong)}));
    b.add_catalog_object("Catalog", 5, static_cast<std::int32_t>(0x80000011u), 8);
    // A Type-1 row with an empty name is dropped as well.
    b.add_catalog_object("", 1, 44);
    Table flat("f_0123_Data", {Column::fixed_col("Id", format::kTypeLong)});
    // These flags must be returned as stored, without causing the table to be filtered out.
    flat.catalog_flags = static_cast<std::int32_t>(0x800A0000u);
    const std::uint32_t flat_page = b.add_table(flat);
    TempFile tmp(b.build());
    auto db = open_database(tmp.path());
    ASSERT_TRUE(db.ok()) << db.error().text();
    auto catalog = read_catalog(*db);
    ASSERT_TRUE(catalog.ok()) << catalog.error().text();
    // The three entries are the MSysObjects row that build() writes for page 2 plus the two
    // tables.
    ASSERT_EQ(catalog->size(), 3u);
    EXPECT_EQ((*catalog)[0].name, "MSysObjects");
    EXPECT_EQ((*catalog)[0].page, 2u);
    EXPECT_EQ((*catalog)[0].flags, static_cast<std::int32_t>(0x80000000u));
    EXPECT_EQ((*catalog)[1].name, "Customers");
    EXPECT_EQ((*catalog)[1].page, customers);
    EXPECT_EQ((*catalog)[1].kind, 1);
    EXPECT_EQ((*catalog)[2].name, "f_0123_Data");
    EXPECT_EQ((*catalog)[2].page, flat_page);
    EXPECT_EQ((*catalog)[2].flags, static_cast<std::int32_t>(0x800A0000u));
  }
}

TEST(Catalog, MissingColumnsFailAndFlagsDefaultToZero) {
  // Each case leaves one catalog column out. Id, Name and Type are required; a missing Flags
  // column makes flags read as 0.
  const struct {
    const char* omit;
    const char* error;  // empty: the catalog reads
  } cases[] = {
      {"Id", "invalid table definition: catalog has no column Id"},
      {"Name", "invalid table definition: catalog has no column Name"},
      {"Type", "invalid table definition: catalog has no column Type"},
      {"Flags", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.omit);
    FileBuilder b(1);
    Table t("Birds", {Column::fixed_col("Id", format::kTypeLong)});
    // Nonzero, so a 0 read back shows the default was used rather than the stored value.
    t.catalog_flags = 7;
    b.add_table(t);
    b.omit_catalog_column(c.omit);
    TempFile tmp(b.build());
    auto db = open_database(tmp.path());
    ASSERT_TRUE(db.ok());
    auto catalog = read_catalog(*db);
    // An empty expected error string means the catalog should read successfully.
    if (*c.error != '\0') {
      ASSERT_FALSE(catalog.ok());
      EXPECT_EQ(catalog.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(catalog.ok()) << catalog.error().text();
    // The two entries are MSysObjects and Birds.
    ASSERT_EQ(catalog->size(), 2u);
    EXPECT_EQ((*catalog)[1].flags, 0);
  }
}

}  // namespace
}  // namespace accessdb
