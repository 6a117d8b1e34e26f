// Time to serve each embedded page asset: request path resolved, Brotli stream decoded, content type
// decided. The whole table is decoded on every request, as the program does.
#include <benchmark/benchmark.h>

#include <string>

#include "config/page_assets.h"
#include "platform/assets.h"

namespace {

void serve(benchmark::State& state, std::string key) {
  const platform::PageAssetSet set = config::page_assets();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto result = platform::serve_asset(set, key, "vandrel://localhost");
    if (!result.response) {
      state.SkipWithError("not served");
      break;
    }
    bytes = result.response->body.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["plain_bytes"] = static_cast<double>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  for (const platform::PageAssetEntry& e : config::page_assets().list_assets()) {
    benchmark::RegisterBenchmark(("serve" + std::string(e.key)).c_str(), serve, std::string(e.key))
        ->Unit(benchmark::kMillisecond);
  }
  // A path that misses and falls back through every candidate to /index.html.
  benchmark::RegisterBenchmark("serve/ocr/missing.js (fall-back)", serve, std::string("/ocr/missing.js"))
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
