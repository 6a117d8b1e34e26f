// A program as the shell builds it (router, bridges, a window showing a page), whose page starts a
// statement that never ends and then says so on standard output. With "close", the window is then closed
// as by its user; otherwise the program waits to be ended from outside. Used by program_end_test.cpp.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config/capability.h"
#include "platform/gtk/app.h"
#include "platform/router.h"
#include "tests/gtk/page_support.h"

namespace {

constexpr std::string_view kPage = R"(<!doctype html><html><head><meta charset="UTF-8"><title>end</title></head><body><script src="/post.js"></script><script>
  const call = (cmd, args = {}) => post({ cmd, args: JSON.stringify(args) });
  (async () => {
    const db = "sqlite::memory:";
    await call("plugin:sql|load", { db });
    call("plugin:sql|select", { db, values: [],
      query: "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c" });
    await call("started");
  })();
</script></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  const bool close = argc > 1 && std::string_view(argv[1]) == "close";
  const auto page = test_support::compress(kPage);
  const auto post = test_support::compress(test_support::kPostScript);
  const platform::PageAssetEntry entries[] = {{"/index.html", page}, {"/post.js", post}};
  platform::AppContext context = test_support::page_context(entries);

  platform::Router router;
  config::configure_router(router, context.config.origin, context.config.identifier, nullptr);
  router.set_command_handler([close](const platform::PageCall& call, const platform::ReplyFn& reply) {
    if (call.cmd != "started") return false;
    reply({true, "null"});
    std::puts("started");
    std::fflush(stdout);
    if (close) call.host->close_after_reply("main");
    return true;
  });
  const auto error = platform::gtk::run(std::move(context), [&router](const platform::PageCall& c,
                                                                      const platform::ReplyFn& r) { router.route(c, r); });
  if (error) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  return 0;  // the router, and with it the SQL bridge, ends here
}
