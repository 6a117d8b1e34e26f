// The row reader against the floor of its work: reading the same data pages and copying each once.
// Both report bytes_per_second over the table's data pages; the ratio of RawPageScan's rate to
// ReadTableRows' rate is the cost of splitting rows and decoding cells (long values included), and it
// should stay flat as the table grows (linear work).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "accessdb/access.h"
#include "accessdb/format.h"
#include "tests/accessdb/builder.h"

namespace {

using namespace accessdb;
using testing::Column;
using testing::FileBuilder;
using testing::LongValueForm;
using testing::Table;

// A Jet4 file of `rows` rows: Long, Text, Double, DateTime, Currency, and a Memo column whose values
// are inline for most rows and in long-value rows for every eighth.
struct Fixture {
  std::unique_ptr<testing::TempFile> file;
  std::string name = "Birds";
  std::uint32_t page = 0;
};

Fixture build(std::int64_t rows) {
  FileBuilder b(1);
  Table t("Birds", {Column::fixed_col("Id", format::kTypeLong), Column::variable("Ring", format::kTypeText),
                    Column::fixed_col("Weight", format::kTypeDouble), Column::fixed_col("Born", format::kTypeDateTime),
                    Column::fixed_col("Price", format::kTypeMoney), Column::variable("Notes", format::kTypeMemo)});
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::string note = i % 8 == 0 ? std::string(600, 'n') : "kisa not " + std::to_string(i);
    const std::vector<std::uint8_t> memo = testing::utf16le(note);
    t.rows.push_back({b.encode_row(t.columns, {i, "TR-2024-" + std::to_string(i), 410.5 + static_cast<double>(i % 90),
                                                45000.0 + static_cast<double>(i % 3000), std::int64_t{i * 125},
                                                b.long_value(memo, i % 8 == 0 ? LongValueForm::SingleRow : LongValueForm::Inline)})});
  }
  Fixture f;
  f.page = b.add_table(t);
  f.file = std::make_unique<testing::TempFile>(b.build());
  return f;
}

void ReadTableRows(benchmark::State& state) {
  const Fixture f = build(state.range(0));
  auto db = open_database(f.file->path());
  auto def = read_table_definition(*db, f.name, f.page);
  for (auto _ : state) {
    auto rows = read_table_rows(*db, *def);
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(def->data_pages.size()) * db->format().page_size);
}

void RawPageScan(benchmark::State& state) {
  const Fixture f = build(state.range(0));
  auto db = open_database(f.file->path());
  auto def = read_table_definition(*db, f.name, f.page);
  std::vector<std::uint8_t> copy;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const std::uint32_t p : def->data_pages) {
      auto page = read_page(*db, p);
      copy.assign(page->begin(), page->end());
      sum += copy[12];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(def->data_pages.size()) * db->format().page_size);
}

BENCHMARK(ReadTableRows)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawPageScan)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
