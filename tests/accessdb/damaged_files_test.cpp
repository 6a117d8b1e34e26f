// The real Access files with damage applied: cut at every page boundary, and single bytes flipped in the
// header, the catalog's and each table's definition, the usage maps and the data pages. Each run reads
// what parse_access_table reads (open, catalog, every table definition, every table's rows) and must end
// with the rows or with a reader error of a kind that the failing step is allowed to give.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <stdexcept>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "accessdb/access.h"
#include "accessdb/format.h"
#include "accessdb/map.h"
#include "accessdb/table.h"
#include "src/lib/access_table.h"

namespace accessdb {
namespace {

namespace fs = std::filesystem;
using Kind = JetError::Kind;

const fs::path kFiles = fs::path(VANDREL_TESTDATA) / "access" / "files";

// The file under test, held in an anonymous in-memory file so that each damage is one write.
class MemoryFile {
 public:
  explicit MemoryFile(const std::vector<std::uint8_t>& bytes) : fd_(memfd_create("damaged", MFD_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("memfd_create failed");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    reset(bytes);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }

  void reset(const std::vector<std::uint8_t>& bytes) {
    if (::ftruncate(fd_, 0) != 0) throw std::runtime_error("ftruncate failed");
    write_at(0, bytes.data(), bytes.size());
  }
  void truncate(std::uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw std::runtime_error("ftruncate failed");
  }
  void write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
      if (n <= 0) throw std::runtime_error("pwrite failed");
      done += static_cast<std::size_t>(n);
    }
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a step may fail with, and the beginning of each kind's text.
const std::set<Kind> kOpenErrors = {Kind::Io, Kind::FileTooSmall, Kind::Format, Kind::PasswordProtected,
                                    Kind::UnsupportedEncryption};
const std::set<Kind> kDefinitionErrors = {Kind::Io, Kind::PageOutOfRange, Kind::InvalidTableDefinition,
                                          Kind::InvalidUsageMap};
const std::set<Kind> kRowsErrors = {Kind::Io, Kind::PageOutOfRange};
const std::map<Kind, std::string> kPrefix = {
    {Kind::Io, "I/O error: "},
    {Kind::Format, "format error: unknown Jet version byte: 0x"},
    {Kind::FileTooSmall, "file too small: expected at least "},
    {Kind::PageOutOfRange, "page "},
    {Kind::InvalidUsageMap, "invalid usage map: "},
    {Kind::InvalidTableDefinition, "invalid table definition: "},
    {Kind::PasswordProtected, "this database is password-protected"},
    {Kind::UnsupportedEncryption, "unsupported encryption: "},
};

struct Outcome {
  std::string failure;  // empty when the step passed; else the step and the error text
  std::uint64_t rows = 0;
};

// Records a failure that is not of an allowed kind, or whose text does not have its kind's form.
void expect_kind(const JetError& e, const std::set<Kind>& allowed, const char* step, const std::string& damage) {
  const std::string text = e.text();
  EXPECT_TRUE(allowed.count(e.kind())) << step << " failed with an unexpected error: " << text << " (" << damage
                                       << ")";
  const auto prefix = kPrefix.find(e.kind());
  if (prefix != kPrefix.end()) {
    EXPECT_TRUE(text.starts_with(prefix->second)) << text << " (" << damage << ")";
  }
}

// Reads everything parse_access_table can read of the file: the catalog, every definition, every table.
Outcome read_everything(const std::string& path, const std::string& damage) {
  Outcome out;
  auto db = open_database(path);
  if (!db) {
    expect_kind(db.error(), kOpenErrors, "open", damage);
    out.failure = "open: " + db.error().text();
    return out;
  }
  auto catalog = read_catalog(*db);
  if (!catalog) {
    expect_kind(catalog.error(), kDefinitionErrors, "catalog", damage);
    out.failure = "catalog: " + catalog.error().text();
    return out;
  }
  for (const CatalogEntry& entry : *catalog) {
    auto def = read_table_definition(*db, entry.name, entry.page);
    if (!def) {
      expect_kind(def.error(), kDefinitionErrors, "definition", damage);
      continue;
    }
    auto rows = read_table_rows(*db, *def);
    if (!rows) {
      expect_kind(rows.error(), kRowsErrors, "rows", damage);
      continue;
    }
    for (const AccessRow& row : rows->rows) {
      if (row.size() != def->columns.size()) {
        ADD_FAILURE() << "a row of " << entry.name << " has " << row.size() << " cells for "
                      << def->columns.size() << " columns (" << damage << ")";
        break;
      }
    }
    out.rows += rows->rows.size();
  }
  return out;
}

// Where the structures of an intact file lie, as file offsets.
struct Layout {
  std::uint32_t page_size = 0;
  std::vector<std::uint64_t> definition_pages;  // the catalog's and every table's first definition page
  std::vector<std::pair<std::uint64_t, std::uint64_t>> map_rows;  // [start, end) of each usage-map row
  std::vector<std::uint64_t> data_pages;  // the first data page of the catalog and of every table
};

void add_table(AccessDatabase& db, std::uint32_t first_page, Layout& layout) {
  layout.definition_pages.push_back(static_cast<std::uint64_t>(first_page) * layout.page_size);
  auto tdef = read_tdef_bytes(db, first_page);
  if (!tdef) return;
  auto parsed = parse_table_definition(*tdef, db.format());
  if (!parsed) return;
  const RowPointer map = parsed->used_pages_map;
  auto page = read_page(db, row_pointer_page(map));
  if (page) {
    auto extent = locate_row(*page, db.format(), row_pointer_page(map), static_cast<std::uint16_t>(row_pointer_row(map)));
    if (extent) {
      const std::uint64_t base = static_cast<std::uint64_t>(row_pointer_page(map)) * layout.page_size;
      layout.map_rows.emplace_back(base + extent->start, base + extent->end);
    }
  }
  auto pages = read_usage_map(db, map);
  if (pages && !pages->empty()) layout.data_pages.push_back(static_cast<std::uint64_t>(pages->front()) * layout.page_size);
}

constexpr std::size_t kTablesPerFile = 6;

Layout layout_of(const std::string& path) {
  Layout layout;
  auto db = open_database(path);
  if (!db) return layout;
  layout.page_size = db->format().page_size;
  add_table(*db, format::kCatalogPage, layout);
  auto catalog = read_catalog(*db);
  if (!catalog) return layout;
  // The user tables stand for the rest: their structures are laid out like the system tables'.
  std::size_t tables = 0;
  for (const CatalogEntry& entry : *catalog) {
    if (entry.name.starts_with("MSys")) continue;
    add_table(*db, entry.page, layout);
    if (++tables == kTablesPerFile) break;
  }
  return layout;
}

// At most `count` offsets spread evenly over [start, end).
std::vector<std::uint64_t> spread(std::uint64_t start, std::uint64_t end, std::uint64_t count) {
  std::vector<std::uint64_t> out;
  if (end <= start) return out;
  const std::uint64_t stride = std::max<std::uint64_t>(1, (end - start + count - 1) / count);
  for (std::uint64_t at = start; at < end; at += stride) out.push_back(at);
  return out;
}

// The byte offsets flipped in one file: the header, the definitions, the usage maps and the data pages.
std::vector<std::uint64_t> flip_offsets(const Layout& layout, std::uint64_t file_size) {
  std::set<std::uint64_t> at;
  for (std::uint64_t i = 0; i < 160; ++i) at.insert(i);                 // header: version, key, code page …
  for (std::uint64_t i = 660; i < 680; ++i) at.insert(i);               // the EncryptionInfo length and start
  for (const std::uint64_t page : layout.definition_pages) {
    for (const auto o : spread(page, page + std::min<std::uint64_t>(layout.page_size, 1024), 32)) at.insert(o);
  }
  for (const auto& [start, end] : layout.map_rows) {
    for (const auto o : spread(start, end, 16)) at.insert(o);
  }
  for (const std::uint64_t page : layout.data_pages) {
    for (std::uint64_t i = 0; i < 24; ++i) at.insert(page + i);  // type, row count, row-offset entries
    for (const auto o : spread(page + 24, page + layout.page_size, 16)) at.insert(o);
  }
  std::vector<std::uint64_t> out;
  for (const auto o : at) {
    if (o < file_size) out.push_back(o);
  }
  return out;
}

std::vector<std::string> real_files() {
  std::vector<std::string> names;
  if (!fs::is_directory(kFiles)) return names;
  for (const auto& entry : fs::directory_iterator(kFiles)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DamagedRealFile : public ::testing::TestWithParam<std::string> {};

TEST_P(DamagedRealFile, EveryCutAtAPageBoundaryEndsInARowsOrAnAllowedError) {
  const auto original = read_file(kFiles / GetParam());
  MemoryFile file(original);
  const Layout layout = layout_of(file.path());
  const std::uint64_t page_size = layout.page_size != 0 ? layout.page_size : 4096;
  std::vector<std::uint64_t> lengths = {0, 20, 21};
  std::erase_if(lengths, [&](std::uint64_t n) { return n > original.size(); });
  for (std::uint64_t at = page_size; at < original.size(); at += page_size) lengths.push_back(at);
  std::uint64_t failed = 0;
  for (const std::uint64_t length : lengths) {
    file.reset(original);
    file.truncate(length);
    const Outcome out = read_everything(file.path(), "cut to " + std::to_string(length) + " bytes");
    if (!out.failure.empty()) ++failed;
  }
  // A file cut before its catalog never opens the catalog; one cut inside it never reads every table.
  EXPECT_GT(failed, 0u);
  RecordProperty("cuts", static_cast<int>(lengths.size()));
}

TEST_P(DamagedRealFile, EveryFlippedByteEndsInRowsOrAnAllowedError) {
  const auto original = read_file(kFiles / GetParam());
  MemoryFile file(original);
  const Layout layout = layout_of(file.path());
  const std::vector<std::uint64_t> offsets = flip_offsets(layout, original.size());
  static const std::uint8_t kMasks[] = {0xFF, 0x80, 0x01, 0x7F, 0x10};
  std::size_t n = 0;
  for (const std::uint64_t offset : offsets) {
    const std::uint8_t mask = kMasks[n++ % std::size(kMasks)];
    const std::uint8_t damaged = original[offset] ^ mask;
    file.write_at(offset, &damaged, 1);
    (void)read_everything(file.path(), "byte " + std::to_string(offset) + " ^ " + std::to_string(mask));
    file.write_at(offset, &original[offset], 1);
  }
  RecordProperty("flips", static_cast<int>(offsets.size()));
}

// The whole command on damaged copies: every reply is the table or one of the command's own texts, and
// no temporary file is left behind. A sample of the cuts and flips above, since each call writes the file.
TEST_P(DamagedRealFile, CommandRepliesWithItsOwnTextsAndLeavesNoFile) {
  const auto original = read_file(kFiles / GetParam());
  MemoryFile file(original);
  const Layout layout = layout_of(file.path());
  std::string table = "Kuslar";  // absent from these files: the not-found reply
  if (auto db = open_database(file.path())) {
    if (auto catalog = read_catalog(*db)) {
      for (const CatalogEntry& e : *catalog) {
        if (!e.name.starts_with("MSys")) {
          table = e.name;
          break;
        }
      }
    }
  }
  char dir_template[] = "/tmp/vandrel-damage-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const fs::path temp_dir = dir_template;
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string saved = old_tmpdir != nullptr ? old_tmpdir : "";
  setenv("TMPDIR", temp_dir.c_str(), 1);

  const std::string quoted_name = "'" + table + "' tablosu bulunamadi. Bulunan tablolar: ";
  const std::vector<std::string> prefixes = {
      "Access dosyasi bos.", "Access dosyasi acilamadi: ", "Access katalogu okunamadi: ", quoted_name,
      table + " tablo yapisi okunamadi: ", table + " tablo satirlari okunamadi: "};
  const auto check = [&](std::vector<std::uint8_t> bytes, const std::string& damage) {
    auto reply = vandrel::parse_access_table(std::move(bytes), table);
    if (reply) {
      // The reply the page receives parses as JSON, whatever the damaged cells held.
      static simdjson::dom::parser parser;
      simdjson::dom::element parsed;
      ASSERT_EQ(parser.parse(reply.value()).get(parsed), simdjson::SUCCESS) << damage;
      std::string_view name;
      EXPECT_EQ(parsed["name"].get(name), simdjson::SUCCESS) << damage;
      EXPECT_EQ(name, table) << damage;
      return;
    }
    const std::string& text = reply.error();
    EXPECT_TRUE(std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return text.starts_with(p); }))
        << text << " (" << damage << ")";
    EXPECT_TRUE(fs::is_empty(temp_dir)) << damage;
  };

  const std::uint64_t page_size = layout.page_size != 0 ? layout.page_size : 4096;
  for (std::uint64_t at = 0; at < original.size(); at += 4 * page_size) {
    check(std::vector<std::uint8_t>(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(at)),
          "cut to " + std::to_string(at) + " bytes");
  }
  const std::vector<std::uint64_t> offsets = flip_offsets(layout, original.size());
  for (std::size_t i = 0; i < offsets.size(); i += 8) {
    std::vector<std::uint8_t> damaged = original;
    damaged[offsets[i]] ^= 0xFF;
    check(std::move(damaged), "byte " + std::to_string(offsets[i]) + " ^ 255");
  }
  EXPECT_TRUE(fs::is_empty(temp_dir));

  if (old_tmpdir != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  fs::remove_all(temp_dir);
}

INSTANTIATE_TEST_SUITE_P(RealFiles, DamagedRealFile, ::testing::ValuesIn(real_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (const char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DamagedRealFile);

}  // namespace
}  // namespace accessdb
