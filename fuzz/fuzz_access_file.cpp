// Opens the input as an Access file and reads what parse_access_table would read of it: the catalog,
// the first table definitions the catalog names and those tables' rows. Every failure must come back
// as a JetError with one of the reader's fixed texts, and every operation must stay within the work
// bound the reader states for it (AccessDatabase::work(); a fault, not a slow run, when it does not).
// The first table of the catalog also goes through the command itself, whose reply must parse as JSON.
// The first pages are also read as definitions, so that a damaged catalog does not hide the definition
// and row readers.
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

// The work an operation added, held to its bound.
class WorkCheck {
 public:
  explicit WorkCheck(const accessdb::AccessDatabase& db) : db_(db), before_(db.work()) {}
  void at_most(std::uint64_t bound) const {
    if (db_.work() - before_ > bound) std::abort();
  }

 private:
  const accessdb::AccessDatabase& db_;
  std::uint64_t before_;
};

// A read of a table's rows, its work held to the bound for the rows it handed over and skipped.
void read_rows(accessdb::AccessDatabase& db, const accessdb::TableDefinition& def,
               std::span<const std::size_t> columns) {
  const WorkCheck work(db);
  std::uint64_t rows = 0;
  auto read = accessdb::for_each_table_row(db, def, columns, [&rows, &columns](accessdb::AccessRow&& row) {
    if (row.size() != columns.size()) std::abort();  // one cell per column, always
    ++rows;
    return true;
  });
  if (!read) {
    check_error(read.error());
    return;  // a page that cannot be read ends the read; the rows before it count
  }
  work.at_most(accessdb::table_read_work_bound(db, columns.size(), rows + *read));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vandrel::fuzz::MemoryFile file(data, size);
  auto db = accessdb::open_database(file.path());
  if (!db) {
    check_error(db.error());
    return 0;
  }
  const WorkCheck catalog_work(*db);
  auto catalog = accessdb::read_catalog(*db);
  if (!catalog) {
    check_error(catalog.error());
    return 0;
  }
  // Its definition and a read of four columns, each row (handed over or skipped) a slot entry of the file.
  catalog_work.at_most(accessdb::definition_work_bound(*db) +
                       accessdb::table_read_work_bound(*db, 4, db->file_length() / 2));
  // The first tables only: a damaged catalog may name one large table many times over.
  constexpr std::size_t kTablesRead = 2;
  for (std::size_t t = 0; t < catalog->size() && t < kTablesRead; ++t) {
    const accessdb::CatalogEntry& entry = (*catalog)[t];
    const WorkCheck definition_work(*db);
    auto def = accessdb::read_table_definition(*db, entry.name, entry.page);
    definition_work.at_most(accessdb::definition_work_bound(*db));
    if (!def) {
      check_error(def.error());
      continue;
    }
    // Rows are checked as they come and dropped: a damaged table may hold many more cells than its file.
    std::vector<std::size_t> all(def->columns.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    read_rows(*db, *def, all);
  }
  // The reply the page would receive parses as JSON, whatever the cells hold (a lower reply limit keeps
  // each run small; the refusal past it is one of the command's texts).
  constexpr std::size_t kCommandRuns = 1;
  constexpr std::size_t kReplyLimit = std::size_t{64} << 10;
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
    const WorkCheck definition_work(*db);
    auto def = accessdb::read_table_definition(*db, "t", page);
    definition_work.at_most(accessdb::definition_work_bound(*db));
    if (!def) {
      check_error(def.error());
      continue;
    }
    const std::vector<std::size_t> first_columns = {0, 1, 2};
    read_rows(*db, *def, std::span<const std::size_t>(first_columns.data(), std::min<std::size_t>(3, def->columns.size())));
  }
  return 0;
}
