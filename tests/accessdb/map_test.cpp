// Usage maps of both types: the pages they list, maps longer than the usual bitmap, and every fault.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accessdb/bytes.h"
#include "accessdb/format.h"
#include "accessdb/map.h"
#include "tests/accessdb/builder.h"

namespace accessdb {
namespace {

using testing::FileBuilder;
using testing::TempFile;

// Opens the built file and decodes `row` as a map row.
Result<std::vector<std::uint32_t>> decode(const FileBuilder& b, const std::vector<std::uint8_t>& row) {
  TempFile tmp(b.build());
  auto db = open_database(tmp.path());
  if (!db) return db.error();
  return decode_usage_map(*db, row);
}

TEST(UsageMap, InlineMapUsesTheWholeRow) {
  for (std::uint8_t version : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(version));
    FileBuilder b(version);
    // Page 1465 needs bitmap byte 183: past the 64 / 128 bytes some descriptions give.
    const std::vector<std::uint32_t> pages = {0, 7, 8, 513, 1000, 1465};
    auto row = b.inline_map(pages);
    EXPECT_GT(row.size(), 5u + 128u);
    auto got = decode(b, row);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, pages);
    // A non-zero start page shifts every bit.
    const std::vector<std::uint32_t> shifted = {1112, 1113, 1120, 1300};
    got = decode(b, b.inline_map(shifted, 1112));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, shifted);
    // An empty bitmap lists nothing; so does a bare header.
    got = decode(b, b.inline_map({}));
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got->empty());
    got = decode(b, {0, 0, 0, 0, 0});
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got->empty());
  }
}

TEST(UsageMap, PageMapReadsItsBitmapPages) {
  // Jet3: bitmap page k covers (2048 - 4) * 8 = 16352 pages; a file past 16352 pages exercises k = 1.
  FileBuilder b(0);
  while (b.page_count() < 16360) b.add_page();
  const std::vector<std::uint32_t> pages = {3, 4, 100, 16351, 16352, 16359};
  auto row = b.page_map(pages);
  EXPECT_EQ(row[0], format::kMapTypePages);
  EXPECT_NE(bytes::load_u32(row.data() + 1), 0u);
  EXPECT_NE(bytes::load_u32(row.data() + 5), 0u);
  auto got = decode(b, row);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, pages);
}

TEST(UsageMap, PageMapInJet4) {
  FileBuilder b(1);
  for (int i = 0; i < 40; ++i) b.add_page();
  const std::vector<std::uint32_t> pages = {5, 6, 39};
  auto row = b.page_map(pages);
  EXPECT_EQ(row.size(), 69u);  // 17 pointers, as Access writes them
  auto got = decode(b, row);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, pages);
}

TEST(UsageMap, FaultsHaveFixedTexts) {
  FileBuilder b(1);
  for (int i = 0; i < 10; ++i) b.add_page();
  // A bitmap page with every bit set: it names pages far past the end of a 13-page file.
  std::vector<std::uint8_t> full(b.page_size(), 0xFF);
  full[0] = format::kPageTypeUsageBitmap;
  full[1] = 1;
  full[2] = full[3] = 0;
  const std::uint32_t full_page = b.add_page(full);
  // A type-1 row that names that page 1000 times: refused, not a list of 32 million pages.
  std::vector<std::uint8_t> many(1 + 4 * 1000, 0);
  many[0] = 1;
  for (int k = 0; k < 1000; ++k) bytes::store_u32(many.data() + 1 + 4 * k, full_page);
  std::vector<std::uint8_t> overflow = {0, 0xF8, 0xFF, 0xFF, 0xFF, 0x00, 0x00};  // start 0xFFFFFFF8
  overflow.push_back(0x01);  // bit 16: page 0x100000008 does not exist as a page number

  const struct {
    const char* what;
    std::vector<std::uint8_t> row;
    std::string text;
  } cases[] = {
      {"unknown map type", {2, 0, 0, 0, 0, 0xFF}, "invalid usage map: unknown map type"},
      {"type 0x80", {0x80}, "invalid usage map: unknown map type"},
      {"inline map without its start page", {0, 1, 2}, "invalid usage map: map row too short"},
      {"inline map past page 2^32 - 1", overflow, "invalid usage map: page number overflows"},
      {"bitmap pointer to a data page", {1, 3, 0, 0, 0}, "invalid usage map: bitmap page is not a usage bitmap page"},
      {"bitmap pointer to the header page", {1, 0, 0, 0, 0, 0, 0, 0, 0}, ""},  // pointer 0 means none
      {"bitmap pointer past the file", {1, 0x00, 0x10, 0, 0}, "page 4096 out of range (max page: "},
      {"bitmap naming pages past the file", many, "invalid usage map: map names a page outside the file"},
  };
  // Page 3 must be a data page for the second case.
  b.page(3)[0] = format::kPageTypeData;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = decode(b, c.row);
    if (c.text.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_TRUE(got->empty());
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text().rfind(c.text, 0), 0u) << got.error().text();
  }
}

TEST(UsageMap, MapRowThatCannotBeLocated) {
  FileBuilder b(1);
  const RowPointer map = b.add_map_row(b.inline_map({1}));
  TempFile tmp(b.build());
  auto db = open_database(tmp.path());
  ASSERT_TRUE(db.ok());
  auto good = read_usage_map(*db, map);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, std::vector<std::uint32_t>{1});
  EXPECT_EQ(read_usage_map(*db, map | 1).error().text(), "invalid usage map: row index exceeds row count");
  EXPECT_EQ(read_usage_map(*db, 0x7700).error().text().rfind("page 119 out of range", 0), 0u);
}

}  // namespace
}  // namespace accessdb
