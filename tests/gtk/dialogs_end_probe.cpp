// A program as the shell builds it (router, bridges, the GTK dialogs, a window showing a page), whose page
// asks for 3,000 dialogs at once and, once a later call of another bridge has been answered, says so on
// standard output with the X id of its window. When it ends it prints how its dialog calls were answered,
// one line each: "answer COUNT REPLY". Used by program_end_test.cpp, which closes the window as a window
// manager would.
#include <gtk/gtk.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "config/capability.h"
#include "platform/gtk/app.h"
#include "platform/gtk/dialogs.h"
#include "platform/router.h"
#include "tests/gtk/page_support.h"
// Last: Xlib defines names (None, Status) that other headers use.
#include <gdk/gdkx.h>

namespace {

constexpr std::string_view kPage = R"(<!doctype html><html><head><meta charset="UTF-8"><title>dialogs</title></head><body><script src="/post.js"></script><script>
  const call = (cmd, args = {}) => post({ cmd, args: JSON.stringify(args) });
  (async () => {
    for (let i = 0; i < 3000; ++i) call("plugin:dialog|message", { message: "ileti " + i });
    await call("plugin:path|resolve_directory", { directory: 18 });
    await call("started");
  })();
</script></body></html>)";

}  // namespace

int main() {
  const auto page = test_support::compress(kPage);
  const auto post = test_support::compress(test_support::kPostScript);
  const platform::PageAssetEntry entries[] = {{"/index.html", page}, {"/post.js", post}};
  platform::AppContext context = test_support::page_context(entries);

  platform::Router router;
  config::configure_router(router, context.config.origin, context.config.identifier, platform::gtk::make_dialogs());
  router.set_command_handler([](const platform::PageCall& call, const platform::ReplyFn& reply) {
    if (call.cmd != "started") return false;
    reply({true, "null"});
    GtkWindow* window = platform::gtk::window_labelled(call.window);
    std::printf("started %lu\n", gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))));
    std::fflush(stdout);
    return true;
  });
  std::map<std::string, int> answers;
  const auto error = platform::gtk::run(std::move(context), [&](platform::PageCall c, const platform::ReplyFn& r) {
    if (c.cmd != "plugin:dialog|message") return router.route(std::move(c), r);
    router.route(std::move(c), [&answers, r](platform::Reply answer) {
      ++answers[(answer.ok ? "ok " : "error ") + answer.json];
      r(std::move(answer));
    });
  });
  if (error) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  for (const auto& [reply, count] : answers) std::printf("answer %d %s\n", count, reply.c_str());
  return 0;
}
