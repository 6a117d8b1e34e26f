// Writes the seed files of the Access fuzz target: small Jet3 and Jet4 files from the test builder with
// the shapes the reader must handle (variable columns, long values of every form, both usage-map types,
// a definition over several pages, a database key), and the hostile shapes of the reader's work tests.
#include <cstdio>
#include <string>
#include <vector>

#include "accessdb/format.h"
#include "tests/accessdb/builder.h"
#include "tests/accessdb/hostile_files.h"

namespace {

using accessdb::testing::Column;
using accessdb::testing::FileBuilder;
using accessdb::testing::LongValueForm;
using accessdb::testing::Table;
namespace format = accessdb::format;

std::vector<std::uint8_t> seed(std::uint8_t version, std::uint32_t key, int map_type, int columns) {
  FileBuilder b(version);
  b.set_database_key(key);
  Table t("Birds", {Column::fixed_col("Id", format::kTypeLong), Column::variable("Ring", format::kTypeText),
                    Column::variable("Notes", format::kTypeMemo), Column::variable("Photo", format::kTypeOle),
                    Column::fixed_col("Born", format::kTypeDateTime), Column::fixed_col("Male", format::kTypeBoolean),
                    Column::fixed_col("Price", format::kTypeMoney)});
  t.map_type = map_type;
  const std::vector<std::uint8_t> memo(700, 'm');
  for (int i = 0; i < 6; ++i) {
    const LongValueForm form = i % 3 == 0 ? LongValueForm::Inline : i % 3 == 1 ? LongValueForm::SingleRow : LongValueForm::Chain;
    t.rows.push_back({b.encode_row(t.columns, {std::int64_t{i}, std::string(60 * i, 'r'),
                                               b.long_value(std::vector<std::uint8_t>(memo.begin(), memo.begin() + 50 * i), form, 200),
                                               b.long_value(memo, LongValueForm::Chain, 300), 40000.5 + i, i % 2 == 0,
                                               std::int64_t{12345 * i}})});
  }
  t.rows.push_back({b.encode_row(t.columns, {std::int64_t{99}}), 0xC000});
  b.add_table(t);
  std::vector<Column> wide;
  for (int i = 0; i < columns; ++i) wide.push_back(Column::variable("c" + std::to_string(i), format::kTypeText));
  Table w("Wide", wide);
  w.rows.push_back({b.encode_row(w.columns, {std::string("a"), std::string("b")})});
  b.add_table(w);
  return b.build();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: access_fuzz_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  int n = 0;
  const auto write = [&dir, &n](const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir + "/seed-" + std::to_string(n++);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != nullptr) std::fclose(f);
    return written;
  };
  for (std::uint8_t version : {0, 1, 3}) {
    for (std::uint32_t key : {0u, 0x12345678u}) {
      for (int map_type : {0, 1}) {
        if (!write(seed(version, key, map_type, version == 0 ? 120 : 220))) return 1;
      }
    }
  }
  // The shapes that once made the reader work far beyond the file's size, small.
  namespace tb = accessdb::testing;
  for (std::uint8_t version : {0, 1}) {
    if (!write(tb::chain_of_empty_rows(version, 0x12345678u, 48 << 10)) ||
        !write(tb::catalog_of_chained_names(version, 48 << 10)) || !write(tb::yes_no_over_tiny_rows(version, 48 << 10))) {
      return 1;
    }
  }
  if (!write(tb::long_memo_after_rows(8, 40, 64 << 10))) return 1;
  return 0;
}
