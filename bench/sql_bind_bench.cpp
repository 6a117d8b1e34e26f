// Binding a statement's values through the router and the SQL bridge, at 25,000 and 250,000 values (the
// most a statement takes). items_per_second counts values; it should stay flat from the smaller size to
// the larger (binding linear in the number of values), where a lookup per value made it fall tenfold.
// The work runs on the bridge's worker, so the times are wall-clock times.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>

#include "config/capability.h"
#include "config/app_config.h"
#include "platform/router.h"

namespace {

// "SELECT count(*) FROM (VALUES (?),(?),...)" with the values 1..n, as the page sends it; with
// `numbered`, the parameters are "?1", "?2", ...
std::string bind_request(std::int64_t n, bool numbered) {
  std::string query = "SELECT count(*) AS n FROM (VALUES ";
  std::string values = "[";
  for (std::int64_t i = 0; i < n; ++i) {
    query += (i == 0 ? "(?" : ",(?") + (numbered ? std::to_string(i + 1) : std::string()) + ")";
    values += (i == 0 ? "" : ",") + std::to_string(i + 1);
  }
  query += ")";
  return R"({"db":"sqlite::memory:","query":")" + query + R"(","values":)" + values + "]}";
}

platform::Reply call(const platform::Router& router, std::string cmd, std::string args) {
  auto done = std::make_shared<std::promise<platform::Reply>>();
  auto reply = done->get_future();
  router.route(platform::PageCall{std::move(cmd), std::move(args), "main", std::string(config::kAppOrigin), nullptr},
               [done](platform::Reply r) { done->set_value(std::move(r)); });
  return reply.get();
}

void bind(benchmark::State& state, bool numbered) {
  platform::Router router;
  config::configure_router(router, config::kAppOrigin, "tr.vandrel.desktop", nullptr);
  if (!call(router, "plugin:sql|load", R"({"db":"sqlite::memory:"})").ok) {
    state.SkipWithError("load failed");
    return;
  }
  const std::string request = bind_request(state.range(0), numbered);
  for (auto _ : state) {
    const auto r = call(router, "plugin:sql|select", request);
    if (!r.ok) state.SkipWithError(r.json.c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BindValues(benchmark::State& state) { bind(state, false); }
void BindNumberedValues(benchmark::State& state) { bind(state, true); }
BENCHMARK(BindValues)->Arg(25000)->Arg(250000)->Unit(benchmark::kMillisecond)->UseRealTime();
// "?NNN" parameters: SQLite's own prepare takes time quadratic in their number here (1.2 s for 25,000,
// two minutes for 250,000), which the bridge cannot change; the bridge itself adds no lookup per value.
BENCHMARK(BindNumberedValues)->Arg(2500)->Arg(25000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
