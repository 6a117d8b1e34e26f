// The bridges under large calls, through the router as a page reaches them:
//   (1) plugin:fs|write_file of a 64 MiB file (its bytes as a JSON array of numbers, as pages send them),
//   (2) plugin:sql|select of 100,000 rows.
// Reports, for each, the time through the router (best of a few rounds, in this process) as nanoseconds
// per byte of request or reply text, and the peak resident memory of build/vandrel-invoke running the same
// call as a ratio to the request (write) or reply (select) text. Not part of ctest: run
//   build/bench/bridges_bench [rows]
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "config/app_config.h"
#include "config/capability.h"
#include "platform/json.h"
#include "platform/router.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = std::size_t{64} << 20;
constexpr int kRounds = 3;

// Writes the request of a 64 MiB write of pseudo-random bytes to `out` piece by piece (never held whole).
void write_request(const fs::path& out, const fs::path& target) {
  std::ofstream f(out, std::ios::binary);
  f << "{\"path\":" << platform::json_string(target.string()) << ",\"data\":[";
  std::mt19937 rng(11);
  std::string chunk;
  for (std::size_t i = 0; i < kFileBytes; ++i) {
    if (i > 0) chunk.push_back(',');
    chunk += std::to_string(rng() & 0xFF);
    if (chunk.size() > (1 << 20)) {
      f << chunk;
      chunk.clear();
    }
  }
  f << chunk << "]}";
}

bool fill_database(const fs::path& file, std::size_t rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "DROP TABLE IF EXISTS birds; CREATE TABLE birds (id INTEGER PRIMARY KEY, ring_no TEXT, "
                   "weight REAL, born TEXT, notes TEXT); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO birds VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string ring = "TR-" + std::to_string(2000 + i % 25) + "-" + std::to_string(100000 + i);
    const std::string notes = "Not " + std::to_string(i) + ": mavi alaca, kanat guclu, ";
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(i));
    sqlite3_bind_text(st, 2, ring.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 3, 400.0 + static_cast<double>(i % 997) / 7.0);
    sqlite3_bind_text(st, 4, "2024-05-01", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 5, notes.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) return false;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Peak resident memory (bytes) of vandrel-invoke with `args` on standard input; the reply's size in
// `reply_size`. Run while this process is still small: a forked child starts with its parent's pages.
long long invoke_peak(const std::vector<std::string>& args, const fs::path& request, std::size_t& reply_size) {
  const fs::path out = request.string() + ".reply";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(request.c_str(), O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0) ::_exit(3);
    ::dup2(in, 0);
    ::dup2(o, 1);
    std::vector<char*> argv{const_cast<char*>(VANDREL_INVOKE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VANDREL_INVOKE, argv.data());
    ::_exit(4);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::error_code ec;
  reply_size = static_cast<std::size_t>(fs::file_size(out, ec));
  fs::remove(out, ec);
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Routes one call (handing its text over) and waits for the reply; the seconds it took.
double timed_call(const platform::Router& router, std::string cmd, std::string args, platform::Reply& reply) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<platform::Reply> got;
  const auto t0 = Clock::now();
  router.route(platform::PageCall{std::move(cmd), std::move(args), "main", std::string(config::kAppOrigin), nullptr},
               [&](platform::Reply r) {
                 std::lock_guard lock(mutex);
                 got = std::move(r);
                 done.notify_all();
               });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return got.has_value(); });
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  reply = std::move(*got);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  char tmpl[] = "/tmp/vandrel-bridges-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;
  const fs::path home = root / "home";
  fs::create_directories(home / "Desktop");
  ::setenv("HOME", home.c_str(), 1);
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(v);
  const fs::path config_dir = home / ".config" / std::string(config::kIdentifier);
  fs::create_directories(config_dir);

  const fs::path write_request_file = root / "write.json";
  write_request(write_request_file, home / "Desktop" / "bench.bin");
  if (!fill_database(config_dir / "bench.db", rows)) return 1;
  const fs::path select_request_file = root / "select.json";
  std::ofstream(select_request_file) << R"({"db":"sqlite:bench.db","query":"SELECT * FROM birds","values":[]})";
  const std::size_t write_size = fs::file_size(write_request_file);

  std::size_t write_reply = 0;
  std::size_t select_reply = 0;
  const long long write_peak = invoke_peak({"plugin:fs|write_file"}, write_request_file, write_reply);
  const long long select_peak =
      invoke_peak({"--load-db", "sqlite:bench.db", "plugin:sql|select"}, select_request_file, select_reply);
  if (write_peak < 0 || select_peak < 0) {
    std::fprintf(stderr, "vandrel-invoke failed\n");
    return 1;
  }

  platform::Router router;
  config::configure_router(router, config::kAppOrigin, config::kIdentifier, nullptr);
  platform::Reply reply;
  timed_call(router, "plugin:sql|load", R"({"db":"sqlite:bench.db"})", reply);
  double write_best = 1e9;
  double select_best = 1e9;
  const std::string write_text = read_text(write_request_file);
  const std::string select_text = read_text(select_request_file);
  for (int r = 0; r < kRounds; ++r) {
    write_best = std::min(write_best, timed_call(router, "plugin:fs|write_file", write_text, reply));
    if (!reply.ok) return 1;
    select_best = std::min(select_best, timed_call(router, "plugin:sql|select", select_text, reply));
    if (!reply.ok) return 1;
  }
  const std::size_t reply_size = reply.json.size();

  std::printf("write_file, 64 MiB: request %.1f MB; %.2f s through the router = %.2f ns per request byte "
              "(%.0f MB/s); peak %.1f MB = %.2f x the request\n",
              static_cast<double>(write_size) / 1e6, write_best, write_best * 1e9 / static_cast<double>(write_size),
              static_cast<double>(write_size) / 1e6 / write_best, static_cast<double>(write_peak) / 1e6,
              static_cast<double>(write_peak) / static_cast<double>(write_size));
  std::printf("select, %zu rows: reply %.1f MB; %.3f s through the router = %.2f ns per reply byte "
              "(%.0f MB/s); peak %.1f MB = %.2f x the reply\n",
              rows, static_cast<double>(reply_size) / 1e6, select_best,
              select_best * 1e9 / static_cast<double>(reply_size),
              static_cast<double>(reply_size) / 1e6 / select_best, static_cast<double>(select_peak) / 1e6,
              static_cast<double>(select_peak) / static_cast<double>(select_reply));
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
