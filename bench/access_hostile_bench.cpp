// parse_access_table on hostile files and on the sound shapes they imitate, each through build/vandrel-invoke
// in a process of its own. For every file it reports the reply (or refusal), the time, and the peak
// resident memory against what any input may take:
//   peak / (2 x request text + 512 MiB)   bar: below 1
//   time / (5 x the 300,000-row file of access_table_bench, at most 10 s)   bar: below 1
//   reply / 496 MiB                       bar: at most 1
// The files are built by the test builder in a child process first, so this process stays small and the
// children's peaks count only their own memory.
//
//   build/bench/access_hostile_bench [folder for the request files ("": a new one) [part of the shapes' names]]
//   VANDREL_BENCH_CUTOFF=60 build/bench/access_hostile_bench   # ends each run after 60 s
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "accessdb/format.h"
#include "bench/bench_file.h"
#include "tests/accessdb/builder.h"
#include "tests/accessdb/hostile_files.h"

namespace {

namespace fs = std::filesystem;
namespace tb = accessdb::testing;
namespace format = accessdb::format;

// The reply ratio divides by this, and a file passes when its reply is at most this many bytes.
constexpr double kMaxReply = 520'093'696;  // the command's reply limit, 496 MiB

// One benchmark file. The name is used for the request and reply file names and for the
// command-line filter, `what` is printed beside the results, and `build` runs only in the builder
// child, which passes `table` and `table_bytes` on to write_request.
struct Shape {
  const char* name;
  const char* what;
  std::function<std::vector<std::uint8_t>()> build;
  std::string table = "T";     // the table asked for
  std::size_t table_bytes = 0;  // when not 0: `table` repeated to this many bytes
};

// Builds `columns` Boolean fixed columns, each named by `name_length` bytes of 0x01. The first
// byte is replaced by a letter and, when there is room, the second byte too. For example, c = 27
// gives "BB" followed by 0x01 bytes. With a length of 1, the names repeat every 26 columns.
tb::Table yes_no_columns(std::size_t columns, std::size_t name_length, std::size_t rows) {
  tb::Table t{"T", {}};
  for (std::size_t c = 0; c < columns; ++c) {
    std::string name(name_length, '\x01');
    name[0] = static_cast<char>('A' + c % 26);
    if (name_length > 1) name[1] = static_cast<char>('A' + c / 26);
    t.columns.push_back(tb::Column::fixed_col(name, format::kTypeBoolean));
  }
  // Each row is given as the same two zero bytes, whatever the column count.
  for (std::size_t i = 0; i < rows; ++i) t.rows.push_back(tb::Row(std::vector<std::uint8_t>{0, 0}));
  return t;
}

// The list is built once, on the first call. The lambdas run only when `build` is called.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> kShapes = {
      {"rows-before-columns", "sound: 255 columns, 18,000 rows stored with one",
       [] {
         tb::FileBuilder b(1);
         tb::Table t{"T", {}};
         for (int c = 0; c < 255; ++c) t.columns.push_back(tb::Column::fixed_col("c" + std::to_string(c), format::kTypeLong));
         // Rows are encoded against the first column alone, so each stores one Long while the
         // definition declares 255.
         const std::vector<tb::Column> first = {t.columns[0]};
         for (std::int64_t i = 0; i < 18'000; ++i) t.rows.push_back(b.encode_row(first, {i}));
         b.add_table(t);
         return b.build();
       }},
      {"long-control-name", "one Yes/No column named by 2,000 control characters, 102,000 rows",
       [] {
         tb::FileBuilder b(1);
         b.add_table(yes_no_columns(1, 2000, 102'000));
         return b.build();
       }},
      {"reply-past-limit", "255 Yes/No columns named by 64 control characters, 102,000 rows",
       [] {
         tb::FileBuilder b(1);
         b.add_table(yes_no_columns(255, 64, 102'000));
         return b.build();
       }},
      {"wide-catalog", "a catalog definition of 65,000 columns over 900,000 rows",
       [] {
         tb::FileBuilder b(1);
         tb::Table t{"X", {}};
         for (int c = 0; c < 65'000; ++c) {
           // The first three columns take the names Id, Name and Type, and the rest are c3, c4 and
           // so on.
           t.columns.push_back(tb::Column::fixed_col(c == 0 ? "Id" : c == 1 ? "Name" : c == 2 ? "Type" : "c" + std::to_string(c),
                                                     format::kTypeLong));
         }
         for (int i = 0; i < 900'000; ++i) t.rows.push_back(tb::Row(std::vector<std::uint8_t>{0, 0}));
         const std::uint32_t first = b.add_table(t);
         std::vector<std::uint8_t> file = b.build();
         const std::size_t page = b.page_size();
         // Copies the table's first definition page over page 2, which this shape treats as the
         // catalog's definition. With first = 5 and 4096-byte pages, bytes 20480..24575 overwrite
         // bytes 8192..12287.
         std::copy(file.begin() + first * page, file.begin() + (first + 1) * page, file.begin() + 2 * page);
         return file;
       }},
      {"tiny-rows-64mib", "64 MiB of pages of 1,020 two-byte rows, 100 columns of one name",
       [] {
         tb::FileBuilder b(1);
         tb::Table t{"T", {}};
         for (int c = 0; c < 100; ++c) t.columns.push_back(tb::Column::fixed_col("a", format::kTypeLong));
         // One data page is built once and added 16,000 times. It holds a type byte, a slot count
         // at the row-count offset, and then one u16 offset per slot.
         std::vector<std::uint8_t> page(b.page_size(), 0);
         page[0] = format::kPageTypeData;
         constexpr int kSlots = 1020;
         tb::set_u16(page, format::kJet4RowCountOffset, kSlots);
         for (int i = 0; i < kSlots; ++i) {
           // Slot i starts at page_size − 2(i+1), so every row is two bytes and the rows fill the
           // page from its end. On a 4096-byte page, slot 0 is at 4094 and slot 1019 at 2056,
           // which is still past the end of the slot table at 12 + 2 + 2040 = 2054.
           tb::set_u16(page, format::kJet4RowCountOffset + 2 + 2 * i, static_cast<std::uint16_t>(b.page_size() - 2 * (i + 1)));
         }
         std::vector<std::uint32_t> pages;
         for (int p = 0; p < 16'000; ++p) pages.push_back(b.add_page(page));
         // The page list goes into a usage map stored as a row, and the definition built next
         // points at that row.
         const accessdb::RowPointer map = b.add_map_row(b.inline_map(pages, pages[0]));
         const std::uint32_t def_page = b.add_page(b.definition_bytes(t, map));
         b.add_catalog_object("T", 1, static_cast<std::int32_t>(def_page));
         return b.build();
       }},
      {"tiny-rows-jet3", "Jet3: 64 MiB of pages of 675 one-byte rows, 60 columns of one name",
       [] {
         tb::FileBuilder b(0);
         tb::Table t{"T", {}};
         for (int c = 0; c < 60; ++c) t.columns.push_back(tb::Column::fixed_col("a", format::kTypeLong));
         std::vector<std::uint8_t> page(b.page_size(), 0);
         page[0] = format::kPageTypeData;
         constexpr int kSlots = 675;
         tb::set_u16(page, format::kJet3RowCountOffset, kSlots);
         for (int i = 0; i < kSlots; ++i) {
           // These are one-byte rows. On a 2048-byte page, slot 674 starts at 1373, past the end
           // of the slot table at 8 + 2 + 1350 = 1360.
           tb::set_u16(page, format::kJet3RowCountOffset + 2 + 2 * i, static_cast<std::uint16_t>(b.page_size() - (i + 1)));
         }
         std::vector<std::uint32_t> pages;
         for (int p = 0; p < 32'700; ++p) pages.push_back(b.add_page(page));
         const accessdb::RowPointer map = b.add_map_row(b.page_map(pages));
         const std::uint32_t def_page = b.add_page(b.definition_bytes(t, map));
         b.add_catalog_object("T", 1, static_cast<std::int32_t>(def_page));
         return b.build();
       }},
      {"memo-names-missing", "a catalog whose Name column is Memo (compressed U+0001, six bytes each as JSON): "
                             "1,100 rows pointing at one chain of 64 Ki characters, the other rows of 200 inline, "
                             "asked for a missing table",
       [] {
         tb::FileBuilder b(1);
         // Gives the two bytes 0xFF 0xFE followed by `characters` bytes of 0x01.
         const auto compressed = [](std::size_t characters) {
           std::vector<std::uint8_t> text(characters + 2, 0x01);
           text[0] = 0xFF;
           text[1] = 0xFE;
           return text;
         };
         // A single chain is built and shared by the first 1,100 rows, so the file stays small
         // while the text they name is long.
         const std::vector<std::uint8_t> chain = b.long_value(compressed(64 << 10), tb::LongValueForm::Chain, 4000);
         const std::vector<std::uint8_t> inline_name = b.long_value(compressed(200), tb::LongValueForm::Inline);
         tb::Table t{"MSysObjects", {tb::Column::fixed_col("Id", format::kTypeLong),
                                     tb::Column::variable("Name", format::kTypeMemo),
                                     tb::Column::fixed_col("Type", format::kTypeInteger)}};
         t.table_type = 'S';
         t.in_catalog = false;
         const std::size_t row_bytes = b.encode_row(t.columns, {std::int64_t{0}, inline_name, std::int64_t{1}}).size();
         // The row count fills about 62 MiB of pages. There are (62 MiB / page size) pages, times
         // the rows per page, which is (page size − 16) / (row bytes + 2 for the slot). With
         // 4096-byte pages and 30-byte rows, that is 15,872 × 127 = 2,015,744 rows.
         const std::size_t rows = (std::size_t{62} << 20) / b.page_size() * ((b.page_size() - 16) / (row_bytes + 2));
         for (std::size_t i = 0; i < rows; ++i) {
           t.rows.push_back(b.encode_row(t.columns, {std::int64_t(i), i < 1100 ? chain : inline_name, std::int64_t{1}}));
         }
         const std::uint32_t first = b.add_table(t);
         while (b.page_count() < (std::uint32_t{64} << 20) / b.page_size() - 16) b.add_page();  // 64 MiB with the catalog
         std::vector<std::uint8_t> file = b.build();
         const std::size_t page = b.page_size();
         // As in wide-catalog, the table's definition page overwrites page 2.
         std::copy(file.begin() + first * page, file.begin() + (first + 1) * page, file.begin() + 2 * page);
         return file;
       },
       "Missing"},
      {"name-800mb", "a sound file asked for a table whose name is 800 MB",
       [] {
         tb::FileBuilder b(1);
         tb::Table t{"T", {tb::Column::fixed_col("Id", format::kTypeLong)}};
         t.rows.push_back(b.encode_row(t.columns, {std::int64_t{1}}));
         b.add_table(t);
         return b.build();
       },
       "Kuslar", 800'000'000},
  };
  return kShapes;
}

// Shapes that made the reader work or hold far more than the file: long-value chains of 4-byte rows
// (each step another page), a catalog whose names are such chains, rows skipped after their cells were
// decoded, and one long Memo after a reply filled to near its limit.
const std::vector<Shape>& work_shapes() {
  constexpr std::uint64_t kMiB = 1 << 20;
  // A nonzero key is passed to the keyed variants, and 0 to the others.
  constexpr std::uint32_t kKey = 0x5A17C3E1;
  static const std::vector<Shape> kShapes = {
      {"empty-chain-jet4", "62 MiB: 1,000 Memos naming one chain of 4-byte rows, each step another page",
       [] { return tb::chain_of_empty_rows(1, 0, 62 * kMiB); }},
      {"empty-chain-jet4-key", "the same, 16 MiB, pages keyed (RC4)",
       [] { return tb::chain_of_empty_rows(1, kKey, 16 * kMiB); }},
      {"empty-chain-jet3", "the same in Jet3, 62 MiB", [] { return tb::chain_of_empty_rows(0, 0, 62 * kMiB); }},
      {"empty-chain-jet3-key", "the same in Jet3, 16 MiB, pages keyed (RC4)",
       [] { return tb::chain_of_empty_rows(0, kKey, 16 * kMiB); }},
      {"memo-name-catalog", "62 MiB: a catalog whose Name column is a Memo, 1,000 rows naming one such chain",
       [] { return tb::catalog_of_chained_names(1, 62 * kMiB); }},
      {"yes-no-tiny-rows-jet4", "62 MiB: 250 Yes/No and 5 Byte columns on one bit and one byte, 4-byte rows",
       [] { return tb::yes_no_over_tiny_rows(1, 62 * kMiB); }},
      {"yes-no-tiny-rows-jet3", "the same in Jet3, 3-byte rows", [] { return tb::yes_no_over_tiny_rows(0, 62 * kMiB); }},
      {"long-memo-near-limit", "27,500 rows of 250 Yes/No columns (480 MiB of reply), then a 60 MiB compressed Memo",
       [] { return tb::long_memo_after_rows(250, 27'500, 60 * kMiB); }},
  };
  return kShapes;
}

// Writes the request {"table":"…","bytes":[n,…]} straight to the file. The table name goes out as
// given, without escaping.
void write_request(const fs::path& path, const std::vector<std::uint8_t>& file, const std::string& table = "T",
                   std::size_t table_bytes = 0) {
  std::ofstream out(path, std::ios::binary);
  out << R"({"table":")";
  if (table_bytes == 0) {
    out << table;
  } else {
    std::string block;
    while (block.size() < (std::size_t{1} << 20)) block += table;
    // Writes `table_bytes` bytes in block-sized pieces, so the last piece may cut the name short.
    // For 800,000,000 bytes this takes 762 whole blocks and then 983,564 bytes.
    for (std::size_t left = table_bytes; left > 0;) {
      const std::size_t n = std::min(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  std::string s = R"(","bytes":[)";
  // Each byte takes at most three digits and a comma.
  s.reserve(file.size() * 4 + 64);
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (i > 0) s += ',';
    s += std::to_string(file[i]);
  }
  s += "]}";
  out << s;
}

// All sizes are in bytes. `head` holds up to the first 120 bytes of the reply.
struct Run {
  bool finished = false;  // false: stopped at the cut-off
  int exit_code = 0;
  double seconds = 0;
  double peak = 0;
  double request = 0;
  double reply = 0;
  std::string head;
};

// Runs vandrel-invoke on the request in a process of its own; `cutoff` seconds (0: none) end it.
Run run(const fs::path& request, const fs::path& reply, unsigned cutoff) {
  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  // In the child, the request file becomes stdin and the reply file becomes stdout. Exit code 3
  // means a file could not be opened or redirected, and 4 means exec failed. main treats both as a
  // harness failure.
  if (pid == 0) {
    const int in = ::open(request.c_str(), O_RDONLY);
    const int out = ::open(reply.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(3);
    // An uncaught SIGALRM kills the command. WIFEXITED is then false, so the run is marked as
    // stopped at the cut-off.
    if (cutoff > 0) ::alarm(cutoff);  // survives exec
    ::execl(VANDREL_INVOKE, VANDREL_INVOKE, "parse_access_table", static_cast<char*>(nullptr));
    ::_exit(4);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 collects the child's resource usage together with its status. Any other result ends the
  // bench at once.
  if (::wait4(pid, &status, 0, &usage) != pid) std::exit(1);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.finished = WIFEXITED(status);
  r.exit_code = r.finished ? WEXITSTATUS(status) : -1;
  // ru_maxrss is taken as KiB, as Linux reports it.
  r.peak = static_cast<double>(usage.ru_maxrss) * 1024;
  r.request = static_cast<double>(fs::file_size(request));
  r.reply = static_cast<double>(fs::file_size(reply)) - 1;  // without the newline vandrel-invoke adds
  std::string head(120, '\0');
  std::ifstream(reply, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
  // The buffer starts as zeros, so the first NUL marks where the read stopped. If no NUL is found,
  // the size stays at 120.
  head.resize(std::min(head.find('\0'), head.size()));
  r.head = head;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // An empty or missing first argument gives a new folder named after the pid. Only that folder is
  // deleted at the end.
  const fs::path dir = argc > 1 && argv[1][0] != '\0' ? fs::path(argv[1])
                                                      : fs::temp_directory_path() / ("vandrel-hostile-" + std::to_string(::getpid()));
  const std::string only = argc > 2 ? argv[2] : "";  // runs only the shapes whose name contains it
  const char* cutoff_text = std::getenv("VANDREL_BENCH_CUTOFF");
  // Text that is not a number parses to 0, which means no cut-off.
  const unsigned cutoff = cutoff_text != nullptr ? static_cast<unsigned>(std::strtoul(cutoff_text, nullptr, 10)) : 0;
  fs::create_directories(dir);
  std::vector<const Shape*> chosen;
  // The pointers point into the static lists, so they stay valid until exit.
  for (const auto* list : {&shapes(), &work_shapes()}) {
    for (const Shape& s : *list) {
      if (only.empty() || std::string(s.name).find(only) != std::string::npos) chosen.push_back(&s);
    }
  }
  // Building every request in a throwaway child keeps this process small. The commands are forked
  // from it later, and a child's peak counts what it held before exec.
  const pid_t builder = ::fork();
  if (builder == 0) {
    write_request(dir / "reference.json", bench::build_bench_file(), "Kuslar");
    for (const Shape* s : chosen) write_request(dir / (std::string(s->name) + ".json"), s->build(), s->table, s->table_bytes);
    ::_exit(0);
  }
  int status = 0;
  // The bench stops if the builder fails or dies.
  if (::waitpid(builder, &status, 0) != builder || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

  // The time bar: five times the benchmarks' 300,000-row file in the same run, and never past 10 s.
  const Run reference = run(dir / "reference.json", dir / "reference.reply", 0);
  // A reference time of 1.4 s gives a bar of 7 s, while 3 s is capped at 10 s.
  const double time_bar = std::min(5 * reference.seconds, 10.0);
  std::printf("reference (the 300,000-row file of access_table_bench): %.2f s, peak %.1f MB; time bar %.2f s\n",
              reference.seconds, reference.peak / 1e6, time_bar);
  // The reference files are removed before the hostile runs, so only one shape's files are
  // measured at a time.
  fs::remove(dir / "reference.json");
  fs::remove(dir / "reference.reply");

  bool within = true;
  for (const Shape* s : chosen) {
    const fs::path request = dir / (std::string(s->name) + ".json");
    const fs::path reply = dir / (std::string(s->name) + ".reply");
    const Run r = run(request, reply, cutoff);
    // Exit code 0 is a reply and 1 a refusal. Anything higher comes from the harness child or an
    // unexpected failure, and it aborts the bench.
    if (r.finished && r.exit_code > 1) return 1;
    // For a 200 MB request, the limit is 400 MB + 536,870,912 bytes.
    const double limit = 2 * r.request + 512.0 * (1 << 20);
    std::printf("%s (%s)\n  %s: %.60s\n  request %.1f MB, reply %.1f MB, %.2f s, peak %.1f MB\n", s->name, s->what,
                !r.finished ? "stopped at the cut-off" : r.exit_code == 0 ? "reply" : "refused", r.head.c_str(),
                r.request / 1e6, r.reply / 1e6, r.seconds, r.peak / 1e6);
    const double ratios[] = {r.peak / limit, r.seconds / time_bar, r.reply / static_cast<double>(kMaxReply)};
    std::printf("  peak/(2 x request + 512 MiB) = %.3f   time/%.2f s = %.3f   reply/496 MiB = %.3f\n", ratios[0],
                time_bar, ratios[1], ratios[2]);
    // A run stopped at the cut-off fails the bars even when its ratios are low. The reply may
    // reach the limit exactly, while peak and time must stay strictly below theirs.
    within = within && r.finished && ratios[0] < 1 && ratios[1] < 1 && ratios[2] <= 1;
    // Each request and reply is removed right after its run, so the space they use is freed as the
    // loop goes on.
    fs::remove(request);
    fs::remove(reply);
  }
  if (argc <= 1 || argv[1][0] == '\0') fs::remove_all(dir);
  std::printf(within ? "every file within the bars\n" : "a file past a bar\n");
  // The exit status is 1 when any file passed a bar. The early returns above also exit with 1 when
  // the harness itself fails.
  return within ? 0 : 1;
}
