// parse_access_table: its replies, its JSON conversion, and the temporary copy that never stays behind.
#include <gtest/gtest.h>
#include <simdjson.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "accessdb/format.h"
#include "src/lib/access_table.h"
#include "tests/accessdb/builder.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using accessdb::AccessRow;
using accessdb::CellValue;

std::string render_rows(const std::vector<AccessRow>& rows, const std::vector<std::string>& columns) {
  std::string out;
  platform::JsonWriter w(out);
  rows_to_json(w, rows, columns);
  return out;
}

std::string render_cell(const CellValue& cell) {
  std::string out;
  platform::JsonWriter w(out);
  cell_to_json(w, cell);
  return out;
}

TEST(AccessTableJson, EveryCellKind) {
  struct Case {
    CellValue cell;
    const char* json;
  };
  const Case kCases[] = {
      {std::monostate{}, "null"},
      {true, "true"},
      {false, "false"},
      {std::uint8_t{255}, "255"},
      {std::int16_t{-32768}, "-32768"},
      {std::int32_t{-2147483647 - 1}, "-2147483648"},
      {std::int64_t{-9007199254740993}, "-9007199254740993"},
      {0.1f, "0.10000000149011612"},  // widened to double first
      {std::numeric_limits<float>::infinity(), "null"},
      {0.1, "0.1"},
      {std::nan(""), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {accessdb::cell::DateTime{45000.25}, "45000.25"},
      {accessdb::cell::DateTime{std::nan("")}, "null"},
      {std::string("Kuş \"Mavi\"\n"), "\"Kuş \\\"Mavi\\\"\\n\""},
      {std::vector<std::uint8_t>(1234, 7), "\"[binary:1234]\""},
      {std::vector<std::uint8_t>{}, "\"[binary:0]\""},
      {accessdb::cell::Money{"-12.3400"}, "\"-12.3400\""},
      {accessdb::cell::Numeric{"123.4560000000"}, "\"123.4560000000\""},
      {accessdb::cell::Guid{"{0123ABCD-0000-1111-2222-333344445555}"},
       "\"{0123ABCD-0000-1111-2222-333344445555}\""},
      {accessdb::cell::DateTimeExtended{"2024-01-02 03:04:05.1234567"}, "\"2024-01-02 03:04:05.1234567\""},
  };
  for (const Case& c : kCases) EXPECT_EQ(render_cell(c.cell), c.json) << c.json;
}

TEST(AccessTableJson, RowMembersInByteOrderWithTheLaterColumnOfANameWinning) {
  // alpha is defined before Zeta, but upper-case letters sort first; "ad" is listed twice.
  const std::vector<std::string> columns = {"alpha", "Zeta", "ad", "Ş", "ad", "é"};
  const std::vector<AccessRow> rows = {
      {std::int32_t{1}, std::string("z"), std::string("first"), std::string("s"), std::string("second"),
       std::string("e")},
      {std::int32_t{2}, std::monostate{}},  // short row: the missing cells are null
      {std::int32_t{3}, std::string("z"), std::monostate{}, std::monostate{}, std::string("x"),
       std::monostate{}, std::string("beyond the columns")},
  };
  EXPECT_EQ(render_rows(rows, columns),
            R"([{"Zeta":"z","ad":"second","alpha":1,"é":"e","Ş":"s"},)"
            R"({"Zeta":null,"ad":null,"alpha":2,"é":null,"Ş":null},)"
            R"({"Zeta":"z","ad":"x","alpha":3,"é":null,"Ş":null}])");
  EXPECT_EQ(render_rows({}, columns), "[]");
  EXPECT_EQ(render_rows({{std::int32_t{1}}}, {}), "[{}]");

  AccessTable table;
  table.name = "Kuslar";
  table.columns = {"alpha", "Zeta", "alpha"};
  table.rows = {{std::int32_t{1}, std::string("z"), std::int32_t{9}}};
  table.skipped_rows = 2;
  EXPECT_EQ(access_table_json(table),
            R"({"name":"Kuslar","columns":["alpha","Zeta","alpha"],"rows":[{"Zeta":"z","alpha":9}],"skipped_rows":2})");
}

TEST(AccessTableNames, MatchingAndListingRules) {
  struct Match {
    const char* a;
    const char* b;
    bool equal;
  };
  static const Match kMatches[] = {
      {"Birds", "birds", true},      {"KUSLAR", "kuslar", true},   {"Kuşlar", "kuşlar", true},
      {"Kuşlar", "KUŞLAR", false},   {"ş", "Ş", false},            {"Birds", "Bird", false},
      {"Birds", "Birds ", false},    {"a_b", "A_B", true},         {"[", "{", false},
      {"@", "`", false},  // the bytes just below A and above Z are not letters
  };
  for (const Match& m : kMatches) EXPECT_EQ(equal_ignoring_ascii_case(m.a, m.b), m.equal) << m.a << " " << m.b;

  std::vector<accessdb::CatalogEntry> catalog;
  for (const char* n : {"MSysObjects", "Kuslar", "MSys", "msysLower", "MSy", "Ms", "MSysACEs", "~TMP"}) {
    accessdb::CatalogEntry e;
    e.name = n;
    catalog.push_back(e);
  }
  EXPECT_EQ(non_system_table_names(catalog),
            (std::vector<std::string>{"Kuslar", "msysLower", "MSy", "Ms", "~TMP"}));

  EXPECT_EQ(temp_file_name(4321, 1734400000123456789ull), "vandrel-pennaro-4321-1734400000123456789.accdb");
  EXPECT_EQ(temp_file_name(1, 0), "vandrel-pennaro-1-0.accdb");
}

// Points TMPDIR at a fresh folder for each test and checks that nothing is left in it.
class ParseAccessTable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    std::string pattern = (fs::temp_directory_path() / "vandrel-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(dir_)) << "a temporary file was left behind";
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(dir_);
  }

  static std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(ParseAccessTable, SizeLimitsAndUnreadableBytes) {
  auto empty = parse_access_table({}, "Kuslar");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Access dosyasi bos.");

  auto too_big = parse_access_table(std::vector<std::uint8_t>(kMaxAccessFileBytes + 1), "Kuslar");
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "Access dosyasi 64 MB sinirini asiyor.");

  // Exactly 64 MiB passes the limit, is written and reaches the reader, which knows no version 0xFF.
  auto at_limit = parse_access_table(std::vector<std::uint8_t>(kMaxAccessFileBytes, 0xFF), "Kuslar");
  ASSERT_FALSE(at_limit);
  EXPECT_TRUE(at_limit.error().starts_with("Access dosyasi acilamadi: format error: ")) << at_limit.error();

  auto tiny = parse_access_table({'h', 'i'}, "Kuslar");
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error(), "Access dosyasi acilamadi: file too small: expected at least 21 bytes, got 2");
}

TEST_F(ParseAccessTable, TheCopyIsCreatedOnlyAsANewOwnerOnlyFile) {
  // Someone else's file or link already at the name: refused, and what it points to stays untouched.
  const fs::path victim = dir_ / "victim";
  { std::ofstream(victim) << "keep"; }
  const fs::path link = dir_ / "link.accdb";
  const fs::path existing = dir_ / "existing.accdb";
  fs::create_symlink(victim, link);
  { std::ofstream(existing) << "old"; }
  const std::uint8_t bytes[] = {1, 2, 3};
  for (const fs::path& taken : {link, existing}) {
    const auto error = write_new_file(taken.string(), bytes);
    ASSERT_TRUE(error.has_value()) << taken;
    EXPECT_EQ(*error, std::generic_category().message(EEXIST));
  }
  EXPECT_EQ(read_file(victim), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(read_file(existing), (std::vector<std::uint8_t>{'o', 'l', 'd'}));

  const fs::path fresh = dir_ / "fresh.accdb";
  EXPECT_FALSE(write_new_file(fresh.string(), bytes).has_value());
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(fresh), (std::vector<std::uint8_t>{1, 2, 3}));
  for (const fs::path& p : {victim, link, existing, fresh}) fs::remove(p);
}

TEST_F(ParseAccessTable, WriteFailureNamesTheSystemError) {
  ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
  auto r = parse_access_table({1, 2, 3}, "Kuslar");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Gecici Access dosyasi yazilamadi: ")) << r.error();
  EXPECT_GT(r.error().size(), std::string_view("Gecici Access dosyasi yazilamadi: ").size());
}

// A real file written by Microsoft Access, with what an independent reader printed for it.
const fs::path kRealFiles = fs::path(VANDREL_TESTDATA) / "access";

TEST_F(ParseAccessTable, FindsATableByTrimmedNameIgnoringAsciiCase) {
  const fs::path file = kRealFiles / "files" / "formatcorpus__reviews.mdb";
  if (!fs::exists(file)) GTEST_SKIP() << "no shared test data";
  for (const char* wanted : {"Reviews", " reviews\t", "\xE2\x80\x83REVIEWS\xC2\xA0\n"}) {
    auto r = parse_access_table(read_file(file), wanted);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().name, "Reviews");
    EXPECT_EQ(r.value().columns, (std::vector<std::string>{"Composer", "Music", "Artist1", "Artist2", "Label",
                                                           "Issue", "Reference", "Number", "Budget", "Rating"}));
    EXPECT_EQ(r.value().rows.size(), 297u);
    EXPECT_EQ(r.value().skipped_rows, 0u);
  }
  // The reply written while reading is the record's JSON.
  auto streamed = parse_access_table_json(read_file(file), "reviews");
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_EQ(streamed.value(), access_table_json(parse_access_table(read_file(file), "reviews").value()));

  auto missing = parse_access_table(read_file(file), "  Reviewz ");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "'Reviewz' tablosu bulunamadi. Bulunan tablolar: Reviews");
}

TEST_F(ParseAccessTable, ARealCatalogListsEveryNameNotStartingWithMSys) {
  const fs::path file = kRealFiles / "files" / "efcorejet__Empty.accdb";
  if (!fs::exists(file)) GTEST_SKIP() << "no shared test data";
  auto r = parse_access_table(read_file(file), "Kuslar");
  ASSERT_FALSE(r);
  // No user table, but the hidden attachment table of the file is not an MSys name.
  EXPECT_EQ(r.error(), "'Kuslar' tablosu bulunamadi. Bulunan tablolar: f_0FF7AF86EB594E16AD946A9D2B3C2177_Data");
}

namespace tb = accessdb::testing;
namespace format = accessdb::format;

TEST_F(ParseAccessTable, BuiltFilesThroughTheReader) {
  tb::FileBuilder b(1);
  // alpha before Zeta, a name twice, a name with a non-ASCII capital.
  tb::Table birds{"Kuşlar", {tb::Column::fixed_col("alpha", format::kTypeLong),
                             tb::Column::variable("Zeta", format::kTypeText),
                             tb::Column::fixed_col("dup", format::kTypeSingle),
                             tb::Column::fixed_col("dup", format::kTypeDouble)}};
  birds.rows.push_back(b.encode_row(birds.columns, {std::int64_t{1}, std::string("TR-1"), 0.1, 2.5}));
  birds.rows.push_back(b.encode_row(birds.columns, {std::int64_t{-2}, tb::Null{}, 0.1, tb::Null{}}));
  b.add_table(birds);
  tb::Table system{"MSysHidden", {tb::Column::fixed_col("Id", format::kTypeLong)}};
  system.table_type = 'S';
  b.add_table(system);
  const std::vector<std::uint8_t> file = b.build();

  auto found = parse_access_table(file, "\u00a0kuŞlar ");
  EXPECT_FALSE(found);  // ş and Ş are not folded
  found = parse_access_table(file, "\tKUşLAR\u3000");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(access_table_json(found.value()),
            R"({"name":"Kuşlar","columns":["alpha","Zeta","dup","dup"],"rows":[)"
            R"({"Zeta":"TR-1","alpha":1,"dup":2.5},{"Zeta":null,"alpha":-2,"dup":null}],"skipped_rows":0})");

  auto streamed = parse_access_table_json(file, "kuşlar");
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_EQ(streamed.value(), access_table_json(found.value()));

  auto missing = parse_access_table(file, "Birds");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "'Birds' tablosu bulunamadi. Bulunan tablolar: Kuşlar");

  // System tables are candidates too, though never listed.
  auto sys = parse_access_table(file, "msyshidden");
  ASSERT_TRUE(sys) << sys.error();
  EXPECT_EQ(sys.value().name, "MSysHidden");

  tb::FileBuilder only_system(1);
  only_system.add_table(system);
  auto none = parse_access_table(only_system.build(), "Kuslar");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "'Kuslar' tablosu bulunamadi. Bulunan tablolar: ");
}

TEST_F(ParseAccessTable, DataPageOutsideTheFileNamesTheTable) {
  tb::FileBuilder b(1);
  tb::Table t{"Birds", {tb::Column::fixed_col("Id", format::kTypeLong)}};
  const accessdb::RowPointer map = b.add_map_row(b.inline_map({5000}));  // lists a page past the end
  const std::uint32_t def_page = b.add_page(b.definition_bytes(t, map));
  b.add_catalog_object("Birds", 1, static_cast<std::int32_t>(def_page));
  const std::vector<std::uint8_t> file = b.build();
  for (const bool streamed : {false, true}) {
    const std::string error = streamed ? parse_access_table_json(file, "BIRDS").error()
                                       : parse_access_table(file, "BIRDS").error();
    EXPECT_TRUE(error.starts_with("Birds tablo satirlari okunamadi: page 5000 out of range (max page: ")) << error;
  }
}

TEST_F(ParseAccessTable, DamagedDefinitionNamesTheTable) {
  tb::FileBuilder b(1);
  tb::Table t{"Birds", {tb::Column::fixed_col("Id", format::kTypeLong)}};
  const std::uint32_t def_page = b.add_table(t);
  std::vector<std::uint8_t> file = b.build();
  tb::set_byte(file, std::uint64_t{def_page} * b.page_size(), 0x01);  // no longer a definition page
  auto r = parse_access_table(file, "birds");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Birds tablo yapisi okunamadi: invalid table definition: ")) << r.error();
  auto streamed = parse_access_table_json(file, "birds");
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), r.error());
}

}  // namespace
}  // namespace vandrel
