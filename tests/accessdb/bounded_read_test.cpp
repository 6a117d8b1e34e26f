// What a table read may take from a small damaged file, bounded by facts that every file Access writes
// meets: rows do not share bytes, the fields of a row do not share bytes, long values read at most the
// file's size in rows. Sound tables meet every one of them and lose no row.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <variant>
#include <vector>

#include "accessdb/access.h"
#include "accessdb/data/long_value.h"
#include "page_fixture.h"

namespace accessdb {
namespace {

using fixture::Bytes8;

struct Read {
  TableRows rows;
  std::uint64_t file_size = 0;
};

Read read(const std::vector<Bytes8>& pages, const TableDefinition& def) {
  Read out;
  for (const auto& p : pages) out.file_size += p.size();
  fixture::TestDb file(pages);
  AccessDatabase db = file.open();
  auto rows = read_table_rows(db, def);
  if (!rows) throw std::runtime_error(rows.error().text());
  out.rows = std::move(rows).value();
  return out;
}

std::vector<std::size_t> all_columns(const TableDefinition& def) {
  std::vector<std::size_t> all(def.columns.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return all;
}

// Row slots whose offsets alternate, so that every odd slot names the same 1,952-byte row (the even
// ones cannot be located and are skipped): a page of 4 KiB would decode to a megabyte of Binary values.
// Only the first of them is read; the others reach into its bytes and are skipped.
TEST(BoundedTableRead, RowSlotsThatShareBytesAreSkipped) {
  TableDefinition def;
  def.columns.push_back(fixture::column(ColumnType::Binary, 0, false, 0));
  constexpr std::uint16_t kStart = 2048, kEnd = 4000, kSlots = 1000, kPages = 100;
  const Bytes8 row = fixture::jet4_row(1, {}, {Bytes8(kEnd - kStart - 9, 0xAB)}, {0});
  ASSERT_EQ(row.size(), kEnd - kStart);
  Bytes8 page(4096, 0);
  page[0] = 0x01;
  fixture::put_u16(page, 12, kSlots);
  for (std::uint16_t i = 0; i < kSlots; ++i) fixture::put_u16(page, 14 + 2 * i, i % 2 == 0 ? kEnd : kStart);
  std::copy(row.begin(), row.end(), page.begin() + kStart);

  std::vector<Bytes8> pages = {fixture::header_page(1), Bytes8(4096, 0)};
  for (std::uint32_t p = 2; p < 2 + kPages; ++p) {
    pages.push_back(page);
    def.data_pages.push_back(p);
  }
  const Read r = read(pages, def);
  // Per page: slot 0 (the page's last 96 bytes, all zero: Null) and slot 1 are read.
  ASSERT_EQ(r.rows.rows.size(), 2u * kPages);
  EXPECT_EQ(r.rows.skipped, (kSlots - 2u) * kPages);
  const auto* value = std::get_if<std::vector<std::uint8_t>>(&r.rows.rows[1][0]);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->size(), row.size() - 9);
}

// The fields that a row's cells read add up to at most the row's length: 255 columns that all name
// the one field of 4,000 bytes would decode each row 255 times over. A sound row of the same table,
// whose fields follow one another, is read.
TEST(BoundedTableRead, RowsWhoseFieldsShareBytesAreSkipped) {
  TableDefinition shared, sound;
  for (std::uint16_t i = 0; i < 255; ++i) {
    shared.columns.push_back(fixture::column(ColumnType::Binary, i, false, 0));
    sound.columns.push_back(fixture::column(ColumnType::Binary, i, false, i));
  }
  std::vector<std::uint16_t> bits(255);
  std::iota(bits.begin(), bits.end(), std::uint16_t{0});
  const Bytes8 one_field = fixture::jet4_row(255, {}, {Bytes8(3000, 0xAB)}, bits);
  std::vector<Bytes8> fields(255, Bytes8(11, 0xCD));
  const Bytes8 many_fields = fixture::jet4_row(255, {}, fields, bits);
  const std::vector<Bytes8> pages = {fixture::header_page(1), Bytes8(4096, 0),
                                     fixture::data_page(false, {{one_field}}),
                                     fixture::data_page(false, {{many_fields}})};
  shared.data_pages = sound.data_pages = {2, 3};

  const Read overlapping = read(pages, shared);
  // The row of one field is skipped. The other row's cells all read its field 0 too, but 255 times 11
  // bytes stay within its 3,353 bytes: the bound is on the work, and that row is read.
  ASSERT_EQ(overlapping.rows.rows.size(), 1u);
  EXPECT_EQ(overlapping.rows.skipped, 1u);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(overlapping.rows.rows[0][254]).size(), 11u);

  const Read apart = read(pages, sound);
  ASSERT_EQ(apart.rows.rows.size(), 2u);
  EXPECT_EQ(apart.rows.skipped, 0u);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(apart.rows.rows[0][0]).size(), 3000u);  // beyond: Null
  EXPECT_TRUE(std::holds_alternative<std::monostate>(apart.rows.rows[0][1]));
  for (const CellValue& c : apart.rows.rows[1]) EXPECT_EQ(std::get<std::vector<std::uint8_t>>(c).size(), 11u);
}

// A sound table never meets a bound. 255 Yes/No columns store one bit each: a row of 34 bytes holds
// 255 cells, and a cell takes far more memory than the eighth of a byte its column stores. Charged with
// the text and bytes at 64 bytes per file byte, 1,062 of these 10,010 rows were left out of a 381 KB file.
TEST(BoundedTableRead, SoundTablesOfYesNoColumnsLoseNoRow) {
  constexpr std::uint16_t kColumns = 255;
  constexpr std::uint32_t kRowsPerPage = 110, kPages = 91;
  TableDefinition def;
  std::vector<std::uint16_t> bits;
  for (std::uint16_t i = 0; i < kColumns; ++i) {
    def.columns.push_back(fixture::column(ColumnType::Boolean, i, true, 0));
    if (i % 3 != 0) bits.push_back(i);
  }
  const Bytes8 row = fixture::jet4_row(kColumns, {}, {}, bits);
  ASSERT_EQ(row.size(), 34u);
  std::vector<Bytes8> pages = {fixture::header_page(1), Bytes8(4096, 0)};
  for (std::uint32_t p = 0; p < kPages; ++p) {
    pages.push_back(fixture::data_page(false, std::vector<fixture::Slot>(kRowsPerPage, fixture::Slot{row})));
    def.data_pages.push_back(2 + p);
  }
  fixture::TestDb file(pages);
  AccessDatabase db = file.open();
  std::uint64_t rows = 0, set = 0;
  const auto skipped = for_each_table_row(db, def, all_columns(def), [&](AccessRow&& cells) {
    ++rows;
    for (const CellValue& c : cells) set += std::get<bool>(c) ? 1 : 0;
    return true;
  });
  ASSERT_TRUE(skipped) << skipped.error().text();
  EXPECT_EQ(*skipped, 0u);
  EXPECT_EQ(rows, std::uint64_t{kPages} * kRowsPerPage);
  EXPECT_EQ(set, rows * bits.size());
}

// A row holds the cells of the columns asked for, in that order, and the read ends where the caller
// says so.
TEST(BoundedTableRead, ChosenColumnsAndAnEarlyEnd) {
  TableDefinition def;
  for (std::uint16_t i = 0; i < 4; ++i) def.columns.push_back(fixture::column(ColumnType::Long, i, true, 4 * i));
  Bytes8 fixed;
  for (std::uint32_t v : {10u, 11u, 12u, 13u}) fixture::append_u32(fixed, v);
  const Bytes8 row = fixture::jet4_row(4, fixed, {}, {0, 1, 2, 3});
  const std::vector<Bytes8> pages = {fixture::header_page(1), Bytes8(4096, 0),
                                     fixture::data_page(false, std::vector<fixture::Slot>(5, fixture::Slot{row}))};
  def.data_pages = {2};
  fixture::TestDb file(pages);
  AccessDatabase db = file.open();
  const std::vector<std::size_t> wanted = {3, 1};
  std::vector<AccessRow> rows;
  const auto skipped = for_each_table_row(db, def, wanted, [&](AccessRow&& cells) {
    rows.push_back(std::move(cells));
    return rows.size() < 3;
  });
  ASSERT_TRUE(skipped) << skipped.error().text();
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(rows[2].size(), 2u);
  EXPECT_EQ(std::get<std::int32_t>(rows[2][0]), 13);
  EXPECT_EQ(std::get<std::int32_t>(rows[2][1]), 11);
}

// A long value under a budget: every row read costs its length and its 2-byte slot entry, and a value
// whose rows cost more than is left gives nothing and spends the budget.
TEST(BoundedTableRead, LongValueRowsAreChargedToTheBudget) {
  Bytes8 first = {0x01, 0x02, 0x00, 0x00};  // next: page 2, row 1
  first.resize(4 + 1000, 'a');
  Bytes8 second = {0, 0, 0, 0};
  second.resize(4 + 1000, 'b');
  const std::vector<Bytes8> pages = {fixture::header_page(1), Bytes8(4096, 0),
                                     fixture::data_page(false, {{first}, {second}})};
  Bytes8 field;
  fixture::append_u32(field, 2000);        // chain form, 2,000 bytes
  fixture::append_u32(field, 0x00000200);  // page 2, row 0
  fixture::append_u32(field, 0);
  fixture::TestDb file(pages);
  AccessDatabase db = file.open();
  const struct {
    std::uint64_t budget;
    std::size_t size;  // 0: nothing
    std::uint64_t left;
  } cases[] = {{UINT64_MAX, 2000, UINT64_MAX - 2012}, {3000, 2000, 988}, {2012, 2000, 0},
               {2011, 0, 0},                         {1006, 0, 0},      {1005, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    std::uint64_t budget = c.budget;
    const auto data = read_long_value(db, field, budget);
    if (c.size == 0) {
      EXPECT_FALSE(data.has_value());
    } else {
      ASSERT_TRUE(data.has_value());
      EXPECT_EQ(data->size(), c.size);
    }
    EXPECT_EQ(budget, c.left);
  }
}

// Every row's Memo names the same chain of 4-byte rows that runs over 40 pages and holds no data: each
// value is empty, but walking it reads 10,240 rows. Without a charge per row read, 17,000 such cells
// took 174 million row reads; the budget (the file's size in row bytes) ends it after a few values.
TEST(BoundedTableRead, ChainsOfEmptyRowsCostTheirWalk) {
  constexpr std::uint32_t kChainPages = 40, kDataPages = 100, kRowsPerPage = 170;  // rows of 21 bytes
  std::vector<Bytes8> pages = {fixture::header_page(1), Bytes8(4096, 0)};
  const std::uint32_t first_chain_page = 2;
  for (std::uint32_t p = 0; p < kChainPages; ++p) {
    std::vector<fixture::Slot> slots;
    for (std::uint32_t r = 0; r < 256; ++r) {
      const std::uint32_t page = first_chain_page + p;
      const bool last = p + 1 == kChainPages && r == 255;
      const std::uint32_t next = last ? 0 : (r < 255 ? (page << 8) | (r + 1) : ((page + 1) << 8));
      Bytes8 row;
      fixture::append_u32(row, next);
      slots.push_back({row});
    }
    pages.push_back(fixture::data_page(false, slots));
  }
  Bytes8 memo;
  fixture::append_u32(memo, 100);  // chain form, 100 bytes wanted
  fixture::append_u32(memo, first_chain_page << 8);
  fixture::append_u32(memo, 0);
  const Bytes8 row = fixture::jet4_row(1, {}, {memo}, {0});
  TableDefinition def;
  def.columns.push_back(fixture::column(ColumnType::Memo, 0, false, 0));
  for (std::uint32_t p = 0; p < kDataPages; ++p) {
    pages.push_back(fixture::data_page(false, std::vector<fixture::Slot>(kRowsPerPage, fixture::Slot{row})));
    def.data_pages.push_back(first_chain_page + kChainPages + p);
  }
  const Read r = read(pages, def);
  ASSERT_EQ(r.rows.rows.size(), kDataPages * kRowsPerPage);
  std::uint64_t walked = 0;  // values read to their end (empty text); the rest are Null
  for (const AccessRow& cells : r.rows.rows) {
    if (const auto* text = std::get_if<std::string>(&cells[0])) {
      EXPECT_TRUE(text->empty());
      ++walked;
    }
  }
  EXPECT_GT(walked, 0u);
  EXPECT_LE(walked * kChainPages * 256 * 4, r.file_size);
}

}  // namespace
}  // namespace accessdb
