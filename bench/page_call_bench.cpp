// parse_access_table as the pages call it, through a real web view: the page holds the benchmarks' large
// Access file (bench/bench_file.h) as a Uint8Array, sends it as pages do (Array.from of the bytes inside
// the JSON arguments text, through the pages' call module web/src/main.js) and ends with the parsed
// AccessTable. Reports, side by side in one run:
//   (a) the whole round trip, as the page measures it (performance.now around its call);
//   (b) the platform's floor: the same request, answered by a handler that does no work with a reply of
//       the same size (the real reply's text, made once beforehand), parsed by the page alike;
//   (c) the peak memory of the program's process tree during (a): the sum of the peak resident sizes
//       (VmHWM) of the program and of every process below it;
// and the ratio a / b (goal: at most 1.5). The best of the rounds counts. Each round of (a) and of (b) runs
// in a program process of its own, started afresh with one web view, the two taking turns.
//
// Then what one large call holds in the program's own process (not its web process), each in a process
// of its own: (d) a page writes 64 MiB through plugin:fs|write_file (the program's real router and file
// bridge; a JSON text of about 256 MiB), (e) a page receives a reply of the same kind (a byte array of
// 64 MiB as JSON). Each reports the peak resident size of the program's process (VmHWM) over its size
// when idle just before the call, divided by the JSON text (goal: at most 2.5, aim 2). And (f): 24 calls
// of 100 MiB each sent at once behind a long SQL statement: the peak of the program's own process (goal:
// under 1.5 GiB, however many wait), with how many were answered and refused.
//
//   page_call_bench [rounds]          (DISPLAY must name an X server, e.g. under xvfb-run)
//   page_call_bench memory            (only (d), (e) and (f))
#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_file.h"
#include "bench/process_tree.h"
#include "config/app_config.h"
#include "config/capability.h"
#include "platform/gtk/app.h"
#include "platform/router.h"
#include "src/lib/access_table.h"
#include "src/lib/dispatcher.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<unsigned char> compress(std::string_view plain, int quality) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  if (BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, plain.size(),
                            reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()) == BROTLI_FALSE) {
    return {};
  }
  out.resize(size);
  return out;
}

// The page: fetches the file, then calls `cmd` `rounds` times as the pages call parse_access_table.
std::string page(const std::string& cmd, int rounds) {
  return R"(<!doctype html>
<html><head><meta charset="UTF-8"><title>bench</title></head><body>
<script type="module">
  import { invoke } from "/assets/main.js";
  const report = (what) => invoke("bench_round", what);
  (async () => {
    try {
      const bytes = new Uint8Array(await (await fetch("/bench.mdb")).arrayBuffer());
      for (let r = 0; r < )" + std::to_string(rounds) + R"(; r++) {
        const t0 = performance.now();
        const table = await invoke(")" + cmd + R"(", { bytes: Array.from(bytes), table: "Kuslar" });
        const ms = performance.now() - t0;
        await report({ ms, rows: table.rows.length, keys: Object.keys(table).join(",") });
      }
    } catch (error) {
      await report({ error: String(error) });
    }
    await invoke("bench_done");
  })();
</script></body></html>)";
}

// The program's context: one window showing index.html of `entries`, under the application's own
// identifier and origin.
platform::AppContext bench_context(std::span<const platform::PageAssetEntry> entries) {
  platform::AppContext context;
  context.config.product_name = "VANDREL";
  context.config.identifier = std::string(config::kIdentifier);
  context.config.origin = std::string(config::kAppOrigin);
  platform::WindowDef def;
  def.label = "main";
  def.url = "index.html";
  def.title = "bench";
  def.width = 480;
  def.height = 320;
  context.config.windows.push_back(def);
  context.assets = platform::PageAssetSet(entries, {});
  return context;
}

// The program under measure: one window whose page makes the calls; `mode` "command" answers them with
// the real command, "floor" with the reply text in `dir`. Each round's report goes to DIR/MODE.txt.
int serve(const std::string& mode, const fs::path& dir, int rounds) {
  const std::string file = read_file(dir / "bench.mdb");
  const std::vector<unsigned char> file_stream = compress(file, 1);
  const std::string floor_reply = mode == "floor" ? read_file(dir / "reply.json") : std::string();
  const std::vector<unsigned char> main_script = compress(read_file(VANDREL_MAIN_SCRIPT), 5);
  const std::vector<unsigned char> index =
      compress(page(mode == "floor" ? "bench_floor" : "parse_access_table", rounds), 5);
  if (file_stream.empty() || main_script.empty() || index.empty()) return 2;
  const platform::PageAssetEntry entries[] = {
      {"/assets/main.js", main_script}, {"/bench.mdb", file_stream}, {"/index.html", index}};

  platform::AppContext context = bench_context(entries);

  std::ofstream out(dir / (mode + ".txt"));
  double native_ms = 0;  // the handler's own time in the round
  auto calls = [&](const platform::PageCall& call, const platform::ReplyFn& reply) {
    const auto t0 = std::chrono::steady_clock::now();
    if (call.cmd == "parse_access_table") {
      if (!vandrel::invoke_handler(call, reply)) reply({false, "\"no command\""});
      native_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    } else if (call.cmd == "bench_floor") {
      reply({true, floor_reply});
      native_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    } else if (call.cmd == "bench_round") {
      out << call.args_json << " native " << native_ms << '\n' << std::flush;
      reply({true, "null"});
    } else if (call.cmd == "bench_done") {
      reply({true, "null"});
      call.host->close_after_reply("main");
    } else {
      reply({true, "null"});  // the call module's own boot hand-off
    }
  };
  g_timeout_add_seconds(1200, [](gpointer) -> gboolean {
    std::fprintf(stderr, "page_call_bench: the page did not finish in time\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  const auto error = platform::gtk::run(std::move(context), calls);
  if (error) {
    std::fprintf(stderr, "page_call_bench: %s\n", error->c_str());
    return 1;
  }
  return 0;
}

// The page of the waiting round: the SQL bridge's worker kept busy by a long statement while 24 calls of
// 100 MiB each arrive behind it.
constexpr char kWaitingPage[] = R"(<!doctype html>
<html><head><meta charset="UTF-8"><title>bench</title></head><body>
<script type="module">
  import { invoke } from "/assets/main.js";
  (async () => {
    const db = "sqlite:bench-waiting.db";
    const result = {};
    try {
      await invoke("plugin:sql|load", { db });
      const text = "k".repeat(100 << 20);
      await invoke("bench_idle");
      const busy = invoke("plugin:sql|select", { db, values: [],
        query: "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 150000000) SELECT count(*) AS n FROM c" });
      const calls = [];
      for (let i = 0; i < 24; i++) {
        calls.push(invoke("plugin:sql|select", { db, query: "SELECT length(?) AS n", values: [text] })
          .then(() => "ok", (e) => String(e)));
      }
      const outcomes = await Promise.all(calls);
      await busy;
      result.answered = outcomes.filter((o) => o === "ok").length;
      result.refused = outcomes.filter((o) => o !== "ok").length;
      result.refusal = outcomes.find((o) => o !== "ok") || "";
    } catch (error) {
      result.error = String(error);
    }
    await invoke("bench_done", result);
  })();
</script></body></html>)";

// The page of a memory round: a 64 MiB byte array sent to the file bridge ("write"), or received
// ("reply"), through the pages' call module; or the waiting round.
std::string memory_page(const std::string& mode) {
  if (mode == "waiting") return kWaitingPage;
  return R"(<!doctype html>
<html><head><meta charset="UTF-8"><title>bench</title></head><body>
<script type="module">
  import { invoke } from "/assets/main.js";
  (async () => {
    const n = 64 << 20;
    let result = {};
    try {
      if (")" + mode + R"(" === "write") {
        const data = new Array(n);
        for (let i = 0; i < n; i++) data[i] = (i * 131) & 255;
        await invoke("bench_idle");
        await invoke("plugin:fs|write_file", { path: "bench.bin", data, options: { baseDir: 18 } });
      } else {
        await invoke("bench_idle");
        const data = await invoke("bench_reply");
        if (data.length !== n) result.error = "reply of " + data.length + " bytes";
      }
    } catch (error) {
      result.error = String(error);
    }
    await invoke("bench_done", result);
  })();
</script></body></html>)";
}

// A size field of this process's /proc status, in KiB.
long own_kib(const char* field) { return bench::status_kib(getpid(), field); }

// The program of a memory round: the real router (the file bridge writes under DIR/home's Desktop); its
// report, "idle KIB peak KIB text BYTES [error]", goes to DIR/MODE.txt.
int serve_memory(const std::string& mode, const fs::path& dir) {
  const fs::path home = dir / "home";
  fs::create_directories(home / "Desktop");
  setenv("HOME", home.c_str(), 1);
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) unsetenv(v);
  const std::vector<unsigned char> main_script = compress(read_file(VANDREL_MAIN_SCRIPT), 5);
  const std::vector<unsigned char> index = compress(memory_page(mode), 5);
  const platform::PageAssetEntry entries[] = {{"/assets/main.js", main_script}, {"/index.html", index}};
  platform::AppContext context = bench_context(entries);

  platform::Router router;
  config::configure_router(router, context.config.origin, context.config.identifier, nullptr);
  long idle_kib = 0;
  std::size_t text = 0;
  std::ofstream out(dir / (mode + ".txt"));
  router.set_command_handler([&](const platform::PageCall& call, const platform::ReplyFn& reply) {
    if (call.cmd == "bench_idle") {
      idle_kib = own_kib("VmRSS:");
    } else if (call.cmd == "bench_reply") {
      // The reply as the file bridge's read_file writes one: a JSON array of the bytes.
      std::string json = "[";
      json.reserve((std::size_t{64} << 20) * 4 + 2);
      for (std::size_t i = 0; i < (std::size_t{64} << 20); ++i) {
        if (i != 0) json += ',';
        json += std::to_string((i * 131) & 255);
      }
      json += ']';
      text = json.size();
      reply({true, std::move(json)});
      return true;
    } else if (call.cmd == "bench_done") {
      out << "idle " << idle_kib << " peak " << own_kib("VmHWM:") << " text " << text << ' ' << call.args_json
          << '\n' << std::flush;
      call.host->close_after_reply("main");
    }
    reply({true, "null"});
    return true;
  });
  const auto error = platform::gtk::run(std::move(context), [&](platform::PageCall call, const platform::ReplyFn& r) {
    if (call.cmd == "plugin:fs|write_file") text = call.args_json.size();
    if (call.cmd == "plugin:sql|select" && call.args_json.size() > text) text = call.args_json.size();
    router.route(std::move(call), r);
  });
  if (error) {
    std::fprintf(stderr, "page_call_bench: %s\n", error->c_str());
    return 1;
  }
  return 0;
}

struct Outcome {
  std::vector<double> ms;
  std::vector<double> native_ms;  // of each round, the native handler's own time
  long peak_tree_kib = 0;
  bool ok = false;
};

// Runs one program process in `mode` and samples its process tree until it ends; `rounds` 0 for a memory
// round.
Outcome measure(const std::string& self, const std::string& mode, const fs::path& dir, int rounds) {
  Outcome outcome;
  std::vector<std::string> args = {self, "--serve", mode, dir.string(), std::to_string(rounds)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return outcome;
  const auto deadline = Clock::now() + std::chrono::seconds(1300);
  int status = 0;
  while (true) {
    long tree_kib = 0;
    for (pid_t p : bench::process_tree(pid)) tree_kib += bench::status_kib(p, "VmHWM:");
    outcome.peak_tree_kib = std::max(outcome.peak_tree_kib, tree_kib);
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (Clock::now() > deadline) {
      for (pid_t p : bench::process_tree(pid)) kill(p, SIGKILL);
      waitpid(pid, &status, 0);
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (rounds == 0) {  // a memory round: its report is read by memory_rounds
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
  }
  std::ifstream in(dir / (mode + ".txt"));
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find("\"ms\":");
    if (at == std::string::npos) {
      std::fprintf(stderr, "%s: %s\n", mode.c_str(), line.c_str());
      return outcome;
    }
    outcome.ms.push_back(std::atof(line.c_str() + at + 5));
    const auto native = line.rfind(" native ");
    if (native != std::string::npos) outcome.native_ms.push_back(std::atof(line.c_str() + native + 8));
    std::printf("%s: %s\n", mode.c_str(), line.c_str());
  }
  outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && static_cast<int>(outcome.ms.size()) == rounds;
  return outcome;
}

}  // namespace

// What a memory round's program reported: "idle KIB peak KIB text BYTES" and the page's result.
struct MemoryReport {
  long idle = 0;
  long peak = 0;
  double text = 0;
  std::string rest;
};

// Runs the memory round `mode` and reads its report; nothing (said on standard error) when it did not finish.
std::optional<MemoryReport> memory_round(const std::string& self, const std::string& mode, const fs::path& dir) {
  const Outcome outcome = measure(self, mode, dir, 0);
  std::ifstream in(dir / (mode + ".txt"));
  MemoryReport r;
  std::string word;
  in >> word >> r.idle >> word >> r.peak >> word >> r.text;
  std::getline(in, r.rest);
  if (!outcome.ok || r.text <= 0 || r.rest.find("error") != std::string::npos) {
    std::fprintf(stderr, "%s: the round did not finish%s\n", mode.c_str(), r.rest.c_str());
    return std::nullopt;
  }
  return r;
}

// Runs the memory rounds (d), (e) and (f) and prints their figures; false when one did not finish.
bool memory_rounds(const std::string& self, const fs::path& dir) {
  bool ok = true;
  for (const std::string mode : {"write", "reply"}) {
    const auto r = memory_round(self, mode, dir);
    if (!r) {
      ok = false;
      continue;
    }
    std::printf("(%s) %s of %.0f MiB of JSON text: the program's process %.0f MiB idle, %.0f MiB at its peak: "
                "%.2fx the text over idle (goal: at most 2.5)\n",
                mode == "write" ? "d" : "e", mode == "write" ? "a write" : "a reply", r->text / (1 << 20),
                static_cast<double>(r->idle) / 1024, static_cast<double>(r->peak) / 1024,
                static_cast<double>(r->peak - r->idle) * 1024 / r->text);
  }
  // (f) Calls waiting behind a busy worker hold at most the program's waiting budget, however many.
  const auto r = memory_round(self, "waiting", dir);
  if (!r) return false;
  std::printf("(f) 24 calls of %.0f MiB of JSON text behind a busy SQL statement: the program's process %.0f MiB "
              "idle, %.0f MiB at its peak (goal: under 1536 MiB);%s\n",
              r->text / (1 << 20), static_cast<double>(r->idle) / 1024, static_cast<double>(r->peak) / 1024,
              r->rest.c_str());
  return ok;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--serve") {
    const std::string mode = argv[2];
    if (mode == "write" || mode == "reply" || mode == "waiting") return serve_memory(mode, argv[3]);
    return serve(mode, argv[3], std::atoi(argv[4]));
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path dir = fs::temp_directory_path() / ("vandrel-page-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  if (argc > 1 && std::string(argv[1]) == "memory") {
    const bool ok = memory_rounds(self, dir);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return ok ? 0 : 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  {
    const std::vector<std::uint8_t> file = bench::build_bench_file();
    write_file(dir / "bench.mdb", std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    auto reply = vandrel::parse_access_table(file, "Kuslar");
    if (!reply) {
      std::fprintf(stderr, "the command failed: %s\n", reply.error().c_str());
      return 1;
    }
    write_file(dir / "reply.json", reply.value());
    std::printf("file: %.1f MiB; reply: %.1f MB of JSON text; %d rounds each\n",
                static_cast<double>(file.size()) / (1 << 20), static_cast<double>(reply.value().size()) / 1e6, rounds);
  }

  // The two modes take turns, one round per program process, so that both see the same load on the
  // machine.
  Outcome command;
  Outcome floor;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    for (const auto& [mode, total] : {std::pair<const char*, Outcome*>{"command", &command}, {"floor", &floor}}) {
      const Outcome one = measure(self, mode, dir, 1);
      ok = ok && one.ok;
      total->ms.insert(total->ms.end(), one.ms.begin(), one.ms.end());
      total->native_ms.insert(total->native_ms.end(), one.native_ms.begin(), one.native_ms.end());
      total->peak_tree_kib = std::max(total->peak_tree_kib, one.peak_tree_kib);
    }
  }
  ok = ok && memory_rounds(self, dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ok) {
    std::fprintf(stderr, "a run did not finish\n");
    return 1;
  }
  const auto list = [](const std::vector<double>& ms) {
    std::string s;
    for (double m : ms) s += (s.empty() ? "" : ", ") + std::to_string(static_cast<long>(m)) + " ms";
    return s;
  };
  const double a = *std::min_element(command.ms.begin(), command.ms.end()) / 1000;
  const double b = *std::min_element(floor.ms.begin(), floor.ms.end()) / 1000;
  std::printf("(a) whole round trip:      %.2f s   (rounds: %s; of which the native command: %s)\n", a,
              list(command.ms).c_str(), list(command.native_ms).c_str());
  std::printf("(b) the platform's floor:  %.2f s   (rounds: %s; of which the native handler: %s)\n", b,
              list(floor.ms).c_str(), list(floor.native_ms).c_str());
  std::printf("(c) peak memory of the process tree during (a): %.0f MiB   (during (b): %.0f MiB)\n",
              static_cast<double>(command.peak_tree_kib) / 1024, static_cast<double>(floor.peak_tree_kib) / 1024);
  std::printf("a/b = %.2f (goal: at most 1.50)\n", a / b);
  return 0;
}
