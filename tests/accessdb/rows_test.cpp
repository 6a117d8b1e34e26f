// Rows of small hand-built tables: slot handling, the three row layouts and the decoding of every
// column kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "accessdb/access.h"
#include "page_fixture.h"

namespace accessdb {
namespace {

using fixture::Bytes8;
using fixture::column;
using fixture::Slot;

template <class T>
Bytes8 le(T v) {
  Bytes8 b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

Bytes8 utf16(const std::u16string& s) {
  Bytes8 b;
  for (const char16_t c : s) fixture::append_u16(b, static_cast<std::uint16_t>(c));
  return b;
}

Bytes8 ascii(const std::string& s) { return Bytes8(s.begin(), s.end()); }

TableDefinition table(std::vector<ColumnDef> cols, std::vector<std::uint32_t> pages) {
  TableDefinition def;
  def.name = "T";
  def.columns = std::move(cols);
  def.data_pages = std::move(pages);
  return def;
}

TableRows read_rows(const std::vector<Bytes8>& pages, const TableDefinition& def) {
  fixture::TestDb file(pages);
  AccessDatabase db = file.open();
  auto rows = read_table_rows(db, def);
  if (!rows) throw std::runtime_error(rows.error().text());
  return std::move(rows).value();
}

// The Long in the first cell of each row, to follow which rows came back.
std::vector<std::int32_t> ids(const TableRows& t) {
  std::vector<std::int32_t> v;
  for (const auto& r : t.rows) v.push_back(std::get<std::int32_t>(r.at(0)));
  return v;
}

bool is_null(const CellValue& v) { return std::holds_alternative<std::monostate>(v); }

// ---- Every column kind, Jet4 ----

TEST(TableRows, Jet4DecodesEveryColumnKind) {
  const std::vector<ColumnDef> cols = {
      column(ColumnType::Long, 0, true, 0),
      column(ColumnType::Boolean, 1, true, 0),
      column(ColumnType::Byte, 2, true, 4),
      column(ColumnType::Integer, 3, true, 5),
      column(ColumnType::Money, 4, true, 7),
      column(ColumnType::Single, 5, true, 15),
      column(ColumnType::Double, 6, true, 19),
      column(ColumnType::DateTime, 7, true, 27),
      column(ColumnType::Guid, 8, true, 35),
      column(ColumnType::Numeric, 9, true, 51),
      column(ColumnType::BigInt, 10, true, 68),
      column(ColumnType::Complex, 11, true, 76),
      column(ColumnType::DateTimeExtended, 12, true, 80),
      column(ColumnType::Unknown, 13, true, 122, 3),
      column(ColumnType::Text, 14, false, 0),
      column(ColumnType::Memo, 15, false, 1),
      column(ColumnType::Ole, 16, false, 2),
      column(ColumnType::Binary, 17, false, 3),
      column(ColumnType::DateTimeExtended, 18, false, 4),
      column(ColumnType::Text, 19, false, 5),  // compressed text
  };
  auto defn = table(cols, {1});
  defn.columns[9].precision = 24;
  defn.columns[9].scale = 10;

  Bytes8 fixed;
  fixture::append(fixed, le<std::int32_t>(-7));
  fixed.push_back(200);
  fixture::append(fixed, le<std::int16_t>(-300));
  fixture::append(fixed, le<std::int64_t>(-12345));
  fixture::append(fixed, le<float>(1.5f));
  fixture::append(fixed, le<double>(-2.25));
  fixture::append(fixed, le<double>(45292.5));
  for (int i = 0; i < 16; ++i) fixed.push_back(static_cast<std::uint8_t>(i));
  // Numeric(24,10) 12345678901234.5678901234: sign, then the magnitude's words, highest first.
  Bytes8 numeric{0};
  for (const std::uint32_t w : {0u, 0x1A24u, 0x9B1F10A0u, 0x6C96AFF2u}) fixture::append_u32(numeric, w);
  fixture::append(fixed, numeric);
  fixture::append(fixed, le<std::int64_t>(-9000000000LL));
  fixture::append(fixed, le<std::int32_t>(3));
  Bytes8 ext = ascii("0000000000000738885:0000000452960000000:7");
  ext.push_back(0);
  fixture::append(fixed, ext);
  fixture::append(fixed, Bytes8{0xAA, 0xBB, 0xCC});
  ASSERT_EQ(fixed.size(), 125u);

  Bytes8 memo;  // inline long value: "Hi" in UTF-16
  fixture::append_u32(memo, 0x80000004);
  fixture::append_u32(memo, 0);
  fixture::append_u32(memo, 0);
  fixture::append(memo, utf16(u"Hi"));
  Bytes8 ole;
  fixture::append_u32(ole, 0x80000002);
  fixture::append_u32(ole, 0);
  fixture::append_u32(ole, 0);
  fixture::append(ole, Bytes8{9, 8});
  Bytes8 bad_ext = ext;
  bad_ext[40] = '6';
  bad_ext.push_back(0x55);  // a longer field: all of it is kept

  std::vector<std::uint16_t> all;
  for (std::uint16_t n = 0; n < 20; ++n) all.push_back(n);
  const Bytes8 full = fixture::jet4_row(
      20, fixed, {utf16(u"Güz\u5b57"), memo, ole, Bytes8{1, 2, 3}, bad_ext, Bytes8{0xFF, 0xFE, 'a', 'b'}}, all);
  const Bytes8 sparse = fixture::jet4_row(20, fixed, {{}, {}, {}, {}, {}, {}}, {0});

  const TableRows t = read_rows({fixture::header_page(1), fixture::data_page(false, {{full}, {sparse}})}, defn);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.skipped, 0u);
  const AccessRow& r = t.rows[0];
  ASSERT_EQ(r.size(), cols.size());
  EXPECT_EQ(std::get<std::int32_t>(r[0]), -7);
  EXPECT_EQ(std::get<bool>(r[1]), true);
  EXPECT_EQ(std::get<std::uint8_t>(r[2]), 200);
  EXPECT_EQ(std::get<std::int16_t>(r[3]), -300);
  EXPECT_EQ(std::get<cell::Money>(r[4]).text, "-1.2345");
  EXPECT_EQ(std::get<float>(r[5]), 1.5f);
  EXPECT_EQ(std::get<double>(r[6]), -2.25);
  EXPECT_EQ(std::get<cell::DateTime>(r[7]).days, 45292.5);
  EXPECT_EQ(std::get<cell::Guid>(r[8]).text, "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
  EXPECT_EQ(std::get<cell::Numeric>(r[9]).text, "12345678901234.5678901234");  // scale, not precision
  EXPECT_EQ(std::get<std::int64_t>(r[10]), -9000000000LL);
  EXPECT_EQ(std::get<std::int32_t>(r[11]), 3);
  EXPECT_EQ(std::get<cell::DateTimeExtended>(r[12]).text, "2024-01-01 12:34:56");
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(r[13]), (Bytes8{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(std::get<std::string>(r[14]), "G\xC3\xBCz\xE5\xAD\x97");
  EXPECT_EQ(std::get<std::string>(r[15]), "Hi");
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(r[16]), (Bytes8{9, 8}));
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(r[17]), (Bytes8{1, 2, 3}));
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(r[18]), bad_ext);
  EXPECT_EQ(std::get<std::string>(r[19]), "ab");

  const AccessRow& s = t.rows[1];
  EXPECT_EQ(std::get<std::int32_t>(s[0]), -7);
  EXPECT_EQ(std::get<bool>(s[1]), false);  // a Boolean is never Null
  for (std::size_t i = 2; i < s.size(); ++i) EXPECT_TRUE(is_null(s[i])) << "column " << i;
}

// ---- Slot handling ----

TEST(TableRows, SlotFlagsAndOffsets) {
  const auto defn = table({column(ColumnType::Long, 0, true, 0)}, {1, 2, 3});
  const auto row = [](std::int32_t id) { return fixture::jet4_row(1, le(id), {}, {0}); };
  Bytes8 page = fixture::data_page(false, {
                                              {row(1)},                // 0
                                              {row(2), 0x4000},        // 1: passed over, not counted
                                              {row(3)},                // 2: ends where slot 1 starts
                                              {row(4), 0x8000},        // 3: a lookup row that locates is read
                                              {Bytes8{1}},             // 4: too short for its column count
                                              {Bytes8{1, 0}, 0x8000},  // 5: too short for its mask: counted anyway
                                              {row(7), 0xC000},        // 6: passed over
                                              {row(8), 0x2000},        // 7: the 0x2000 bit is not read
                                              {row(9)},                // 8: start = end, set below: counted
                                              {row(10), 0x8000},       // 9: start > end, set below: dropped
                                          });
  constexpr std::size_t kEntries = 14;  // row-offset entry of slot i at 14 + 2i
  const auto start7 = static_cast<std::uint16_t>((page[kEntries + 14] | (page[kEntries + 15] << 8)) & 0x1FFF);
  fixture::put_u16(page, kEntries + 16, start7);
  fixture::put_u16(page, kEntries + 18, static_cast<std::uint16_t>((start7 + 1) | 0x8000));
  // Page 2: a definition page (type 2) that the usage map lists. Page 3: a data page whose row count
  // runs the offset table off the page, every entry inside it flagged 0x4000.
  Bytes8 tdef(4096, 0);
  tdef[0] = 0x02;
  Bytes8 overflow(4096, 0x40);
  overflow[0] = 0x01;
  fixture::put_u16(overflow, 12, 2100);
  const TableRows t = read_rows({fixture::header_page(1), page, tdef, overflow}, defn);
  EXPECT_EQ(ids(t), (std::vector<std::int32_t>{1, 3, 4, 8}));
  EXPECT_EQ(t.skipped, 3u);  // slots 4, 5 and 8
}

TEST(TableRows, UnreadablePageFailsTheCall) {
  const auto defn = table({column(ColumnType::Long, 0, true, 0)}, {1, 9});
  fixture::TestDb file({fixture::header_page(1), fixture::data_page(false, {{fixture::jet4_row(1, le(1), {}, {0})}})});
  AccessDatabase db = file.open();
  const auto rows = read_table_rows(db, defn);
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().text(), "page 9 out of range (max page: 1)");
}

// ---- Row layouts ----

TEST(TableRows, Jet4VariableLayoutEdgeCases) {
  const auto defn = table(
      {
          column(ColumnType::Long, 0, true, 0),
          column(ColumnType::Long, 1, false, 0),
          column(ColumnType::Text, 2, false, 1),
          column(ColumnType::Byte, 3, false, 2),
          column(ColumnType::Memo, 4, false, 3),
          column(ColumnType::Ole, 5, false, 4),
          column(ColumnType::Text, 6, true, 4),    // a fixed Text column of length 0 has no value
          column(ColumnType::Unknown, 7, true, 4),  // length 0
          column(ColumnType::Text, 14, false, 5),    // added after the row was written: no offset entry
          column(ColumnType::Boolean, 20, true, 0),  // mask byte beyond the row's mask
          column(ColumnType::Long, 21, true, 4),     // mask byte beyond the row's mask
      },
      {1});
  const std::vector<std::uint16_t> bits = {0, 1, 2, 3, 4, 5, 6, 7, 14};
  const Bytes8 six = {1, 0, 0, 0, 0xEE, 0xEE};
  const Bytes8 odd = {0x41, 0x00, 0x42};
  const TableRows t = read_rows(
      {fixture::header_page(1),
       fixture::data_page(false,
                          {
                              {fixture::jet4_row(16, le<std::int32_t>(1), {six, {}, {}, {}, {}}, bits)},
                              {fixture::jet4_row(16, le<std::int32_t>(2), {{1, 2, 3}, odd, {7}, {}, {}}, bits)},
                              {Bytes8{0x08, 0x00, 0, 0}},  // M + 4 > R: counted
                              {Bytes8{0x08}},              // R < 2: counted
                          })},
      defn);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.skipped, 2u);
  const AccessRow& a = t.rows[0];
  EXPECT_EQ(std::get<std::int32_t>(a[1]), 1);       // first 4 of 6 bytes
  EXPECT_EQ(std::get<std::string>(a[2]), "");        // empty Text
  EXPECT_TRUE(is_null(a[3]));                        // empty Byte
  EXPECT_EQ(std::get<std::string>(a[4]), "");        // empty Memo
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(a[5]), Bytes8{});  // empty Ole
  EXPECT_TRUE(is_null(a[6]));
  EXPECT_TRUE(is_null(a[7]));
  EXPECT_TRUE(is_null(a[8]));  // only 6 offset entries: var_index 5 needs 7
  EXPECT_EQ(std::get<bool>(a[9]), false);
  EXPECT_TRUE(is_null(a[10]));
  const AccessRow& b = t.rows[1];
  EXPECT_TRUE(is_null(b[1]));   // 3 bytes for a Long
  EXPECT_TRUE(is_null(b[2]));   // odd UTF-16: Null, the row stays
  EXPECT_EQ(std::get<std::uint8_t>(b[3]), 7);
}

// CHAR(n) and BINARY(n) columns carry the fixed flag and keep `length` bytes in the fixed area
// (real files made through SQL DDL have them: Northwind's CustomerID, Region.RegionDescription).
TEST(TableRows, FixedWidthTextAndBinaryColumnsKeepTheirBytes) {
  auto cols = std::vector<ColumnDef>{
      column(ColumnType::Long, 0, true, 0),
      column(ColumnType::Text, 1, true, 4, 10),
      column(ColumnType::Binary, 2, true, 14, 3),
      column(ColumnType::Text, 3, true, 17, 20),  // runs past the row's end
      column(ColumnType::Memo, 4, true, 17, 4),   // no fixed form
  };
  Bytes8 fixed = le<std::int32_t>(1);
  fixture::append(fixed, utf16(u"AB   "));
  fixture::append(fixed, Bytes8{0, 1, 2});
  const TableRows t = read_rows(
      {fixture::header_page(1), fixture::data_page(false, {{fixture::jet4_row(5, fixed, {}, {0, 1, 2, 3, 4})}})},
      table(cols, {1}));
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(t.rows[0][1]), "AB   ");
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(t.rows[0][2]), (Bytes8{0, 1, 2}));
  EXPECT_TRUE(is_null(t.rows[0][3]));
  EXPECT_TRUE(is_null(t.rows[0][4]));

  Bytes8 jet3_fixed = le<std::int32_t>(2);
  fixture::append(jet3_fixed, Bytes8{'x', 0xE9, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
  cols[1].length = 10;
  const TableRows j3 = read_rows(
      {fixture::header_page(0), fixture::data_page(true, {{fixture::jet3_row(5, jet3_fixed, {}, {0, 1})}})},
      table({cols[0], cols[1]}, {1}));
  ASSERT_EQ(j3.rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(j3.rows[0][1]), "x\xC3\xA9        ");
}

TEST(TableRows, Jet4OffsetTableCutAtTheRowStart) {
  // V claims 200 variable columns, but only the entries inside the row are read.
  const auto defn = table({column(ColumnType::Text, 0, false, 0), column(ColumnType::Text, 1, false, 150)}, {1});
  Bytes8 row = fixture::jet4_row(2, {}, {utf16(u"ok")}, {0, 1});
  fixture::put_u16(row, row.size() - 1 - 2, 200);
  const TableRows t = read_rows({fixture::header_page(1), fixture::data_page(false, {{row}})}, defn);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(t.rows[0][0]), "ok");
  EXPECT_TRUE(is_null(t.rows[0][1]));
}

TEST(TableRows, Jet3RowsWithAndWithoutVariableColumns) {
  const auto defn = table(
      {column(ColumnType::Long, 0, true, 0), column(ColumnType::Text, 1, false, 0), column(ColumnType::Memo, 2, false, 1)},
      {1});
  Bytes8 memo;
  fixture::append_u32(memo, 0x80000003);
  fixture::append_u32(memo, 0);
  fixture::append_u32(memo, 0);
  fixture::append(memo, Bytes8{'a', 0xE9, 'b'});
  const TableRows t = read_rows(
      {fixture::header_page(0),
       fixture::data_page(true,
                          {
                              {fixture::jet3_row(3, le<std::int32_t>(1), {Bytes8{'U', 'm', 's', 0xE4, 't', 'z', 'e'}, memo}, {0, 1, 2})},
                              {Bytes8{0x20, 0x01}},  // mask of 4 bytes, row of 2: counted
                              {Bytes8{0x03}},        // R = M: the mask is the whole row
                              {Bytes8{0x03, 0x00}},  // R - M = 1: no offset table
                              {Bytes8{0x03, 0x05, 0x07, 0x07}},  // V = 5 does not fit: counted
                          })},
      defn);
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.skipped, 2u);
  EXPECT_EQ(std::get<std::string>(t.rows[0][1]), "Ums\xC3\xA4tze");
  EXPECT_EQ(std::get<std::string>(t.rows[0][2]), "a\xC3\xA9" "b");
  // The mask of the R = M row is its own column-count byte 0x03: columns 0 and 1 set, but no data.
  EXPECT_TRUE(is_null(t.rows[1][0]));
  EXPECT_TRUE(is_null(t.rows[1][1]));
  EXPECT_TRUE(is_null(t.rows[2][1]));
}

TEST(TableRows, Jet3JumpTable) {
  // 300 bytes: count, 4 fixed bytes, two variable fields of 10 and 265 bytes, then the offset
  // table (3 one-byte entries), one jump byte, V and a 1-byte mask.
  const auto defn = table(
      {column(ColumnType::Long, 0, true, 0), column(ColumnType::Binary, 1, false, 0), column(ColumnType::Binary, 2, false, 1)},
      {1});
  Bytes8 row{3};
  fixture::append(row, le<std::int32_t>(5));
  const std::size_t first = row.size();  // 5
  row.insert(row.end(), 10, 0x11);
  const std::size_t second = row.size();  // 15
  row.insert(row.end(), 279, 0x22);
  const std::size_t end = row.size();  // 294
  ASSERT_EQ(end + 6, 300u);
  // R = 300, M = 1, J = 1, P = 296: entry k at 296 - k, jump byte at 297, V at 298, mask at 299.
  row.push_back(static_cast<std::uint8_t>(end & 0xFF));     // 294: entry 2 (stored + 256)
  row.push_back(static_cast<std::uint8_t>(second & 0xFF));  // 295: entry 1 (a stored byte under 256)
  row.push_back(static_cast<std::uint8_t>(first));          // 296: entry 0
  row.push_back(2);                                          // 297: jump byte: entries from 2 on are +256
  row.push_back(2);                                          // 298: V
  row.push_back(0x07);                                       // 299: mask
  ASSERT_EQ(row.size(), 300u);
  const TableRows t = read_rows({fixture::header_page(0), fixture::data_page(true, {{row}})}, defn);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(t.rows[0][1]), Bytes8(10, 0x11));
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(t.rows[0][2]), Bytes8(279, 0x22));
}

TEST(TableRows, Jet3JumpEntriesThatShareAColumnOrGoUnused) {
  // One field of 450 bytes crosses both 256 and 512: two jump entries name the same column.
  const auto two = table({column(ColumnType::Binary, 0, false, 0), column(ColumnType::Binary, 1, false, 1),
                          column(ColumnType::Binary, 2, false, 2)},
                         {1});
  const Bytes8 row = fixture::jet3_row(3, {}, {Bytes8(100, 1), Bytes8(450, 2), Bytes8(3, 3)}, {0, 1, 2});
  ASSERT_EQ(row[row.size() - 3], 2);  // both jump bytes: column 2 is the first at or past 256 and 512
  ASSERT_EQ(row[row.size() - 4], 2);

  // 41 variable columns of 6 bytes in a 297-byte row: (R - 1) / 256 gives one jump entry, but the
  // data ends below 256, so the entry is not used even though its byte (5) names a column.
  std::vector<ColumnDef> many;
  std::vector<Bytes8> fields;
  std::vector<std::uint16_t> bits;
  for (std::uint16_t k = 0; k < 41; ++k) {
    many.push_back(column(ColumnType::Binary, k, false, k));
    fields.push_back(Bytes8(6, static_cast<std::uint8_t>(k)));
    bits.push_back(k);
  }
  Bytes8 wide = fixture::jet3_row(41, {}, fields, bits);
  ASSERT_EQ(wide.size(), 297u);
  const std::size_t jump_at = wide.size() - 6 - 2;  // R - M - 2, M = 6
  ASSERT_EQ(wide[jump_at], 42);  // written as "no offset reaches 256"
  wide[jump_at] = 5;

  const TableRows t = read_rows({fixture::header_page(0), fixture::data_page(true, {{row}, {wide}})}, two);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(t.rows[0][1]), Bytes8(450, 2));
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(t.rows[0][2]), Bytes8(3, 3));
  const TableRows w = read_rows({fixture::header_page(0), fixture::data_page(true, {{wide}})}, table(many, {1}));
  ASSERT_EQ(w.rows.size(), 1u);
  for (std::size_t k = 0; k < 41; ++k) {
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(w.rows[0][k]), Bytes8(6, static_cast<std::uint8_t>(k))) << k;
  }
}

TEST(TableRows, Jet3DataEndingExactlyAtAJumpBoundary) {
  // The variable data ends at exactly 256 or 512, right before the offset table. The end-of-data entry
  // (low byte 0) needs the last jump entry, so that entry is a real one and not padding. Read as
  // padding, the last field came out Null (end before start) or cut at the previous multiple of 256.
  const auto defn = table({column(ColumnType::Binary, 0, false, 0), column(ColumnType::Binary, 1, false, 1)}, {1});
  const struct {
    std::size_t first, second;  // field lengths; the data starts at 1, after the column count
    std::size_t end;            // where the data ends
  } cases[] = {
      {11, 244, 256},   // second field from 12 to 256: one jump entry
      {0, 255, 256},    // an empty first field
      {199, 312, 512},  // second field from 200 to 512 across 256: two jump entries
      {300, 211, 512},  // second field from 301 to 512
  };
  for (const auto& c : cases) {
    ASSERT_EQ(1 + c.first + c.second, c.end);
    const Bytes8 row = fixture::jet3_row(2, {}, {Bytes8(c.first, 0x11), Bytes8(c.second, 0x22)}, {0, 1});
    const TableRows t = read_rows({fixture::header_page(0), fixture::data_page(true, {{row}})}, defn);
    ASSERT_EQ(t.rows.size(), 1u) << c.end;
    const auto* first = std::get_if<std::vector<std::uint8_t>>(&t.rows[0][0]);
    const auto* second = std::get_if<std::vector<std::uint8_t>>(&t.rows[0][1]);
    if (first == nullptr || second == nullptr) {
      ADD_FAILURE() << "a Null field: " << c.first << " " << c.second;
      continue;
    }
    EXPECT_EQ(first->size(), c.first);
    EXPECT_EQ(second->size(), c.second) << c.first << " " << c.second;
    EXPECT_TRUE(*first == Bytes8(c.first, 0x11) && *second == Bytes8(c.second, 0x22));
  }
}

TEST(TableRows, AllFixedTablesAndTablesWithoutColumns) {
  const auto fixed_only = table({column(ColumnType::Long, 0, true, 0), column(ColumnType::Boolean, 1, true, 0)}, {1});
  Bytes8 r4{2, 0};
  fixture::append(r4, le<std::int32_t>(42));
  r4.push_back(0x03);
  const std::vector<Bytes8> pages = {fixture::header_page(1),
                                     fixture::data_page(false, {{r4}, {Bytes8{2}}, {Bytes8{0x10, 0, 0}}})};
  const TableRows t = read_rows(pages, fixed_only);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.skipped, 2u);  // R < 2; R - M below the count width
  EXPECT_EQ(std::get<std::int32_t>(t.rows[0][0]), 42);
  EXPECT_EQ(std::get<bool>(t.rows[0][1]), true);

  const TableRows none = read_rows(pages, table({}, {1}));
  EXPECT_EQ(none.rows.size(), 1u);
  EXPECT_TRUE(none.rows[0].empty());

  Bytes8 j3{2};
  fixture::append(j3, le<std::int32_t>(43));
  j3.push_back(0x01);
  const TableRows jet3 = read_rows({fixture::header_page(0), fixture::data_page(true, {{j3}, {Bytes8{0x10}}})}, fixed_only);
  ASSERT_EQ(jet3.rows.size(), 1u);
  EXPECT_EQ(jet3.skipped, 1u);
  EXPECT_EQ(std::get<std::int32_t>(jet3.rows[0][0]), 43);
  EXPECT_EQ(std::get<bool>(jet3.rows[0][1]), false);
}

TEST(TableRows, LongValuesComeFromOtherPagesWhileTheRowPageIsDecoded) {
  // Rows on page 1 refer to a chain on page 2 and a single row on page 3; the page cache is
  // replaced between cells of the same row.
  const auto defn = table({column(ColumnType::Memo, 0, false, 0), column(ColumnType::Ole, 1, false, 1),
                           column(ColumnType::Memo, 2, false, 2)},
                          {1});
  Bytes8 memo;
  fixture::append_u32(memo, 8);
  fixture::append_u32(memo, (2u << 8) | 0);
  fixture::append_u32(memo, 0);
  Bytes8 ole;
  fixture::append_u32(ole, 0x40000000 | 3);
  fixture::append_u32(ole, (3u << 8) | 0);
  fixture::append_u32(ole, 0);
  Bytes8 broken;
  fixture::append_u32(broken, 8);
  fixture::append_u32(broken, (2u << 8) | 5);  // no such row
  fixture::append_u32(broken, 0);
  Bytes8 c0;
  fixture::append_u32(c0, (2u << 8) | 1);
  fixture::append(c0, utf16(u"ab"));
  Bytes8 c1;
  fixture::append_u32(c1, 0);
  fixture::append(c1, utf16(u"cd"));
  const Bytes8 row = fixture::jet4_row(3, {}, {memo, ole, broken}, {0, 1, 2});
  const TableRows t = read_rows({fixture::header_page(1), fixture::data_page(false, {{row}, {row}}),
                                 fixture::data_page(false, {{c0}, {c1}}), fixture::data_page(false, {{Bytes8{7, 7, 7}}})},
                                defn);
  ASSERT_EQ(t.rows.size(), 2u);
  for (const auto& r : t.rows) {
    EXPECT_EQ(std::get<std::string>(r[0]), "abcd");
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(r[1]), (Bytes8{7, 7, 7}));
    EXPECT_TRUE(is_null(r[2]));
  }
}

}  // namespace
}  // namespace accessdb

namespace accessdb {
namespace {

// Damaged pages of every kind: the call still succeeds (its pages are all in the file), every row
// has one cell per column, and nothing reads outside its buffers (the sanitizer build checks that).
TEST(TableRows, DamagedPagesNeverFailTheCall) {
  for (const bool jet3 : {false, true}) {
    const std::vector<ColumnDef> cols = {
        column(ColumnType::Long, 0, true, 0),        column(ColumnType::Boolean, 1, true, 0),
        column(ColumnType::Numeric, 2, true, 4),     column(ColumnType::DateTimeExtended, 3, true, 21),
        column(ColumnType::Guid, 4, true, 63),       column(ColumnType::Unknown, 5, true, 79, 9),
        column(ColumnType::Text, 6, false, 0),       column(ColumnType::Memo, 7, false, 1),
        column(ColumnType::Ole, 8, false, 2),        column(ColumnType::Double, 9, false, 3),
        column(ColumnType::Money, 10, false, 4),     column(ColumnType::Text, 11, false, 9),
    };
    const auto defn = table(cols, {1, 2});
    Bytes8 lv_ref;
    fixture::append_u32(lv_ref, 20);
    fixture::append_u32(lv_ref, (2u << 8) | 0);
    fixture::append_u32(lv_ref, 0);
    Bytes8 chain;
    fixture::append_u32(chain, (2u << 8) | 1);
    chain.insert(chain.end(), 12, 'x');
    std::vector<Slot> slots;
    for (int i = 0; i < 6; ++i) {
      Bytes8 fixed(88, static_cast<std::uint8_t>(0x30 + i));
      const std::vector<Bytes8> vars = {Bytes8{'a', 0, 'b', 0}, lv_ref, lv_ref, Bytes8(8, 1), Bytes8(8, 2)};
      std::vector<std::uint16_t> bits;
      for (std::uint16_t b = 0; b < 12; ++b) bits.push_back(b);
      slots.push_back({jet3 ? fixture::jet3_row(12, Bytes8(88, 0x31), vars, bits) : fixture::jet4_row(12, fixed, vars, bits)});
    }
    const Bytes8 rows_page = fixture::data_page(jet3, slots);
    const Bytes8 lv_page = fixture::data_page(jet3, {{chain}, {chain}, {Bytes8{1, 2}}});
    const std::size_t size = rows_page.size();

    std::uint32_t state = 12345;
    const auto next = [&state] {
      state = state * 1103515245u + 12345u;
      return state >> 8;
    };
    for (int iteration = 0; iteration < 300; ++iteration) {
      Bytes8 damaged = rows_page;
      Bytes8 damaged_lv = lv_page;
      const int flips = 1 + static_cast<int>(next() % 24);
      for (int f = 0; f < flips; ++f) {
        // Mostly the header and offset table, the row ends and the long-value rows.
        const std::uint32_t where = next() % 4;
        const std::size_t at = where == 0   ? next() % 40
                               : where == 1 ? size - 1 - next() % 700
                               : where == 2 ? next() % size
                                            : size - 1 - next() % 64;
        (where == 3 ? damaged_lv : damaged)[at] = static_cast<std::uint8_t>(next());
      }
      fixture::TestDb file({fixture::header_page(jet3 ? 0 : 1), damaged, damaged_lv});
      AccessDatabase db = file.open();
      const auto rows = read_table_rows(db, defn);
      ASSERT_TRUE(rows.ok()) << rows.error().text();
      for (const auto& r : rows->rows) ASSERT_EQ(r.size(), cols.size());
    }
  }
}

}  // namespace
}  // namespace accessdb

namespace accessdb {
namespace {

// Rows of a damaged file that all name the same long chain: what one table read gathers from
// long-value rows stays within the file's size, so the chain is not multiplied by the row count.
TEST(TableRows, LongValuesOfOneReadStayWithinTheFileSize) {
  const auto defn = table({column(ColumnType::Long, 0, true, 0), column(ColumnType::Ole, 1, false, 0)}, {1});
  Bytes8 ref;
  fixture::append_u32(ref, 3000);
  fixture::append_u32(ref, (2u << 8) | 0);
  fixture::append_u32(ref, 0);
  std::vector<Slot> slots;
  for (std::int32_t i = 0; i < 10; ++i) slots.push_back({fixture::jet4_row(2, le(i), {ref}, {0, 1})});
  Bytes8 c0;
  fixture::append_u32(c0, (2u << 8) | 1);
  c0.insert(c0.end(), 1500, 0xAB);
  Bytes8 c1;
  fixture::append_u32(c1, 0);
  c1.insert(c1.end(), 1500, 0xCD);
  // Three pages of 4096 bytes: room for four copies of the 3,000-byte value.
  const TableRows t = read_rows({fixture::header_page(1), fixture::data_page(false, slots),
                                 fixture::data_page(false, {{c0}, {c1}})},
                                defn);
  ASSERT_EQ(t.rows.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    if (i < 4) {
      ASSERT_EQ(std::get<std::vector<std::uint8_t>>(t.rows[i][1]).size(), 3000u) << i;
    } else {
      EXPECT_TRUE(is_null(t.rows[i][1])) << i;
    }
  }
}

}  // namespace
}  // namespace accessdb
