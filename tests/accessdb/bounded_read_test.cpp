// What a table read may take from a small damaged file: the decoded rows stay within a budget linear in
// the file's size, and the rows past it are counted as skipped. Both fixtures decoded a file of a few
// hundred kilobytes into gigabytes before the budget existed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "accessdb/access.h"
#include "accessdb/data/long_value.h"
#include "page_fixture.h"

namespace accessdb {
namespace {

using fixture::Bytes8;

// The memory the decoded rows hold: the cells and the text and bytes they own.
std::uint64_t decoded_bytes(const TableRows& t) {
  std::uint64_t total = 0;
  for (const AccessRow& row : t.rows) {
    total += sizeof(AccessRow) + row.size() * sizeof(CellValue);
    for (const CellValue& c : row) {
      if (const auto* s = std::get_if<std::string>(&c)) total += s->size();
      if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&c)) total += b->size();
    }
  }
  return total;
}

// The budgets a table read works under, together: for the cells 64 MiB and eight cells for every byte of
// the file; for the text and bytes they own 64 MiB and 64 bytes for every byte of the file.
std::uint64_t budget(std::uint64_t file_size) {
  return (std::uint64_t{128} << 20) + (8 * sizeof(CellValue) + 64) * file_size;
}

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

// A definition of 2,000 columns over pages full of two-byte rows (column count 0): every row is
// readable and all Null, and each would cost 2,000 cells.
TEST(BoundedTableRead, ThousandsOfColumnsOverTwoByteRows) {
  TableDefinition def;
  for (std::uint16_t i = 0; i < 2000; ++i) def.columns.push_back(fixture::column(ColumnType::Long, i, true, 4 * i));
  std::vector<Bytes8> pages = {fixture::header_page(1), Bytes8(4096, 0)};
  const std::vector<fixture::Slot> slots(1000, fixture::Slot{Bytes8{0, 0}});
  for (std::uint32_t p = 2; p < 42; ++p) {
    pages.push_back(fixture::data_page(false, slots));
    def.data_pages.push_back(p);
  }
  const Read r = read(pages, def);
  EXPECT_LE(decoded_bytes(r.rows), budget(r.file_size));
  EXPECT_EQ(r.rows.rows.size() + r.rows.skipped, 40'000u);  // every row returned or counted
  EXPECT_GT(r.rows.skipped, 0u);
  ASSERT_FALSE(r.rows.rows.empty());
  EXPECT_EQ(r.rows.rows.front().size(), 2000u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.rows.rows.front().back()));
}

// Row slots whose offsets alternate, so that every odd slot names the same 1,945-byte row (the even
// ones cannot be located and are skipped): a page of 4 KiB decodes to a megabyte of Binary values.
TEST(BoundedTableRead, RowSlotsThatOverlapTheSameBytes) {
  TableDefinition def;
  def.columns.push_back(fixture::column(ColumnType::Binary, 0, false, 0));
  constexpr std::uint16_t kStart = 2048, kEnd = 4000, kSlots = 1000;
  const Bytes8 row = fixture::jet4_row(1, {}, {Bytes8(kEnd - kStart - 9, 0xAB)}, {0});
  ASSERT_EQ(row.size(), kEnd - kStart);
  Bytes8 page(4096, 0);
  page[0] = 0x01;
  fixture::put_u16(page, 12, kSlots);
  for (std::uint16_t i = 0; i < kSlots; ++i) fixture::put_u16(page, 14 + 2 * i, i % 2 == 0 ? kEnd : kStart);
  std::copy(row.begin(), row.end(), page.begin() + kStart);

  std::vector<Bytes8> pages = {fixture::header_page(1), Bytes8(4096, 0)};
  for (std::uint32_t p = 2; p < 102; ++p) {
    pages.push_back(page);
    def.data_pages.push_back(p);
  }
  const Read r = read(pages, def);
  EXPECT_LE(decoded_bytes(r.rows), budget(r.file_size));
  EXPECT_GT(r.rows.skipped, 100u * kSlots / 2);  // the even slots, and odd ones past the budget
  ASSERT_GE(r.rows.rows.size(), 2u);  // slot 0 ends at the page end: a row of zeros, all Null
  const auto* value = std::get_if<std::vector<std::uint8_t>>(&r.rows.rows[1][0]);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->size(), row.size() - 9);
}

// A sound table never meets the budget. 255 Yes/No columns store one bit each: a row of 34 bytes holds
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
  const auto skipped = for_each_table_row(db, def, [&](AccessRow&& cells) {
    ++rows;
    for (const CellValue& c : cells) set += std::get<bool>(c) ? 1 : 0;
  });
  ASSERT_TRUE(skipped) << skipped.error().text();
  EXPECT_EQ(*skipped, 0u);
  EXPECT_EQ(rows, std::uint64_t{kPages} * kRowsPerPage);
  EXPECT_EQ(set, rows * bits.size());
}

// A long value under a budget of row bytes: every row read costs its length, and a value whose rows
// cost more than is left gives nothing and spends the budget.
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
  } cases[] = {{UINT64_MAX, 2000, UINT64_MAX - 2008}, {3000, 2000, 992}, {2008, 2000, 0},
               {2007, 0, 0},                         {1004, 0, 0},      {1003, 0, 0}};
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
