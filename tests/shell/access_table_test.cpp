// parse_access_table: its replies as a page parses them, and the temporary copy that never stays behind.
#include <gtest/gtest.h>
#include <simdjson.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "accessdb/format.h"
#include "src/lib/access_table.h"
#include "src/lib/temp_copy.h"
#include "src/lib/utf8.h"
#include "platform/utf8.h"
#include "tests/accessdb/builder.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using accessdb::CellValue;
namespace tb = accessdb::testing;
namespace format = accessdb::format;

std::string render_cell(const CellValue& cell) {
  std::string out;
  platform::JsonWriter w(out);
  cell_to_json(w, cell);
  return out;
}

// The reply parsed as JSON, as a page receives it.
simdjson::dom::element parse_reply(const std::string& json) {
  static simdjson::dom::parser parser;
  simdjson::dom::element doc;
  EXPECT_EQ(parser.parse(json).get(doc), simdjson::SUCCESS) << json.substr(0, 200);
  return doc;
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

TEST(AccessTableNames, NonSystemNames) {
  std::vector<accessdb::CatalogEntry> catalog;
  for (const char* n : {"MSysObjects", "Kuslar", "MSys", "msysLower", "MSy", "Ms", "MSysACEs", "~TMP"}) {
    accessdb::CatalogEntry e;
    e.name = n;
    catalog.push_back(e);
  }
  EXPECT_EQ(non_system_table_names(catalog),
            (std::vector<std::string>{"Kuslar", "msysLower", "MSy", "Ms", "~TMP"}));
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

// The copy has no name from the start (or, where the folder's file system cannot do that, from before its
// first byte): its link count is 0, so the system frees it when the last descriptor closes, however the
// process ends. On the named road the name it had for that moment is of the template's form.
TEST_F(ParseAccessTable, TheCopyIsAnOwnerOnlyFileWithoutAName) {
  for (const auto naming : {TempCopy::Naming::Unnamed, TempCopy::Naming::NamedThenUnlinked}) {
    SCOPED_TRACE(static_cast<int>(naming));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
    const std::uint8_t bytes[] = {1, 2, 3};
    int fd = -1;
    {
      auto copy = TempCopy::write(bytes, naming);
      ASSERT_TRUE(copy) << copy.error();
      const std::string& path = copy.value().path();
      ASSERT_TRUE(path.starts_with("/proc/self/fd/")) << path;
      fd = std::stoi(path.substr(14));
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 0u);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(read_file(path), (std::vector<std::uint8_t>{1, 2, 3}));
      EXPECT_TRUE(fs::is_empty(dir_));
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed with the copy";

    alignas(inotify_event) char events[4096];
    const ssize_t n = ::read(watch, events, sizeof events);
    ::close(watch);
    if (naming == TempCopy::Naming::Unnamed) {
      EXPECT_LT(n, 0) << "a name appeared";
    } else {
      ASSERT_GT(n, 0);
      const auto* e = reinterpret_cast<const inotify_event*>(events);
      const std::regex name("vandrel-pennaro-" + std::to_string(::getpid()) + "-[1-9][0-9]{18,}\\.accdb");
      EXPECT_TRUE(std::regex_match(e->name, name)) << e->name;
    }
  }
}

// A child holding a copy ends by each ending signal, SIGKILL included: the folder never shows the copy,
// the copy has no name while it lives, and the child ends by the signal as it would.
TEST_F(ParseAccessTable, NoCopyOutlivesTheProcessHoweverItEnds) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(sig);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      const std::vector<std::uint8_t> bytes(1 << 20, 7);
      auto copy = TempCopy::write(bytes);
      if (!copy) ::_exit(3);
      const std::string& path = copy.value().path();
      if (::write(ready[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) ::_exit(4);
      ::close(ready[1]);
      while (true) ::pause();  // the copy stays until the signal comes
    }
    ::close(ready[1]);
    std::string path;
    char buf[512];
    ssize_t n = 0;
    while ((n = ::read(ready[0], buf, sizeof buf)) > 0) path.append(buf, static_cast<std::size_t>(n));
    ::close(ready[0]);
    ASSERT_TRUE(path.starts_with("/proc/self/fd/")) << path;
    const std::string held = "/proc/" + std::to_string(child) + "/fd/" + path.substr(14);
    struct stat st {};
    ASSERT_EQ(::stat(held.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_size, 1 << 20);
    EXPECT_TRUE(fs::is_empty(dir_));
    ASSERT_EQ(::kill(child, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(fs::is_empty(dir_));
  }
}

// The descriptor through which process `pid` holds a file in `dir`, as /proc shows it; empty when none.
std::string held_copy(pid_t pid, const fs::path& dir) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with(dir.string() + "/")) return fd.path().string();
  }
  return {};
}

// The same through vandrel-invoke, signalled while it reads a table of a second or so: once the process
// has ended by the signal, SIGKILL included, nothing is left in the folder.
TEST_F(ParseAccessTable, ASignalMidImportLeavesNoCopyBehind) {
  tb::FileBuilder b(1);
  tb::Table t{"Birds", {}};
  for (std::size_t i = 0; i < 255; ++i) t.columns.push_back(tb::Column::fixed_col("c" + std::to_string(i), format::kTypeLong));
  const std::vector<tb::Column> first = {t.columns[0]};
  for (std::int64_t i = 0; i < 60'000; ++i) t.rows.push_back(b.encode_row(first, {i}));
  b.add_table(t);
  const std::vector<std::uint8_t> file = b.build();
  std::string request = "{\"table\":\"Birds\",\"bytes\":[";
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (i > 0) request += ',';
    request += std::to_string(file[i]);
  }
  request += "]}";
  const fs::path request_path = dir_.parent_path() / (dir_.filename().string() + ".json");
  { std::ofstream(request_path, std::ios::binary) << request; }

  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(sig);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int in = ::open(request_path.c_str(), O_RDONLY);
      const int out = ::open("/dev/null", O_WRONLY);
      if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(3);
      ::execl(VANDREL_INVOKE, VANDREL_INVOKE, "parse_access_table", static_cast<char*>(nullptr));
      ::_exit(4);
    }
    std::string held;
    for (int i = 0; i < 20'000 && held.empty(); ++i) {
      held = held_copy(child, dir_);
      if (held.empty()) ::usleep(500);
    }
    ASSERT_FALSE(held.empty()) << "no copy appeared";
    struct stat st {};
    EXPECT_EQ(::stat(held.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_TRUE(fs::is_empty(dir_));
    ASSERT_EQ(::kill(child, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the import ended before the signal: " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(fs::is_empty(dir_));
  }
  fs::remove(request_path);
}

// Copies left by processes that no longer run (an older program, or a kill between creating and
// unlinking a named copy) go with the next import; every other file stays.
TEST_F(ParseAccessTable, TheNextImportRemovesOnlyCopiesOfProcessesThatNoLongerRun) {
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const auto put = [&](const std::string& name) { std::ofstream(dir_ / name, std::ios::binary) << "copy"; };

  const std::string stale = "vandrel-pennaro-" + dead + "-1766000000000000000.accdb";
  put(stale);
  const std::vector<std::string> kept_files = {
      "vandrel-pennaro-" + std::to_string(::getpid()) + "-1.accdb",   // this process
      "vandrel-pennaro-" + std::to_string(::getppid()) + "-2.accdb",  // another one that runs
      "vandrel-pennaro-" + dead + ".accdb",
      "vandrel-pennaro-" + dead + "-1.mdb",
      "vandrel-pennaro-0" + dead + "-1.accdb",
      "vandrel-pennaro-0-1.accdb",
      "vandrel-pennaro-" + dead + "-x.accdb",
      "xvandrel-pennaro-" + dead + "-1.accdb",
      "notes.txt",
  };
  for (const auto& name : kept_files) put(name);
  const std::string link = "vandrel-pennaro-" + dead + "-3.accdb";
  fs::create_symlink(dir_ / "notes.txt", dir_ / link);
  const std::string folder = "vandrel-pennaro-" + dead + "-4.accdb";
  fs::create_directory(dir_ / folder);
  std::string foreign;  // another user's copy, where this test may give one away
  if (::geteuid() == 0) {
    foreign = "vandrel-pennaro-" + dead + "-5.accdb";
    put(foreign);
    ASSERT_EQ(::chown((dir_ / foreign).c_str(), 65534, 65534), 0);
  }

  auto r = parse_access_table({'h', 'i'}, "Kuslar");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(dir_ / stale));
  for (const auto& name : kept_files) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_TRUE(fs::is_symlink(dir_ / link));
  EXPECT_TRUE(fs::is_directory(dir_ / folder));
  if (!foreign.empty()) {
    EXPECT_TRUE(fs::exists(dir_ / foreign));
  }
  for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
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
    const auto doc = parse_reply(r.value());
    EXPECT_EQ(std::string_view(doc["name"]), "Reviews");
    std::vector<std::string> columns;
    for (const auto c : doc["columns"].get_array()) columns.emplace_back(std::string_view(c));
    EXPECT_EQ(columns, (std::vector<std::string>{"Composer", "Music", "Artist1", "Artist2", "Label", "Issue",
                                                 "Reference", "Number", "Budget", "Rating"}));
    EXPECT_EQ(doc["rows"].get_array().size(), 297u);
    EXPECT_EQ(std::uint64_t(doc["skipped_rows"]), 0u);
  }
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

TEST_F(ParseAccessTable, RowMembersInByteOrderWithTheLaterColumnOfANameWinning) {
  tb::FileBuilder b(1);
  // alpha is defined before Zeta, but upper-case letters sort first; "ad" is listed twice.
  tb::Table t{"T", {tb::Column::fixed_col("alpha", format::kTypeLong), tb::Column::variable("Zeta", format::kTypeText),
                    tb::Column::variable("ad", format::kTypeText), tb::Column::variable("Ş", format::kTypeText),
                    tb::Column::variable("ad", format::kTypeText), tb::Column::variable("é", format::kTypeText)}};
  t.rows.push_back(b.encode_row(t.columns, {std::int64_t{1}, std::string("z"), std::string("first"),
                                            std::string("s"), std::string("second"), std::string("e")}));
  t.rows.push_back(b.encode_row(t.columns, {std::int64_t{2}}));
  b.add_table(t);
  tb::Table empty{"Empty", {}};
  empty.rows.push_back(b.encode_row({}, {}));
  b.add_table(empty);
  const std::vector<std::uint8_t> file = b.build();

  auto r = parse_access_table(file, "t");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), R"({"name":"T","columns":["alpha","Zeta","ad","Ş","ad","é"],"rows":[)"
                       R"({"Zeta":"z","ad":"second","alpha":1,"é":"e","Ş":"s"},)"
                       R"({"Zeta":null,"ad":null,"alpha":2,"é":null,"Ş":null}],"skipped_rows":0})");
  r = parse_access_table(file, "empty");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), R"({"name":"Empty","columns":[],"rows":[{}],"skipped_rows":0})");
}

TEST_F(ParseAccessTable, NamesMatchWithOnlyTheAsciiLettersFolded) {
  tb::FileBuilder b(1);
  for (const char* name : {"Kuşlar", "a_b", "[", "@", "Birds"}) {
    tb::Table t{name, {tb::Column::fixed_col("Id", format::kTypeLong)}};
    b.add_table(t);
  }
  tb::Table system{"MSysHidden", {tb::Column::fixed_col("Id", format::kTypeLong)}};
  system.table_type = 'S';
  b.add_table(system);
  const std::vector<std::uint8_t> file = b.build();
  static const struct {
    const char* wanted;
    const char* found;  // nullptr: not found
  } kCases[] = {
      {"birds", "Birds"},   {"\tBIRDS\u3000", "Birds"}, {"Bird", nullptr},      {"kuşlar", "Kuşlar"},
      {"KUŞLAR", nullptr},  {"\u00a0kuŞlar ", nullptr}, {"A_B", "a_b"},          {"{", nullptr},
      {"[", "["},           {"`", nullptr},            {"@", "@"},              {"msyshidden", "MSysHidden"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.wanted);
    auto r = parse_access_table(file, c.wanted);
    if (c.found != nullptr) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(std::string_view(parse_reply(r.value())["name"]), c.found);  // spelled as the catalog does
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().ends_with("' tablosu bulunamadi. Bulunan tablolar: Kuşlar, a_b, [, @, Birds")) << r.error();
    }
  }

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
  auto r = parse_access_table(b.build(), "BIRDS");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Birds tablo satirlari okunamadi: page 5000 out of range (max page: ")) << r.error();
}

TEST_F(ParseAccessTable, DamagedDefinitionNamesTheTable) {
  tb::FileBuilder b(1);
  tb::Table t{"Birds", {tb::Column::fixed_col("Id", format::kTypeLong)}};
  const std::uint32_t def_page = b.add_table(t);
  std::vector<std::uint8_t> file = b.build();
  tb::set_byte(file, std::uint64_t{def_page} * b.page_size(), 0x01);  // no longer a definition page
  auto r = parse_access_table(file, "birds");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Birds tablo yapisi okunamadi: invalid table definition: not a table definition page");
}

// Access keeps at most 255 columns in a table and names a column with at most 64 characters; a
// definition beyond either is damaged, in both formats.
TEST_F(ParseAccessTable, DefinitionsBeyondWhatAccessWritesAreRefused) {
  static const struct {
    std::size_t columns;
    std::size_t name_length;
    const char* reason;  // nullptr: read
  } kCases[] = {{255, 64, nullptr},
                {256, 1, "more than 255 columns"},
                {1, 65, "column name longer than 64 characters"},
                {1, 2000, "column name longer than 64 characters"}};
  for (const std::uint8_t version : {0, 1}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::to_string(version) + " " + std::to_string(c.columns) + " " + std::to_string(c.name_length));
      tb::FileBuilder b(version);
      tb::Table t{"Birds", {}};
      for (std::size_t i = 0; i < c.columns; ++i) {
        std::string name = std::to_string(i);
        name.resize(std::max(name.size(), c.name_length), 'x');
        t.columns.push_back(tb::Column::fixed_col(name, format::kTypeBoolean));
      }
      t.rows.push_back(b.encode_row(t.columns, {true}));
      b.add_table(t);
      auto r = parse_access_table(b.build(), "birds");
      if (c.reason == nullptr) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(parse_reply(r.value())["rows"].get_array().size(), 1u);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("Birds tablo yapisi okunamadi: invalid table definition: ") + c.reason);
      }
    }
  }
}

// A table of 255 columns whose 18,000 rows were all stored when it had one column: rows of 7 bytes (the
// column count, one Long, a mask byte) in a file of 320 KB. A bound of cells per file byte left 1,181
// of them out; every one is read, its later columns Null.
TEST_F(ParseAccessTable, ATableWhoseRowsPredateItsColumnsLosesNoRow) {
  constexpr std::size_t kRows = 18'000;
  tb::FileBuilder b(1);
  tb::Table t{"Birds", {}};
  for (std::size_t i = 0; i < 255; ++i) t.columns.push_back(tb::Column::fixed_col("c" + std::to_string(i), format::kTypeLong));
  const std::vector<tb::Column> first = {t.columns[0]};
  for (std::size_t i = 0; i < kRows; ++i) t.rows.push_back(b.encode_row(first, {static_cast<std::int64_t>(i)}));
  ASSERT_EQ(t.rows[0].bytes.size(), 7u);
  b.add_table(t);
  const std::vector<std::uint8_t> file = b.build();
  EXPECT_LT(file.size(), 330'000u);

  auto r = parse_access_table(file, "Birds");
  ASSERT_TRUE(r) << r.error();
  const auto doc = parse_reply(r.value());
  EXPECT_EQ(std::uint64_t(doc["skipped_rows"]), 0u);
  const auto rows = doc["rows"].get_array();
  ASSERT_EQ(rows.size(), kRows);
  std::int64_t expected = 0;
  for (const auto row : rows) {
    EXPECT_EQ(std::int64_t(row["c0"]), expected++);
    EXPECT_TRUE(row["c254"].is_null());
  }
}

// The reply stops at its limit: a reply of exactly the limit is sent, one byte more refuses the call.
// A long text is written in pieces, so that a memo cannot carry the reply far past the limit.
TEST_F(ParseAccessTable, TheReplyIsRefusedPastItsLimit) {
  tb::FileBuilder b(1);
  tb::Table t{"Birds", {tb::Column::fixed_col("Id", format::kTypeLong), tb::Column::variable("Notes", format::kTypeMemo)}};
  std::string notes;
  for (std::size_t i = 0; notes.size() < 300'000; ++i) notes += (i % 7 == 0) ? "\x01" : (i % 5 == 0 ? "ğ\"" : "ab");
  const std::vector<std::uint8_t> stored = tb::utf16le(notes);
  for (std::int64_t id = 0; id < 3; ++id) {
    t.rows.push_back(b.encode_row(t.columns, {id, b.long_value(stored, tb::LongValueForm::Chain, 4000)}));
  }
  b.add_table(t);
  const std::vector<std::uint8_t> file = b.build();

  auto full = parse_access_table(file, "Birds");
  ASSERT_TRUE(full) << full.error();
  const std::size_t size = full.value().size();
  const auto doc = parse_reply(full.value());
  for (const auto row : doc["rows"].get_array()) EXPECT_EQ(std::string_view(row["Notes"]), notes);

  auto exact = parse_access_table(file, "Birds", size);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact.value(), full.value());
  for (const std::size_t limit : {size - 1, size - 20, size / 2, std::size_t{100}, std::size_t{0}}) {
    SCOPED_TRACE(limit);
    auto refused = parse_access_table(file, "Birds", limit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Birds tablo satirlari okunamadi: yanit 496 MB sinirini asiyor");
  }
}

// Every reply stays within the limit, error texts included: a list of found tables that would pass it is
// cut after its last whole character that leaves room for the marker (multi-byte characters and escapes
// included), and a text that fits is sent whole.
TEST_F(ParseAccessTable, AFoundTablesListPastTheLimitIsCutAtACharacter) {
  tb::FileBuilder b(1);
  std::vector<std::string> names;
  for (int i = 0; i < 120; ++i) {
    names.push_back("Tablo" + std::to_string(i) + "_ğü€\x01🐦\"");
    b.add_catalog_object(names.back(), 1, 3);
  }
  b.add_catalog_object("MSysHidden", 1, 3);
  const std::vector<std::uint8_t> file = b.build();
  std::string full = "'Yok' tablosu bulunamadi. Bulunan tablolar: ";
  for (std::size_t i = 0; i < names.size(); ++i) full += (i > 0 ? ", " : "") + names[i];
  const std::size_t full_json = platform::json_string(full).size();
  ASSERT_GT(full_json, 3000u);

  auto whole = parse_access_table(file, "Yok");
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), full);
  whole = parse_access_table(file, "Yok", full_json + kCutMarker.size());
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), full);

  for (std::size_t limit = 1024; limit < 1060; ++limit) {
    SCOPED_TRACE(limit);
    auto r = parse_access_table(file, "Yok", limit);
    ASSERT_FALSE(r);
    const std::string& text = r.error();
    EXPECT_LE(platform::json_string(text).size(), limit);
    ASSERT_TRUE(text.ends_with(kCutMarker)) << text;
    const std::string kept = text.substr(0, text.size() - kCutMarker.size());
    EXPECT_TRUE(full.starts_with(kept));
    EXPECT_TRUE(is_valid_utf8(kept)) << "cut inside a character";
    const std::size_t next = platform::utf8_step(full, kept.size()).length;
    EXPECT_GT(platform::json_string(full.substr(0, kept.size() + next)).size() + kCutMarker.size(), limit)
        << "one more character would have fitted";
  }
}

// The requested name is shown with at most its first 64 characters: a request of any size makes an
// error of the same small size.
TEST_F(ParseAccessTable, TheNotFoundTextShowsAtMost64CharactersOfTheName) {
  tb::FileBuilder b(1);
  b.add_table(tb::Table{"Kuslar", {tb::Column::fixed_col("Id", format::kTypeLong)}});
  const std::vector<std::uint8_t> file = b.build();
  std::string ş64;
  for (int i = 0; i < 64; ++i) ş64 += "ş";
  static const struct {
    std::string wanted;
    std::string shown;
  } kCases[] = {
      {ş64, ş64},
      {" " + ş64 + "ş\t", ş64 + "..."},
      {std::string(63, 'x') + "🐦🐦", std::string(63, 'x') + "🐦..."},
      {std::string(10'000'000, 'x'), std::string(64, 'x') + "..."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shown);
    auto r = parse_access_table(file, c.wanted);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "'" + c.shown + "' tablosu bulunamadi. Bulunan tablolar: Kuslar");
  }
}

// A table whose name alone passes the limit is refused, and the refusal's text stays within it too.
TEST_F(ParseAccessTable, ATableNamePastTheLimitIsRefusedWithinIt) {
  std::string name;
  for (int i = 0; i < 250; ++i) name += "€";
  std::string longer = name;
  for (int i = 0; i < 150; ++i) longer += "€";
  tb::FileBuilder b(1);
  for (const std::string& n : {name, longer}) {
    tb::Table t{n, {tb::Column::fixed_col("Id", format::kTypeLong)}};
    t.rows.push_back(b.encode_row(t.columns, {std::int64_t{1}}));
    b.add_table(t);
  }
  const std::vector<std::uint8_t> file = b.build();
  auto found = parse_access_table(file, name);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(std::string_view(parse_reply(found.value())["name"]), name);

  auto r = parse_access_table(file, name, 700);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), name + " tablo satirlari okunamadi: yanit 496 MB sinirini asiyor");
  r = parse_access_table(file, name, 1024);
  ASSERT_TRUE(r) << r.error();

  // 1,200 bytes of name: the refusal keeps the 339 characters that fit 1,024 bytes with the marker.
  r = parse_access_table(file, longer, 1024);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), longer.substr(0, 339 * 3) + "...");
}

}  // namespace
}  // namespace vandrel
