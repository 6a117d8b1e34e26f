// parse_access_table on hostile files and on the sound shapes they imitate, each through build/vandrel-invoke
// in a process of its own. For every file it reports the reply (or refusal), the time, and the peak
// resident memory against what any input may take:
//   peak / (2 x request text + 512 MiB)   bar: below 1
//   time / 10 s                           bar: below 1
//   reply / 496 MiB                       bar: at most 1
// The files are built by the test builder in a child process first, so this process stays small and the
// children's peaks count only their own memory.
//
//   build/bench/access_hostile_bench [folder for the request files]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "accessdb/format.h"
#include "tests/accessdb/builder.h"

namespace {

namespace fs = std::filesystem;
namespace tb = accessdb::testing;
namespace format = accessdb::format;

struct Shape {
  const char* name;
  const char* what;
  std::function<std::vector<std::uint8_t>()> build;
  std::string table = "T";     // the table asked for
  std::size_t table_bytes = 0;  // when not 0: `table` repeated to this many bytes
};

tb::Table yes_no_columns(std::size_t columns, std::size_t name_length, std::size_t rows) {
  tb::Table t{"T", {}};
  for (std::size_t c = 0; c < columns; ++c) {
    std::string name(name_length, '\x01');
    name[0] = static_cast<char>('A' + c % 26);
    if (name_length > 1) name[1] = static_cast<char>('A' + c / 26);
    t.columns.push_back(tb::Column::fixed_col(name, format::kTypeBoolean));
  }
  for (std::size_t i = 0; i < rows; ++i) t.rows.push_back(tb::Row(std::vector<std::uint8_t>{0, 0}));
  return t;
}

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> kShapes = {
      {"rows-before-columns", "sound: 255 columns, 18,000 rows stored with one",
       [] {
         tb::FileBuilder b(1);
         tb::Table t{"T", {}};
         for (int c = 0; c < 255; ++c) t.columns.push_back(tb::Column::fixed_col("c" + std::to_string(c), format::kTypeLong));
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
           t.columns.push_back(tb::Column::fixed_col(c == 0 ? "Id" : c == 1 ? "Name" : c == 2 ? "Type" : "c" + std::to_string(c),
                                                     format::kTypeLong));
         }
         for (int i = 0; i < 900'000; ++i) t.rows.push_back(tb::Row(std::vector<std::uint8_t>{0, 0}));
         const std::uint32_t first = b.add_table(t);
         std::vector<std::uint8_t> file = b.build();
         const std::size_t page = b.page_size();
         std::copy(file.begin() + first * page, file.begin() + (first + 1) * page, file.begin() + 2 * page);
         return file;
       }},
      {"tiny-rows-64mib", "64 MiB of pages of 1,020 two-byte rows, 100 columns of one name",
       [] {
         tb::FileBuilder b(1);
         tb::Table t{"T", {}};
         for (int c = 0; c < 100; ++c) t.columns.push_back(tb::Column::fixed_col("a", format::kTypeLong));
         std::vector<std::uint8_t> page(b.page_size(), 0);
         page[0] = format::kPageTypeData;
         constexpr int kSlots = 1020;
         tb::set_u16(page, format::kJet4RowCountOffset, kSlots);
         for (int i = 0; i < kSlots; ++i) {
           tb::set_u16(page, format::kJet4RowCountOffset + 2 + 2 * i, static_cast<std::uint16_t>(b.page_size() - 2 * (i + 1)));
         }
         std::vector<std::uint32_t> pages;
         for (int p = 0; p < 16'000; ++p) pages.push_back(b.add_page(page));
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
         const auto compressed = [](std::size_t characters) {
           std::vector<std::uint8_t> text(characters + 2, 0x01);
           text[0] = 0xFF;
           text[1] = 0xFE;
           return text;
         };
         const std::vector<std::uint8_t> chain = b.long_value(compressed(64 << 10), tb::LongValueForm::Chain, 4000);
         const std::vector<std::uint8_t> inline_name = b.long_value(compressed(200), tb::LongValueForm::Inline);
         tb::Table t{"MSysObjects", {tb::Column::fixed_col("Id", format::kTypeLong),
                                     tb::Column::variable("Name", format::kTypeMemo),
                                     tb::Column::fixed_col("Type", format::kTypeInteger)}};
         t.table_type = 'S';
         t.in_catalog = false;
         const std::size_t row_bytes = b.encode_row(t.columns, {std::int64_t{0}, inline_name, std::int64_t{1}}).size();
         const std::size_t rows = (std::size_t{62} << 20) / b.page_size() * ((b.page_size() - 16) / (row_bytes + 2));
         for (std::size_t i = 0; i < rows; ++i) {
           t.rows.push_back(b.encode_row(t.columns, {std::int64_t(i), i < 1100 ? chain : inline_name, std::int64_t{1}}));
         }
         const std::uint32_t first = b.add_table(t);
         while (b.page_count() < (std::uint32_t{64} << 20) / b.page_size() - 16) b.add_page();  // 64 MiB with the catalog
         std::vector<std::uint8_t> file = b.build();
         const std::size_t page = b.page_size();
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

void write_request(const fs::path& path, const Shape& shape, const std::vector<std::uint8_t>& file) {
  std::ofstream out(path, std::ios::binary);
  out << R"({"table":")";
  if (shape.table_bytes == 0) {
    out << shape.table;
  } else {
    std::string block;
    while (block.size() < (std::size_t{1} << 20)) block += shape.table;
    for (std::size_t left = shape.table_bytes; left > 0;) {
      const std::size_t n = std::min(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  std::string s = R"(","bytes":[)";
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (i > 0) s += ',';
    s += std::to_string(file[i]);
  }
  s += "]}";
  out << s;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("vandrel-hostile-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const pid_t builder = ::fork();
  if (builder == 0) {
    for (const Shape& s : shapes()) write_request(dir / (std::string(s.name) + ".json"), s, s.build());
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(builder, &status, 0) != builder || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

  bool within = true;
  for (const Shape& s : shapes()) {
    const fs::path request = dir / (std::string(s.name) + ".json");
    const fs::path reply = dir / (std::string(s.name) + ".reply");
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open(request.c_str(), O_RDONLY);
      const int out = ::open(reply.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(3);
      ::execl(VANDREL_INVOKE, VANDREL_INVOKE, "parse_access_table", static_cast<char*>(nullptr));
      ::_exit(4);
    }
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double peak = static_cast<double>(usage.ru_maxrss) * 1024;
    const double request_size = static_cast<double>(fs::file_size(request));
    const double reply_size = static_cast<double>(fs::file_size(reply)) - 1;  // without the newline vandrel-invoke adds
    std::string head(120, '\0');
    std::ifstream(reply, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(std::min(head.find('\0'), head.size()));
    const double limit = 2 * request_size + 512.0 * (1 << 20);
    std::printf("%s (%s)\n  %s: %.60s\n  request %.1f MB, reply %.1f MB, %.2f s, peak %.1f MB\n", s.name, s.what,
                WEXITSTATUS(status) == 0 ? "reply" : "refused", head.c_str(), request_size / 1e6, reply_size / 1e6,
                seconds, peak / 1e6);
    const double ratios[] = {peak / limit, seconds / 10, reply_size / (496.0 * (1 << 20))};
    std::printf("  peak/(2 x request + 512 MiB) = %.3f   time/10 s = %.3f   reply/496 MiB = %.3f\n", ratios[0], ratios[1],
                ratios[2]);
    within = within && ratios[0] < 1 && ratios[1] < 1 && ratios[2] <= 1;
    fs::remove(request);
    fs::remove(reply);
  }
  if (argc <= 1) fs::remove_all(dir);
  std::printf(within ? "every file within the bars\n" : "a file past a bar\n");
  return within ? 0 : 1;
}
