// vandrel-invoke: runs one page call from the command line, through the same router, admission,
// bridges and command dispatcher as a page of the running program.
//
//   vandrel-invoke [--window LABEL] [--origin URL] [--load-db ADDRESS] NAME  < arguments.json
//
// --load-db first makes the call plugin:sql|load {db: ADDRESS} from the same window and origin, as a page
// does before its statements (each run is a new process, so a database is loaded afresh every time); if
// that call is rejected, its reply is the tool's reply.
//
// Standard input holds the arguments object as JSON. The reply goes to standard output: the result's
// JSON, or the error text as a JSON string. Exit status: 0 success, 1 rejection, 2 misuse of the tool.
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "config/capability.h"
#include "platform/call.h"
#include "platform/memory.h"
#include "platform/json.h"
#include "platform/router.h"
#include "src/lib/dispatcher.h"

namespace {

constexpr std::string_view kUsage =
    "usage: vandrel-invoke [--window LABEL] [--origin URL] [--load-db ADDRESS] NAME  (arguments object as JSON on "
    "stdin)\n";

int misuse(std::string_view message) {
  std::fprintf(stderr, "vandrel-invoke: %.*s\n%.*s", static_cast<int>(message.size()), message.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
}

// Reads all of `fd` in blocks and joins them at the end, freeing each block once copied, so that the
// text is never held twice (a request can be hundreds of megabytes).
std::optional<std::string> read_all(int fd) {
  constexpr std::size_t kBlock = std::size_t{8} << 20;
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  std::vector<Block> blocks;
  std::size_t total = 0;
  while (true) {
    if (blocks.empty() || blocks.back().size == kBlock) {
      blocks.push_back({std::make_unique_for_overwrite<char[]>(kBlock), 0});
      platform::advise_huge_pages(blocks.back().data.get(), kBlock);
    }
    Block& b = blocks.back();
    const ssize_t n = ::read(fd, b.data.get() + b.size, kBlock - b.size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    b.size += static_cast<std::size_t>(n);
    total += static_cast<std::size_t>(n);
  }
  std::string text;
  text.reserve(total);
  platform::advise_huge_pages(text.data(), text.capacity());
  for (Block& b : blocks) {
    text.append(b.data.get(), b.size);
    b.data.reset();
  }
  return text;
}

bool write_all(std::FILE* out, std::string_view s) {
  return std::fwrite(s.data(), 1, s.size(), out) == s.size() && std::fputc('\n', out) != EOF &&
         std::fflush(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::PageCall call;
  call.window = "main";
  call.origin = std::string(config::kAppOrigin);
  std::optional<std::string> name;
  std::optional<std::string> load_db;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto option_value = [&](std::string_view option) -> std::optional<std::string> {
      if (arg == option) {
        if (i + 1 >= argc) return std::nullopt;
        return std::string(argv[++i]);
      }
      return std::string(arg.substr(option.size() + 1));
    };
    if (arg == "--window" || arg.starts_with("--window=")) {
      auto v = option_value("--window");
      if (!v) return misuse("--window needs a label");
      call.window = std::move(*v);
    } else if (arg == "--origin" || arg.starts_with("--origin=")) {
      auto v = option_value("--origin");
      if (!v) return misuse("--origin needs a URL");
      call.origin = std::move(*v);
    } else if (arg == "--load-db" || arg.starts_with("--load-db=")) {
      auto v = option_value("--load-db");
      if (!v) return misuse("--load-db needs a database address");
      load_db = std::move(*v);
    } else if (arg == "--help" || arg == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    } else if (arg.starts_with("-") && arg != "-") {
      return misuse("unknown option " + std::string(arg));
    } else if (name) {
      return misuse("more than one command name");
    } else {
      name = std::string(arg);
    }
  }
  if (!name || name->empty()) return misuse("no command name");
  call.cmd = std::move(*name);

  auto text = read_all(STDIN_FILENO);
  if (!text) return misuse(std::string("cannot read standard input: ") + std::strerror(errno));
  call.args_json = std::move(*text);

  // The same admission and bridges as the running program (no dialogs: there is no display).
  platform::Router router;
  config::configure_router(router, config::kAppOrigin, config::kIdentifier, nullptr);
  router.set_command_handler(&vandrel::invoke_handler);

  // A bridge may reply from another thread, after route() has returned. The call is handed over, so its
  // argument text is never copied.
  const auto route_and_wait = [&router](platform::PageCall c) {
    std::mutex mutex;
    std::condition_variable replied;
    std::optional<platform::Reply> reply;
    router.route(std::move(c), [&](platform::Reply r) {
      std::lock_guard lock(mutex);
      if (!reply) reply = std::move(r);
      replied.notify_all();
    });
    std::unique_lock lock(mutex);
    replied.wait(lock, [&] { return reply.has_value(); });
    return std::move(*reply);
  };

  if (load_db) {
    platform::PageCall load{"plugin:sql|load", "{\"db\":" + platform::json_string(*load_db) + "}", call.window,
                            call.origin, nullptr};
    const platform::Reply loaded = route_and_wait(std::move(load));
    if (!loaded.ok) return write_all(stdout, loaded.json) ? 1 : 2;
  }
  const platform::Reply reply = route_and_wait(std::move(call));
  if (!write_all(stdout, reply.json)) return 2;
  return reply.ok ? 0 : 1;
}
