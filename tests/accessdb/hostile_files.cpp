#include "tests/accessdb/hostile_files.h"

#include <algorithm>
#include <string>

#include "accessdb/format.h"
#include "accessdb/types.h"
#include "tests/accessdb/builder.h"

namespace accessdb::testing {

namespace {

constexpr std::uint32_t kRowsPerChainPage = 256;  // all that a row pointer can name

// A long-value reference of the chain form: the longest length, the first row.
std::vector<std::uint8_t> chain_reference(RowPointer first, std::uint32_t length = 0x3FFFFFFF) {
  std::vector<std::uint8_t> field(12, 0);
  set_u32(field, 0, length);
  set_u32(field, 4, first);
  return field;
}

// Adds `pages` long-value pages whose 4-byte rows make one chain, row r of each page in turn, and returns
// its first row. The last row points at `last_next` (0: the chain ends).
RowPointer add_empty_chain(FileBuilder& b, std::uint32_t pages, RowPointer last_next) {
  const std::uint32_t first_page = b.page_count();
  for (std::uint32_t p = 0; p < pages; ++p) {
    std::vector<Row> rows;
    for (std::uint32_t r = 0; r < kRowsPerChainPage; ++r) {
      RowPointer next = last_next;
      if (p + 1 < pages) {
        next = ((first_page + p + 1) << 8) | r;
      } else if (r + 1 < kRowsPerChainPage) {
        next = (first_page << 8) | (r + 1);
      }
      std::vector<std::uint8_t> row(4);
      set_u32(row, 0, next);
      rows.push_back(Row(std::move(row)));
    }
    b.add_page(b.data_page_bytes(rows, 0x4C41564C));  // "LVAL"
  }
  return first_page << 8;
}

// Pages for a chain that takes about `bytes` of the file, and at least two.
std::uint32_t chain_pages(const FileBuilder& b, std::uint64_t bytes) {
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(2, bytes / b.page_size()));
}

}  // namespace

std::vector<std::uint8_t> chain_of_empty_rows(std::uint8_t version, std::uint32_t key, std::uint64_t bytes) {
  FileBuilder b(version);
  b.set_database_key(key);
  const RowPointer first = add_empty_chain(b, chain_pages(b, bytes), 0);
  Table t{"T", {Column::variable("M", format::kTypeMemo)}};
  const std::vector<std::uint8_t> row = b.encode_row(t.columns, {chain_reference(first)});
  for (int i = 0; i < 1000; ++i) t.rows.push_back(Row(row));
  b.add_table(t);
  return b.build();
}

std::vector<std::uint8_t> catalog_of_chained_names(std::uint8_t version, std::uint64_t bytes) {
  FileBuilder b(version);
  // The name's own row, then the chain that ends in it.
  std::vector<std::uint8_t> name_row(4, 0);
  const std::vector<std::uint8_t> name = version == 0 ? std::vector<std::uint8_t>{'N'} : std::vector<std::uint8_t>{'N', 0};
  name_row.insert(name_row.end(), name.begin(), name.end());
  const std::uint32_t name_page = b.add_page(b.data_page_bytes({Row(name_row)}, 0x4C41564C));
  const RowPointer first = add_empty_chain(b, chain_pages(b, bytes), name_page << 8);
  Table t{"X",
          {Column::fixed_col("Id", format::kTypeLong), Column::variable("Name", format::kTypeMemo),
           Column::fixed_col("Type", format::kTypeInteger)}};
  t.in_catalog = false;
  const std::vector<std::uint8_t> row =
      b.encode_row(t.columns, {std::int64_t{3}, chain_reference(first, static_cast<std::uint32_t>(name.size())),
                               std::int64_t{format::kObjectTypeTable}});
  for (int i = 0; i < 1000; ++i) t.rows.push_back(Row(row));
  const std::uint32_t def = b.add_table(t);
  std::vector<std::uint8_t> file = b.build();
  const std::size_t page = b.page_size();
  std::copy(file.begin() + def * page, file.begin() + (def + 1) * page, file.begin() + 2 * page);
  return file;
}

std::vector<std::uint8_t> yes_no_over_tiny_rows(std::uint8_t version, std::uint64_t bytes) {
  FileBuilder b(version);
  Table t{"T", {}};
  for (int c = 0; c < 255; ++c) {
    Column col = Column::fixed_col("c" + std::to_string(c), c < 250 ? format::kTypeBoolean : format::kTypeByte);
    col.number = 0;
    col.fixed_offset = 0;
    t.columns.push_back(col);
  }
  // Column count 1 (u16 in Jet4, u8 in Jet3), the fixed byte, a mask of one byte with bit 0 set.
  const std::vector<std::uint8_t> row = version == 0 ? std::vector<std::uint8_t>{1, 7, 1}
                                                     : std::vector<std::uint8_t>{1, 0, 7, 1};
  const std::size_t per_page = (b.page_size() - b.format().row_count_offset - 2) / (row.size() + 2);
  const std::vector<Row> rows(std::min<std::size_t>(per_page, 0xFFFF), Row(row));
  const std::vector<std::uint8_t> page = b.data_page_bytes(rows);
  std::vector<std::uint32_t> pages;
  for (std::uint64_t p = 0; p < std::max<std::uint64_t>(1, bytes / b.page_size()); ++p) pages.push_back(b.add_page(page));
  // The definition (over two pages) of a table without rows, whose map row, alone on its page, then
  // gives way to one that lists the pages of tiny rows.
  const std::uint32_t def = b.add_table(t);
  const format::TdefLayout& layout = version == 0 ? format::kJet3Tdef : format::kJet4Tdef;
  const std::vector<std::uint8_t>& first = b.page(def);
  const RowPointer map = static_cast<RowPointer>(first[layout.used_pages_map]) |
                         static_cast<RowPointer>(first[layout.used_pages_map + 1]) << 8 |
                         static_cast<RowPointer>(first[layout.used_pages_map + 2]) << 16 |
                         static_cast<RowPointer>(first[layout.used_pages_map + 3]) << 24;
  std::vector<std::uint8_t> map_page = b.data_page_bytes({Row(b.page_map(pages))});
  b.page(row_pointer_page(map)) = std::move(map_page);
  return b.build();
}

std::vector<std::uint8_t> long_memo_after_rows(std::uint32_t wide, std::uint32_t rows, std::uint64_t memo_bytes) {
  FileBuilder b(1);
  Table t{"T", {}};
  for (std::uint32_t c = 0; c < wide; ++c) {
    std::string name(64, 'a');
    name[0] = static_cast<char>('A' + c % 26);
    name[1] = static_cast<char>('A' + c / 26 % 26);
    t.columns.push_back(Column::fixed_col(name, format::kTypeBoolean));
  }
  t.columns.push_back(Column::variable("M", format::kTypeMemo));
  const std::vector<std::uint8_t> plain = b.encode_row(t.columns, {});
  for (std::uint32_t i = 0; i < rows; ++i) t.rows.push_back(Row(plain));
  // The Memo: FF FE, then characters U+0001 in the one-byte form, in rows that fill their pages.
  std::vector<std::uint8_t> text = {0xFF, 0xFE};
  text.resize(2 + memo_bytes, 0x01);
  std::vector<Value> values(t.columns.size(), Null{});
  values.back() = b.long_value(text, LongValueForm::Chain, b.page_size() - 64);
  t.rows.push_back(Row(b.encode_row(t.columns, values)));
  b.add_table(t);
  return b.build();
}

}  // namespace accessdb::testing
