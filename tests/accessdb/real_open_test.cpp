// Opening the real Access files of the shared test data: format, header facts and page reads.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "accessdb/database.h"

namespace accessdb {
namespace {

// Root of the shared corpus, built from the VANDREL_TESTDATA path; every case below names a file
// directly inside it.
const std::filesystem::path kFiles = std::filesystem::path(VANDREL_TESTDATA) / "access" / "files";

// Each listed file either opens with the given version byte or fails with exactly the given error
// text.
TEST(RealFilesOpen, HeaderFactsOfEveryFile) {
  // Both tests skip instead of failing when the corpus directory is absent.
  if (!std::filesystem::is_directory(kFiles)) GTEST_SKIP() << "no shared test data";
  const struct {
    const char* file;
    const char* error;  // empty: the file opens
    // Version 0 files are expected to use 2048-byte pages and every other version 4096-byte pages.
    std::uint8_t version;
  } cases[] = {
      {"mdbtestdata__nwind.mdb", "", 0},
      {"formatcorpus__acc95.mdb", "", 0},
      {"rccess__AgeRange.mdb", "", 1},
      {"mdbtestdata__ASampleDatabase.accdb", "", 2},
      {"vbabuild__AccessDatabase.accdb", "", 3},
      {"pyda__Northwind.accdb", "", 3},
      {"mimetype__mdb.mdb", "", 1},
      {"fileformat__sample.mdb", "file too small: expected at least 21 bytes, got 20", 0},
      {"fileformat__sample.accdb", "file too small: expected at least 21 bytes, got 20", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto db = open_database((kFiles / c.file).string());
    // An empty error string marks a file that must open; checking the first character is enough.
    if (*c.error != '\0') {
      ASSERT_FALSE(db.ok());
      EXPECT_EQ(db.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(db.ok()) << db.error().text();
    EXPECT_EQ(db->version(), c.version);
    EXPECT_EQ(db->format().page_size, c.version == 0 ? 2048u : 4096u);
    // Every listed file that opens is expected to have a zero database key and code page 1252.
    EXPECT_EQ(db->database_key(), 0u);
    EXPECT_EQ(db->code_page(), 1252);
    // max_page is the index of the last whole page: a 409600-byte file with 4096-byte pages gives
    // 100 pages, max page 99.
    EXPECT_EQ(db->max_page(), db->file_length() / db->format().page_size - 1);
    // Page 2 holds MSysObjects' definition in every complete file.
    if (db->max_page() >= 2) {
      // Page 2 is only read when the file has at least three pages, and its first byte must be the
      // definition-page type 0x02.
      auto page = read_page(*db, 2);
      ASSERT_TRUE(page.ok()) << page.error().text();
      EXPECT_EQ((*page)[0], 0x02);
      EXPECT_EQ(page->size(), db->format().page_size);
    }
  }
}

// Unlike the table above, this walks every file in the directory, so a newly added file must
// either open or fail with the "file too small: " text.
TEST(RealFilesOpen, EveryFileOpensOrFailsWithAFixedText) {
  if (!std::filesystem::is_directory(kFiles)) GTEST_SKIP() << "no shared test data";
  for (const auto& entry : std::filesystem::directory_iterator(kFiles)) {
    SCOPED_TRACE(entry.path().filename().string());
    auto db = open_database(entry.path().string());
    if (!db.ok()) {
      // rfind from position 0 only matches at the start, so this checks the prefix of the message.
      EXPECT_EQ(db.error().text().rfind("file too small: ", 0), 0u) << db.error().text();
      continue;
    }
    // Every page of the file reads, and the one past the end is refused.
    for (std::uint64_t p = 0; p <= db->max_page(); ++p) {
      auto page = read_page(*db, static_cast<std::uint32_t>(p));
      ASSERT_TRUE(page.ok()) << page.error().text();
    }
    // The first index past the end must fail with the exact range text, which names both the
    // requested page and max_page.
    const auto past = static_cast<std::uint32_t>(db->max_page() + 1);
    auto bad = read_page(*db, past);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "page " + std::to_string(past) + " out of range (max page: " +
                                      std::to_string(db->max_page()) + ")");
  }
}

}  // namespace
}  // namespace accessdb
