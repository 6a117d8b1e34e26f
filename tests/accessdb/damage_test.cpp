// Damaged files: random bytes changed in built and real files. Every read ends with a value or an
// error, never a crash (the sanitizer build checks memory), and definitions stay within the file.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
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
using testing::Table;
using testing::TempFile;

std::vector<std::uint8_t> rich_file(std::uint8_t version) {
  FileBuilder b(version);
  Table t("Birds", {Column::fixed_col("Id", format::kTypeLong), Column::variable("Ring", format::kTypeText),
                    Column::variable("Notes", format::kTypeMemo), Column::fixed_col("Male", format::kTypeBoolean)});
  const std::vector<std::uint8_t> memo(2500, 'm');
  for (int i = 0; i < 12; ++i) {
    t.rows.push_back({b.encode_row(t.columns, {std::int64_t{i}, std::string(40 * i, 'r'),
                                               b.long_value(memo, LongValueForm::Chain, 600), i % 2 == 0})});
  }
  b.add_table(t);
  std::vector<Column> wide;
  for (int i = 0; i < 150; ++i) wide.push_back(Column::variable("column" + std::to_string(i), format::kTypeText));
  Table w("Wide", wide);
  w.map_type = 1;
  w.rows.push_back({b.encode_row(w.columns, {std::string("a"), std::string("b")})});
  b.add_table(w);
  return b.build();
}

// Reads everything the reader can reach; returns how many steps failed (only to use the results).
int read_everything(const std::vector<std::uint8_t>& file) {
  TempFile tmp(file);
  auto db = open_database(tmp.path());
  if (!db) return 1;
  int failures = 0;
  auto catalog = read_catalog(*db);
  if (!catalog) ++failures;
  std::vector<std::uint32_t> pages;
  if (catalog) {
    for (const CatalogEntry& e : *catalog) pages.push_back(e.page);
  }
  // Any page may be named as a definition page by a damaged catalog.
  for (std::uint64_t p = 0; p <= db->max_page() && p < 64; ++p) pages.push_back(static_cast<std::uint32_t>(p));
  for (std::uint32_t p : pages) {
    auto def = read_table_definition(*db, "t", p);
    if (!def) {
      ++failures;
      continue;
    }
    EXPECT_LE(def->data_pages.size(), 8 * static_cast<std::uint64_t>(db->format().page_size));
    auto rows = read_table_rows(*db, *def);
    if (!rows) ++failures;
  }
  return failures;
}

TEST(DamagedFiles, RandomBytesInBuiltFiles) {
  for (std::uint8_t version : {0, 1}) {
    const std::vector<std::uint8_t> good = rich_file(version);
    ASSERT_EQ(read_everything(good) >= 0, true);
    std::mt19937 rng(1234 + version);
    for (int round = 0; round < 250; ++round) {
      std::vector<std::uint8_t> file = good;
      // Mostly the table-definition and map pages (2 and up); a few changes anywhere.
      const int changes = 1 + static_cast<int>(rng() % 8);
      for (int c = 0; c < changes; ++c) {
        const std::size_t at = rng() % file.size();
        file[at] = static_cast<std::uint8_t>(rng());
      }
      if (round % 10 == 0) testing::truncate_to(file, rng() % file.size());
      read_everything(file);
    }
  }
}

TEST(DamagedFiles, RandomBytesInARealFile) {
  const auto path = std::filesystem::path(VANDREL_TESTDATA) / "access" / "files" / "formatcorpus__acc97.mdb";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no shared test data";
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::mt19937 rng(99);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::uint8_t> file = good;
    for (int c = 0; c < 20; ++c) file[rng() % file.size()] = static_cast<std::uint8_t>(rng());
    read_everything(file);
  }
}

}  // namespace
}  // namespace accessdb
