// Opening files, the header unscrambling, page reads with the database key and the one-page cache, and
// the row-location rule.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accessdb/access.h"
#include "accessdb/bytes.h"
#include "accessdb/database.h"
#include "accessdb/format.h"
#include "accessdb/rc4.h"
#include "tests/accessdb/builder.h"

namespace accessdb {
namespace {

using testing::Column;
using testing::FileBuilder;
using testing::Row;
using testing::Table;
using testing::TempFile;

// The first bytes of a file: the version byte at 20, zeros elsewhere.
std::vector<std::uint8_t> raw_file(std::size_t size, std::uint8_t version) {
  std::vector<std::uint8_t> f(size, 0);
  if (size > 20) f[20] = version;
  return f;
}

std::vector<std::uint8_t> with_encryption_length(std::uint8_t version, std::uint16_t length) {
  FileBuilder b(version);
  std::uint8_t le[2] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
  b.set_header_bytes(665, le);
  return b.build();
}

TEST(OpenDatabase, ErrorsInTheirOrder) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    const char* text;  // empty: opens; else the error text starts with this
  } cases[] = {
      {"empty file", {}, "file too small: expected at least 21 bytes, got 0"},
      {"20 bytes", raw_file(20, 1), "file too small: expected at least 21 bytes, got 20"},
      // The version is judged on the first 21 bytes, before the page size.
      {"21 bytes, version 7", raw_file(21, 7), "format error: unknown Jet version byte: 0x07"},
      {"whole page, version 0xFF", raw_file(4096, 0xFF), "format error: unknown Jet version byte: 0xFF"},
      {"21 bytes, Jet3", raw_file(21, 0), "file too small: expected at least 2048 bytes, got 21"},
      {"page minus one, Jet3", raw_file(2047, 0), "file too small: expected at least 2048 bytes, got 2047"},
      {"page minus one, Jet4", raw_file(4095, 1), "file too small: expected at least 4096 bytes, got 4095"},
      {"page minus one, ACE17", raw_file(4095, 6), "file too small: expected at least 4096 bytes, got 4095"},
      {"one Jet3 page", raw_file(2048, 0), ""},
      {"one Jet4 page", raw_file(4096, 1), ""},
      {"one ACE17 page", raw_file(4096, 6), ""},
      // A declared description that cannot be read: the reason comes from the description's reader.
      {"ACE12 with a damaged EncryptionInfo", with_encryption_length(2, 1055), "unsupported encryption: "},
      {"ACE17 with a damaged EncryptionInfo", with_encryption_length(6, 1), "unsupported encryption: "},
      // Jet3 and Jet4 files never reach the EncryptionInfo.
      {"Jet4 with bytes at 665", with_encryption_length(1, 1055), ""},
      {"Jet3 with bytes at 665", with_encryption_length(0, 1055), ""},
      {"ACE14 without an EncryptionInfo", with_encryption_length(3, 0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile tmp(c.file);
    auto db = open_database(tmp.path());
    if (*c.text == '\0') {
      ASSERT_TRUE(db.ok()) << db.error().text();
      continue;
    }
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().text().rfind(c.text, 0), 0u) << db.error().text();
    if (std::string(c.text).back() != ' ') {
      EXPECT_EQ(db.error().text(), c.text);
    }
  }
}

TEST(OpenDatabase, PathsThatCannotBeRead) {
  EXPECT_EQ(open_database("/nonexistent/vandrel.mdb").error().text(), "I/O error: No such file or directory");
  auto dir = open_database(std::filesystem::temp_directory_path().string());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().text(), "I/O error: Is a directory");
}

TEST(OpenDatabase, HeaderFieldsAfterUnscrambling) {
  for (std::uint8_t version : {0, 1, 2, 6}) {
    SCOPED_TRACE(static_cast<int>(version));
    FileBuilder b(version);
    b.set_code_page(1254);
    b.set_database_key(0xA0AF9DC4);
    TempFile tmp(b.build());
    auto db = open_database(tmp.path());
    ASSERT_TRUE(db.ok()) << db.error().text();
    EXPECT_EQ(db->version(), version);
    EXPECT_EQ(db->is_jet3(), version == 0);
    EXPECT_EQ(db->format().row_count_offset, version == 0 ? 8u : 12u);
    EXPECT_EQ(db->code_page(), 1254);
    EXPECT_EQ(db->database_key(), 0xA0AF9DC4u);
    EXPECT_EQ(db->sort_order(), 0x0409u);
  }
}

TEST(DecryptHeader, KeystreamAndRegionLengths) {
  // Over zeros the result is the keystream of C7 DA 39 6B itself.
  const std::uint8_t first16[] = {0xb5, 0x6f, 0x03, 0x62, 0x61, 0x08, 0xc2, 0x55,
                                  0xeb, 0xa9, 0x67, 0x72, 0x43, 0x3f, 0x00, 0x9c};
  for (std::uint8_t version : {0, 1, 5}) {
    SCOPED_TRACE(static_cast<int>(version));
    std::vector<std::uint8_t> page(4096, 0);
    decrypt_header(page, version);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(page[i], 0) << i;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(page[24 + i], first16[i]) << i;
    EXPECT_EQ(page[24 + 124], 0xe9);
    EXPECT_EQ(page[24 + 125], 0x2d);
    // Jet3 stops after 126 bytes; the others take two more.
    EXPECT_EQ(page[150], version == 0 ? 0x00 : 0x62);
    EXPECT_EQ(page[151], version == 0 ? 0x00 : 0xd4);
    for (std::size_t i = 152; i < page.size(); ++i) ASSERT_EQ(page[i], 0) << i;
    // The key's region over file offsets 62..65 is the known constant 0x4EBC8AFB.
    EXPECT_EQ(bytes::load_u32(page.data() + 62), 0x4EBC8AFBu);
  }
  // A Jet3 header as stored: sort order 0x0409, code page 1252, key 0.
  std::vector<std::uint8_t> jet3(2048, 0);
  const std::uint8_t stored[] = {0xed, 0xc7, 0x9f, 0x46, 0xfb, 0x8a, 0xbc, 0x4e};
  std::copy(std::begin(stored), std::end(stored), jet3.begin() + 58);
  decrypt_header(jet3, 0);
  const std::uint8_t plain[] = {0x09, 0x04, 0xe4, 0x04, 0x00, 0x00, 0x00, 0x00};
  EXPECT_TRUE(std::equal(std::begin(plain), std::end(plain), jet3.begin() + 58));
  // Pages too short for the region are left as they are.
  for (std::size_t size : {0u, 100u, 149u}) {
    std::vector<std::uint8_t> short_page(size, 0x11);
    decrypt_header(short_page, 0);
    EXPECT_EQ(short_page, std::vector<std::uint8_t>(size, 0x11));
  }
  std::vector<std::uint8_t> jet4_short(151, 0);
  decrypt_header(jet4_short, 1);
  EXPECT_EQ(jet4_short, std::vector<std::uint8_t>(151, 0));
}

// A file whose pages are keyed by a non-zero database key reads like the plain one.
TEST(ReadPage, DatabaseKeyUnscramblesEveryPageButTheHeader) {
  for (std::uint8_t version : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(version));
    FileBuilder b(version);
    Table t("Birds", {Column::fixed_col("Id", format::kTypeLong), Column::variable("Ring", format::kTypeText)});
    for (int i = 0; i < 3; ++i) t.rows.push_back({b.encode_row(t.columns, {std::int64_t{i}, std::string("TR-") + char('a' + i)})});
    b.add_table(t);
    FileBuilder keyed = b;
    keyed.set_database_key(0x12345678);
    const auto plain_file = b.build();
    const auto keyed_file = keyed.build();
    ASSERT_EQ(plain_file.size(), keyed_file.size());
    const std::size_t ps = b.page_size();
    // Page 5 is stored XORed with the keystream of the four bytes 7d 56 34 12 (key XOR 5, little-endian).
    std::vector<std::uint8_t> page5(keyed_file.begin() + 5 * ps, keyed_file.begin() + 6 * ps);
    const std::uint8_t key5[] = {0x7d, 0x56, 0x34, 0x12};
    rc4_apply(key5, page5);
    EXPECT_TRUE(std::equal(page5.begin(), page5.end(), plain_file.begin() + 5 * ps));

    TempFile plain_tmp(plain_file);
    TempFile keyed_tmp(keyed_file);
    auto p = open_database(plain_tmp.path());
    auto k = open_database(keyed_tmp.path());
    ASSERT_TRUE(p.ok() && k.ok());
    // Read each page twice and out of order: a cached page is never unscrambled a second time.
    // Page 0 differs only in the key field.
    const std::uint32_t order[] = {3, 3, 1, 4, 4, 2, 5, 5, 3};
    for (std::uint32_t n : order) {
      auto a = read_page(*p, n);
      const std::vector<std::uint8_t> expected(a->begin(), a->end());
      auto c = read_page(*k, n);
      ASSERT_TRUE(c.ok());
      EXPECT_EQ(std::vector<std::uint8_t>(c->begin(), c->end()), expected) << "page " << n;
    }
    auto catalog = read_catalog(*k);
    ASSERT_TRUE(catalog.ok()) << catalog.error().text();
    ASSERT_EQ(catalog->size(), 2u);
    auto def = read_table_definition(*k, "Birds", (*catalog)[1].page);
    ASSERT_TRUE(def.ok()) << def.error().text();
    auto rows = read_table_rows(*k, *def);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->rows.size(), 3u);
    EXPECT_EQ(std::get<std::string>(rows->rows[2][1]), "TR-c");
  }
}

TEST(ReadPage, PagesPastTheEndAndAPartialLastPage) {
  FileBuilder b(1);
  auto file = b.build();  // pages 0..4
  file.resize(file.size() + 100, 0);  // a partial page is never readable
  TempFile tmp(file);
  auto db = open_database(tmp.path());
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(db->max_page(), 4u);
  EXPECT_TRUE(read_page(*db, 4).ok());
  EXPECT_EQ(read_page(*db, 5).error().text(), "page 5 out of range (max page: 4)");
  EXPECT_EQ(read_page(*db, 0xFFFFFFFF).error().text(), "page 4294967295 out of range (max page: 4)");
}

// One data page (Jet3 and Jet4) whose slots hold rows of 10, 20 and 5 bytes; slot 1 carries both flags.
TEST(ReadRowBytes, LocatesRowsAndNamesEachFault) {
  for (std::uint8_t version : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(version));
    FileBuilder b(version);
    const std::uint32_t page = b.add_data_page({Row(std::vector<std::uint8_t>(10, 0xA0)),
                                                Row(std::vector<std::uint8_t>(20, 0xB1), 0xC000),
                                                Row(std::vector<std::uint8_t>(5, 0xC2))});
    const std::size_t rco = b.format().row_count_offset;
    // A fourth slot whose start lies above the third's: not a row.
    std::vector<std::uint8_t> bad = b.data_page_bytes({Row(std::vector<std::uint8_t>(10, 1)), Row(std::vector<std::uint8_t>(4, 2))});
    bytes::store_u16(bad.data() + rco + 2 + 2, static_cast<std::uint16_t>(b.page_size() - 2));
    const std::uint32_t bad_page = b.add_page(bad);
    TempFile tmp(b.build());
    auto db = open_database(tmp.path());
    ASSERT_TRUE(db.ok());

    auto row0 = read_row_bytes(*db, page << 8);
    ASSERT_TRUE(row0.ok());
    EXPECT_EQ(*row0, std::vector<std::uint8_t>(10, 0xA0));
    auto row1 = read_row_bytes(*db, (page << 8) | 1);  // flags are not this rule's business
    ASSERT_TRUE(row1.ok());
    EXPECT_EQ(*row1, std::vector<std::uint8_t>(20, 0xB1));
    auto row2 = read_row_bytes(*db, (page << 8) | 2);  // ends where the flagged slot starts
    ASSERT_TRUE(row2.ok());
    EXPECT_EQ(*row2, std::vector<std::uint8_t>(5, 0xC2));

    const std::string p = std::to_string(page);
    const struct {
      RowPointer pointer;
      std::string text;
    } faults[] = {
        {(page << 8) | 3, "invalid row 3 on page " + p + ": row index exceeds row count"},
        {(page << 8) | 255, "invalid row 255 on page " + p + ": row index exceeds row count"},
        {(bad_page << 8) | 1, "invalid row 1 on page " + std::to_string(bad_page) + ": invalid row offsets"},
        {(99u << 8), "page 99 out of range (max page: " + std::to_string(db->max_page()) + ")"},
    };
    for (const auto& f : faults) {
      auto r = read_row_bytes(*db, f.pointer);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), f.text);
    }
  }
}

TEST(LocateRow, ReasonsInTheirOrder) {
  const JetFormat jet3 = JetFormat::jet3_format();
  std::vector<std::uint8_t> page(2048, 0);
  bytes::store_u16(page.data() + 8, 2000);               // row count far past the page
  bytes::store_u16(page.data() + 10, 2040);              // slot 0: 2040..2048
  bytes::store_u16(page.data() + 12, 0x8000 | 2030);     // slot 1: 2030..2040, flags ignored
  bytes::store_u16(page.data() + 14, 2040);              // slot 2: start above its end
  const struct {
    std::size_t page_size;
    std::uint16_t row;
    const char* text;  // empty: located
    std::uint32_t start, end;
  } cases[] = {
      {9, 0, "invalid row 0 on page 7: page too small for row count", 0, 0},
      {2048, 0, "", 2040, 2048},
      {2048, 1, "", 2030, 2040},
      {2048, 2, "invalid row 2 on page 7: invalid row offsets", 0, 0},
      {2048, 1019, "invalid row 1019 on page 7: row offset table overflow", 0, 0},  // entry at 2048
      {2048, 1999, "invalid row 1999 on page 7: row offset table overflow", 0, 0},
      {2048, 2000, "invalid row 2000 on page 7: row index exceeds row count", 0, 0},
      {2047, 0, "invalid row 0 on page 7: invalid row offsets", 0, 0},  // slot 0 would end past the bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    auto r = locate_row(Bytes(page).first(c.page_size), jet3, 7, c.row);
    if (*c.text == '\0') {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r->start, c.start);
      EXPECT_EQ(r->end, c.end);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
}

TEST(VisitedPagesSet, ReportsWhatWasSeen) {
  VisitedPages v;
  EXPECT_FALSE(v.insert(5));
  EXPECT_FALSE(v.insert(0));
  EXPECT_TRUE(v.insert(5));
  EXPECT_FALSE(v.insert(0xFFFFFFFF));
  EXPECT_TRUE(v.insert(0));
  EXPECT_EQ(v.size(), 3u);
}

}  // namespace
}  // namespace accessdb
