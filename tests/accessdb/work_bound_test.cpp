// The reader's work on files built to make the most work for the least output, counted in the units of
// AccessDatabase::work() and held to the bounds that the reader states for each operation.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <variant>
#include <vector>

#include "accessdb/access.h"
#include "tests/accessdb/builder.h"
#include "tests/accessdb/hostile_files.h"

namespace accessdb {
namespace {

namespace tb = testing;

struct TableRead {
  std::uint64_t work = 0;  // added by the row read alone
  std::uint64_t rows = 0;
  std::uint64_t skipped = 0;
  std::uint64_t null_cells = 0;
};

// Opens the file, reads the definition of table "T" and then its rows, all columns chosen.
TableRead read_table(AccessDatabase& db) {
  auto catalog = read_catalog(db);
  if (!catalog) throw std::runtime_error(catalog.error().text());
  const auto entry = std::find_if(catalog->begin(), catalog->end(), [](const CatalogEntry& e) { return e.name == "T"; });
  if (entry == catalog->end()) throw std::runtime_error("no table T");
  auto def = read_table_definition(db, entry->name, entry->page);
  if (!def) throw std::runtime_error(def.error().text());
  std::vector<std::size_t> all(def->columns.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  TableRead out;
  const std::uint64_t before = db.work();
  auto skipped = for_each_table_row(db, *def, all, [&out](AccessRow&& cells) {
    ++out.rows;
    for (const CellValue& c : cells) out.null_cells += cell_kind(c) == CellKind::Null ? 1 : 0;
    return true;
  });
  if (!skipped) throw std::runtime_error(skipped.error().text());
  out.skipped = *skipped;
  out.work = db.work() - before;
  EXPECT_LE(out.work, table_read_work_bound(db, all.size(), out.rows + out.skipped));
  return out;
}

// Every row's Memo names one chain of 4-byte rows whose every step moves to another page. A step used to
// cost the 4 bytes of its row while it read (and, with a database key, decoded) a whole page: 1,000
// such values read about one page per 6 bytes of budget. Now a page is read from the file at most twice,
// and the walk is charged its rows: the read stays within its bound, and the values past the budget are
// Null as before.
TEST(ReadWork, ChainsOfEmptyRowsReadEachPageAtMostTwice) {
  const struct {
    std::uint8_t version;
    std::uint32_t key;
  } cases[] = {{1, 0}, {1, 0x5A17C3E1}, {0, 0}, {0, 0x5A17C3E1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " key " + std::to_string(c.key));
    tb::TempFile file(tb::chain_of_empty_rows(c.version, c.key, 96 << 10));
    auto db = open_database(file.path());
    ASSERT_TRUE(db) << db.error().text();
    const std::uint64_t opened = db->work();
    const TableRead r = read_table(*db);
    EXPECT_EQ(r.rows, 1000u);
    EXPECT_EQ(r.skipped, 0u);
    // The budget (the file's size) pays for a few walks of the chain: the other values are Null.
    EXPECT_GT(r.null_cells, 990u);
    EXPECT_LT(r.null_cells, 1000u);
    // Pages read from the file, over the whole session: at most two reads of each.
    EXPECT_LE(db->work() - opened, 2 * db->file_length() + table_read_work_bound(*db, 1, 1000) +
                                       definition_work_bound(*db) * 2);
  }
}

// A catalog whose Name column is a Memo, every row naming the same chain of 4-byte rows with the name at
// its end: reading the catalog stays within a definition and a table read of its four columns.
TEST(ReadWork, CatalogOfChainedNamesStaysWithinItsBound) {
  for (const std::uint8_t version : {std::uint8_t{1}, std::uint8_t{0}}) {
    SCOPED_TRACE(version);
    tb::TempFile file(tb::catalog_of_chained_names(version, 96 << 10));
    auto db = open_database(file.path());
    ASSERT_TRUE(db) << db.error().text();
    const std::uint64_t before = db->work();
    auto catalog = read_catalog(*db);
    ASSERT_TRUE(catalog) << catalog.error().text();
    // 1,000 rows, each a walk of the whole chain: a few fit the budget, the rest have no name.
    EXPECT_GT(catalog->size(), 0u);
    EXPECT_LT(catalog->size(), 20u);
    for (const CatalogEntry& e : *catalog) EXPECT_EQ(e.name, "N");
    EXPECT_LE(db->work() - before, definition_work_bound(*db) + table_read_work_bound(*db, 4, 1000));
  }
}

// 250 Yes/No columns and 5 Byte columns on one mask bit and one fixed byte, over pages of 4-byte rows
// (3 in Jet3): every row reads its byte five times and is skipped. Its fields are checked before a cell
// is decoded, so a skipped row costs its bytes and a check, not 252 cells.
TEST(ReadWork, SkippedRowsCostTheirBytesNotTheirCells) {
  for (const std::uint8_t version : {std::uint8_t{1}, std::uint8_t{0}}) {
    SCOPED_TRACE(version);
    tb::TempFile file(tb::yes_no_over_tiny_rows(version, 128 << 10));
    auto db = open_database(file.path());
    ASSERT_TRUE(db) << db.error().text();
    const TableRead r = read_table(*db);
    EXPECT_EQ(r.rows, 0u);
    EXPECT_GT(r.skipped, 10'000u);
    // Pages read, copied, their slots and rows: a few units per byte of the file, whatever the columns.
    EXPECT_LE(r.work, 8 * db->file_length());
  }
}

}  // namespace
}  // namespace accessdb
