// Whole tables written by the test-only file builder and read back through catalog, definition and
// rows: both row layouts (Jet3 rows long enough for several jump entries), every long-value form,
// forwarded, deleted and lookup slots, and scrambled pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accessdb/access.h"
#include "accessdb/format.h"
#include "accessdb/money.h"
#include "tests/accessdb/builder.h"

namespace accessdb {
namespace {

using testing::Column;
using testing::FileBuilder;
using testing::LongValueForm;
using testing::Table;
using testing::TempFile;
using testing::Value;

// What one built row must read back as; an empty big means the Big cell was written as Null and
// must come back as monostate.
struct Expected {
  std::int32_t id;
  std::string name;
  std::string big;  // empty: Null
  std::string big2;
  bool flag;
  std::int64_t price;
  double when;
  std::string memo;
  std::vector<std::uint8_t> pic;
};

std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Stored bytes of text: Latin-1 in Jet3 (the test uses only U+0000..U+00FF there), UTF-16LE in Jet4.
std::vector<std::uint8_t> stored_text(const std::string& utf8, bool jet3) {
  if (!jet3) return testing::utf16le(utf8);
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
    } else {
      // A two-byte UTF-8 sequence for U+0080..U+00FF folds into one Latin-1 byte: for "ä" (C3 A4),
      // (0x03 << 6) | 0x24 gives 0xE4; ++i consumes the continuation byte.
      out.push_back(static_cast<std::uint8_t>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    }
  }
  return out;
}

TEST(TableRowsRoundTrip, BuiltTablesReadBackWhole) {
  // Each version is built plain and with a nonzero database key, so both plain and scrambled pages
  // are read.
  for (const std::uint8_t version : {0, 1, 3}) {
    for (const std::uint32_t key : {0u, 0x5A17C3E9u}) {
      if (version >= 2 && key != 0) continue;  // ACE files keep their pages plain
      SCOPED_TRACE("version " + std::to_string(version) + " key " + std::to_string(key));
      const bool jet3 = version == 0;
      FileBuilder b(version);
      b.set_database_key(key);
      // The non-ASCII table name tests catalog name decoding; Jet3 gets a name inside Latin-1,
      // since "ş" is not.
      Table t("Kuşlar", {Column::fixed_col("Id", format::kTypeLong), Column::variable("Name", format::kTypeText),
                         Column::variable("Big", format::kTypeText), Column::variable("Big2", format::kTypeText),
                         Column::fixed_col("Flag", format::kTypeBoolean),
                         Column::fixed_col("Price", format::kTypeMoney), Column::fixed_col("When", format::kTypeDateTime),
                         Column::variable("Memo", format::kTypeMemo), Column::variable("Pic", format::kTypeOle)});
      if (jet3) t.name = "Umsätze";
      std::vector<Expected> expected;
      std::size_t longest = 0;
      for (int i = 0; i < 24; ++i) {
        Expected e;
        // Ids run from -50 to 111 in steps of 7, so negative Longs are covered.
        e.id = i * 7 - 50;
        e.name = (jet3 ? "é" : "ğüş") + std::to_string(i);
        // Two texts of up to 250 characters: Jet3 rows run past 256 and 512 bytes (jump entries).
        e.big = i % 5 == 4 ? "" : repeat(jet3 ? "x" : "ı", static_cast<std::size_t>(250 - i * 9 % 60));
        e.big2 = repeat("y", static_cast<std::size_t>(120 + i * 53 % 131));
        e.flag = i % 2 == 0;
        // Money is compared through money_to_text, so row 0 (price -148140) exercises a negative
        // amount.
        e.price = (i - 12) * 12345;
        e.when = 45000.25 + i;
        // Memo forms cycle by i % 3 through Inline, SingleRow and Chain, so each form appears
        // eight times.
        const LongValueForm form = i % 3 == 0 ? LongValueForm::Inline : i % 3 == 1 ? LongValueForm::SingleRow : LongValueForm::Chain;
        // Chain memos are 400 repeats of a unit such as "memo-2;", 2800 characters, long enough to
        // need a chain.
        e.memo = form == LongValueForm::Chain ? repeat("memo-" + std::to_string(i) + ";", 400) : "kısa " + std::to_string(i);
        if (jet3) e.memo = "m" + std::to_string(i) + (form == LongValueForm::Chain ? repeat("0123456789", 300) : "");
        // Picture lengths are i * 211 % 2500, so row 0 has an empty OLE value and row 12 has 32
        // bytes.
        e.pic.assign(static_cast<std::size_t>(i * 211 % 2500), static_cast<std::uint8_t>(i));
        // The memo is handed to long_value already in its stored encoding, so the reader must
        // decode it back to the UTF-8 in e.memo.
        const std::vector<std::uint8_t> memo_bytes = stored_text(e.memo, jet3);
        const std::vector<Value> values = {
            std::int64_t{e.id},
            e.name,
            e.big.empty() ? Value{testing::Null{}} : Value{e.big},
            e.big2,
            e.flag,
            std::int64_t{e.price},
            e.when,
            b.long_value(memo_bytes, form, 700),
            b.long_value(e.pic, LongValueForm::Chain, 900),
        };
        std::uint16_t flags = 0;
        if (i == 5) flags = 0x8000;  // a relocated row, read where it lies
        t.rows.push_back({b.encode_row(t.columns, values), flags});
        longest = std::max(longest, t.rows.back().bytes.size());
        expected.push_back(e);
        // The forwarding stub and the deleted row are not pushed to expected: the reader must pass
        // over both without counting them as skipped.
        if (i == 6) t.rows.push_back({std::vector<std::uint8_t>{0x01, 0x02, 0x00, 0x00}, 0x4000});  // forwarding stub
        if (i == 7) t.rows.push_back({b.encode_row(t.columns, {std::int64_t{999}}), 0xC000});     // deleted
      }
      EXPECT_GT(longest, 512u);  // Jet3 rows with two jump entries
      // Three slots per page spreads the rows over many data pages, so the read crosses page
      // boundaries.
      t.rows_per_page = 3;
      b.add_table(t);
      TempFile file(b.build());

      auto db = open_database(file.path());
      ASSERT_TRUE(db.ok()) << db.error().text();
      auto catalog = read_catalog(*db);
      ASSERT_TRUE(catalog.ok()) << catalog.error().text();
      // The table is located by name in the catalog, and its definition is read from the page the
      // entry names.
      const auto entry = std::find_if(catalog->begin(), catalog->end(), [&](const CatalogEntry& c) { return c.name == t.name; });
      ASSERT_NE(entry, catalog->end());
      auto def = read_table_definition(*db, entry->name, entry->page);
      ASSERT_TRUE(def.ok()) << def.error().text();
      auto rows = read_table_rows(*db, *def);
      ASSERT_TRUE(rows.ok()) << rows.error().text();
      EXPECT_EQ(rows->skipped, 0u);
      // Exactly 24 rows: the relocated row stays, the stub and the deleted row are dropped.
      ASSERT_EQ(rows->rows.size(), expected.size());
      for (std::size_t r = 0; r < expected.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        const AccessRow& row = rows->rows[r];
        const Expected& e = expected[r];
        ASSERT_EQ(row.size(), 9u);
        EXPECT_EQ(std::get<std::int32_t>(row[0]), e.id);
        EXPECT_EQ(std::get<std::string>(row[1]), e.name);
        if (e.big.empty()) {
          EXPECT_TRUE(std::holds_alternative<std::monostate>(row[2]));
        } else {
          EXPECT_EQ(std::get<std::string>(row[2]), e.big);
        }
        EXPECT_EQ(std::get<std::string>(row[3]), e.big2);
        EXPECT_EQ(std::get<bool>(row[4]), e.flag);
        EXPECT_EQ(std::get<cell::Money>(row[5]).text, money_to_text(e.price));
        // Exact equality holds because 45000.25 + i is exactly representable as a double.
        EXPECT_EQ(std::get<cell::DateTime>(row[6]).days, e.when);
        EXPECT_EQ(std::get<std::string>(row[7]), e.memo);
        EXPECT_EQ(std::get<std::vector<std::uint8_t>>(row[8]), e.pic);
      }
    }
  }
}

}  // namespace
}  // namespace accessdb
