// The benchmarks' large Access file: a Jet4 file of about 60 MiB holding one table "Kuslar" of 300,000
// rows (Long, Text, Double, DateTime, Currency and a Memo column, part of whose values live in long-value
// rows), built at run time by the tests' file builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

inline constexpr std::size_t kBenchRows = 300'000;

[[nodiscard]] std::vector<std::uint8_t> build_bench_file(std::size_t rows = kBenchRows);

}  // namespace bench
