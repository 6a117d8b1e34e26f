// Opens the input as an Access file and reads what parse_access_table would read of it: the catalog,
// the first table definitions the catalog names and those tables' rows. Every failure must come back
// as a JetError with one of the reader's fixed texts. The first tables of the catalog also go through
// the command itself, whose reply must parse as JSON. The first pages are also read as definitions, so
// that a damaged catalog does not hide the definition and row readers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "accessdb/access.h"
#include "fuzz/memory_file.h"
#include "src/lib/access_table.h"

namespace {

bool starts_with_any(const std::string& text, std::initializer_list<std::string_view> prefixes) {
  for (const std::string_view p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

void check_error(const accessdb::JetError& e) {
  const std::string text = e.text();
  if (!starts_with_any(text, {"I/O error: ", "format error: ", "file too small: ", "page ", "invalid row ",
                              "invalid usage map: ", "invalid table definition: ",
                              "this database is password-protected", "unsupported encryption: "})) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vandrel::fuzz::MemoryFile file(data, size);
  auto db = accessdb::open_database(file.path());
  if (!db) {
    check_error(db.error());
    return 0;
  }
  auto catalog = accessdb::read_catalog(*db);
  if (!catalog) {
    check_error(catalog.error());
    return 0;
  }
  // The first tables only: a damaged catalog may name one large table many times over.
  constexpr std::size_t kTablesRead = 2;
  for (std::size_t t = 0; t < catalog->size() && t < kTablesRead; ++t) {
    const accessdb::CatalogEntry& entry = (*catalog)[t];
    auto def = accessdb::read_table_definition(*db, entry.name, entry.page);
    if (!def) {
      check_error(def.error());
      continue;
    }
    // Rows are checked as they come and dropped: a damaged table may hold many more cells than its file.
    const std::size_t columns = def->columns.size();
    std::vector<std::size_t> all(columns);
    for (std::size_t i = 0; i < columns; ++i) all[i] = i;
    auto read = accessdb::for_each_table_row(*db, *def, all, [columns](accessdb::AccessRow&& row) {
      if (row.size() != columns) std::abort();  // one cell per column, always
      return true;
    });
    if (!read) check_error(read.error());
  }
  // The reply the page would receive parses as JSON, whatever the cells hold (a lower reply limit keeps
  // each run small; the refusal past it is one of the command's texts).
  constexpr std::size_t kCommandRuns = 2;
  constexpr std::size_t kReplyLimit = std::size_t{16} << 20;
  for (std::size_t i = 0; i < catalog->size() && i < kCommandRuns; ++i) {
    const std::string& name = (*catalog)[i].name;
    auto reply = vandrel::parse_access_table(std::vector<std::uint8_t>(data, data + size), name, kReplyLimit);
    if (!reply) {
      // Another entry of the same name in other case may be found first, or a name with blanks around it
      // not at all.
      const std::string& text = reply.error();
      if (text.find(" tablo yapisi okunamadi: ") == std::string::npos &&
          text.find(" tablo satirlari okunamadi: ") == std::string::npos &&
          text.find("' tablosu bulunamadi. Bulunan tablolar: ") == std::string::npos &&
          !text.starts_with("Gecici Access dosyasi yazilamadi: ")) {
        std::abort();
      }
      continue;
    }
    static simdjson::dom::parser parser;
    simdjson::dom::element parsed;
    if (parser.parse(reply.value()).get(parsed) != simdjson::SUCCESS) std::abort();
  }
  // The first pages taken as definition pages too, whatever the catalog says of them.
  for (std::uint32_t page = 1; page <= db->max_page() && page < 8; ++page) {
    auto def = accessdb::read_table_definition(*db, "t", page);
    if (!def) {
      check_error(def.error());
      continue;
    }
    const std::vector<std::size_t> first_columns = {0, 1, 2};
    const std::span<const std::size_t> wanted(first_columns.data(), std::min<std::size_t>(3, def->columns.size()));
    auto read = accessdb::for_each_table_row(*db, *def, wanted, [](accessdb::AccessRow&&) { return true; });
    if (!read) check_error(read.error());
  }
  return 0;
}
