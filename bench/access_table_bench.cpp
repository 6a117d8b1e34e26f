// parse_access_table on the benchmarks' large file (bench/bench_file.h), as a page sends it: its request
// as a JSON array of numbers.
//
// Reports
//   (a) the command's argument decoding of the request,
//   (a') the JSON parser alone: one simdjson DOM parse of the whole request text,
//   (b) the whole command, request text to reply text, through the real dispatcher,
//   (c) the peak resident memory of build/vandrel-invoke running the command,
// and the ratios b/a, b/a' (bar: at most 2) and c / request size (bar: at most 2).
//
//   build/bench/access_table_bench [rows [keep-request-as.json]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_file.h"
#include "platform/json_args.h"
#include "src/lib/access_table.h"
#include "src/lib/dispatcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string request_text(const std::vector<std::uint8_t>& file) {
  std::string req;
  req.reserve(file.size() * 4 + 64);
  req += R"({"bytes":[)";
  char buf[4];
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (i) req.push_back(',');
    const unsigned v = file[i];
    std::size_t n = 0;
    if (v >= 100) buf[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) buf[n++] = static_cast<char>('0' + v / 10 % 10);
    buf[n++] = static_cast<char>('0' + v % 10);
    req.append(buf, n);
  }
  req += R"(],"table":"Kuslar"})";
  return req;
}

// The peak resident memory of a child counts what it held before exec, and a child forked from this
// process (hundreds of megabytes by then) starts with all of it. So a small launcher is forked first, while
// this process is still small; it runs vandrel-invoke on request and reports the child's peak.
class Launcher {
 public:
  Launcher() {
    int to[2];
    int from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to[1]);
      ::close(from[0]);
      char path[4096];
      const ssize_t n = ::read(to[0], path, sizeof path - 1);
      if (n <= 0) ::_exit(0);
      path[n] = 0;
      long long result[2] = {-1, 0};  // peak bytes, reply bytes
      result[0] = run(path, result[1]);
      (void)!::write(from[1], result, sizeof result);
      ::_exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }

  // Peak resident memory (bytes) of vandrel-invoke reading `request` on standard input; -1 on failure.
  long long measure(const fs::path& request, std::size_t& reply_size) {
    const std::string path = request.string();
    if (::write(to_, path.data(), path.size()) != static_cast<ssize_t>(path.size())) return -1;
    long long result[2] = {-1, 0};
    if (::read(from_, result, sizeof result) != sizeof result) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reply_size = static_cast<std::size_t>(result[1]);
    return result[0];
  }

 private:
  static long long run(const char* request, long long& reply_size) {
    const std::string out = std::string(request) + ".reply";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open(request, O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || o < 0) ::_exit(3);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::execl(VANDREL_INVOKE, VANDREL_INVOKE, "parse_access_table", static_cast<char*>(nullptr));
      ::_exit(4);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    std::error_code ec;
    reply_size = static_cast<long long>(fs::file_size(out, ec));
    fs::remove(out, ec);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  Launcher launcher;  // first, while this process is small
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : bench::kBenchRows;
  const int repeats = 7;

  auto t0 = Clock::now();
  std::vector<std::uint8_t> file = bench::build_bench_file(rows);
  std::printf("file: %zu rows, %.1f MiB (built in %.2f s)\n", rows, static_cast<double>(file.size()) / (1 << 20),
              seconds_since(t0));
  std::string request = request_text(file);
  file = {};
  std::printf("request: %.1f MB of JSON text\n", static_cast<double>(request.size()) / 1e6);

  // (a), (b) and the rest of the command alone, taken in turn in each round so that all three see the
  // same load on the machine; the best of the rounds counts.
  double parse_best = 1e9;
  double rest_best = 1e9;
  double command_best = 1e9;
  std::size_t reply_size = 0;
  platform::PageCall call;
  call.cmd = "parse_access_table";
  call.args_json = request;
  call.window = "main";
  for (int r = 0; r < repeats; ++r) {
    // (a) the argument decoding alone, as the dispatcher does it.
    t0 = Clock::now();
    const std::string_view keys[] = {"bytes", "table"};
    auto args = platform::JsonArgs::parse(request, keys);
    auto bytes = platform::decode_u8_array(*args.value().find("bytes"), args.value().window());
    auto table = platform::decode_string(*args.value().find("table"));
    parse_best = std::min(parse_best, seconds_since(t0));
    if (!bytes || !table) return 1;

    // The rest of the command on its own: temporary copy, reader, reply text.
    t0 = Clock::now();
    auto json = vandrel::parse_access_table(std::move(bytes).value(), table.value());
    rest_best = std::min(rest_best, seconds_since(t0));
    if (!json) return 1;
    json = std::string();

    // (b) the whole command, request text to reply text.
    std::string reply;
    bool ok = false;
    t0 = Clock::now();
    vandrel::invoke_handler(call, [&](platform::Reply rep) {
      ok = rep.ok;
      reply = std::move(rep.json);
    });
    command_best = std::min(command_best, seconds_since(t0));
    if (!ok) {
      std::fprintf(stderr, "command failed: %.300s\n", reply.c_str());
      return 1;
    }
    reply_size = reply.size();
  }
  call = {};

  // (a') the JSON parser alone: one simdjson DOM parse of the whole text (no decoding into bytes).
  double dom_best = 1e9;
  {
    simdjson::dom::parser parser;
    simdjson::padded_string padded(request);
    for (int r = 0; r < repeats; ++r) {
      t0 = Clock::now();
      simdjson::dom::element doc;
      if (parser.parse(padded).get(doc) != simdjson::SUCCESS) return 1;
      dom_best = std::min(dom_best, seconds_since(t0));
    }
  }

  // (c) peak memory of the command in a process of its own.
  const fs::path dir = fs::temp_directory_path();
  const fs::path req_path = dir / ("vandrel-bench-request-" + std::to_string(::getpid()) + ".json");
  { std::ofstream(req_path, std::ios::binary).write(request.data(), static_cast<std::streamsize>(request.size())); }
  const std::size_t request_size = request.size();
  request = {};
  std::size_t child_reply = 0;
  const long long peak = launcher.measure(req_path, child_reply);
  if (child_reply != reply_size + 1) std::fprintf(stderr, "vandrel-invoke replied %zu bytes\n", child_reply);
  if (argc > 2) {
    fs::rename(req_path, argv[2]);  // kept for a closer look
  } else {
    fs::remove(req_path);
  }
  if (peak < 0) return 1;

  std::printf("reply: %.1f MB\n", static_cast<double>(reply_size) / 1e6);
  std::printf("(a)  argument decoding: %.3f s\n", parse_best);
  std::printf("(a') simdjson DOM parse of the whole text: %.3f s\n", dom_best);
  std::printf("(b)  whole command:     %.3f s   (after decoding: copy, read and reply %.3f s)\n", command_best,
              rest_best);
  std::printf("(c)  peak RSS of vandrel-invoke: %.1f MB\n", static_cast<double>(peak) / 1e6);
  std::printf("b/a = %.2f   b/a' = %.2f (bar 2.00)   c/request = %.2f (bar 2.00)\n", command_best / parse_best,
              command_best / dom_best, static_cast<double>(peak) / static_cast<double>(request_size));
  return 0;
}
