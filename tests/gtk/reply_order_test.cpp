// What a page receives is what the native side wrote, member order included: a page in a real web view
// (run under Xvfb) calls vandrel_system_info, parse_access_table on a real Access file and an SQL select
// through the pages' own call module, on the program's real road (permission set, bridges, dispatcher),
// and reports Object.keys of each reply.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/capability.h"
#include "platform/gtk/dialogs.h"
#include "platform/gtk/app.h"
#include "platform/router.h"
#include "src/lib/dispatcher.h"
#include "tests/gtk/page_support.h"
#include "tests/platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Lines of the independent reader's rows: one JSON object a line.
std::size_t count_lines(const fs::path& path) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += !line.empty();
  return n;
}

TEST(ReplyOrder, PageSeesMembersInTheOrderWritten) {
  const fs::path access = fs::path(VANDREL_TESTDATA) / "access";
  const fs::path file = access / "files/tika__testAccess_V1997.mdb";
  if (!fs::exists(file)) GTEST_SKIP() << "no shared test data at " << access;

  test_support::TempHome home;
  fs::create_directories(home.home() / ".config/tr.vandrel.desktop/data");
  const auto page = test_support::compress(test_support::read_file(VANDREL_ORDER_PAGE));
  const auto main_script = test_support::compress(test_support::read_file(VANDREL_MAIN_SCRIPT));
  const auto table = test_support::compress(test_support::read_file(file));
  const platform::PageAssetEntry entries[] = {
      {"/assets/main.js", main_script}, {"/index.html", page}, {"/table.mdb", table}};
  platform::AppContext context = test_support::page_context(entries);

  // The program's own road: the permission set and the bridges first, then the shell's commands.
  platform::Router router;
  config::configure_router(router, context.config.origin, context.config.identifier,
                           platform::gtk::make_dialogs());
  std::string report;
  router.set_command_handler([&report](const platform::PageCall& call, const platform::ReplyFn& reply) {
    if (call.cmd == "report") {
      report = call.args_json;
      reply({true, "null"});
      call.host->close_after_reply("main");
      return true;
    }
    if (call.cmd == "vandrel_finish_splash") {
      reply({true, "null"});  // the call module's own boot; there is no splash here
      return true;
    }
    return vandrel::invoke_handler(call, reply);
  });
  const auto error = test_support::run_bounded(std::move(context), [&router](const platform::PageCall& c,
                                                                             const platform::ReplyFn& r) { router.route(c, r); });
  ASSERT_FALSE(error) << *error;
  ASSERT_FALSE(report.empty());
  const json r = json::parse(report);
  SCOPED_TRACE(r.dump(1));

  EXPECT_EQ(r["system_info"],
            (json{"os_caption", "os_version", "os_architecture", "cpu_name", "cpu_cores", "cpu_logical",
                  "ram_total_bytes", "ram_free_bytes", "gpu_name", "gpu_memory_bytes", "disk_name",
                  "disk_total_bytes", "disk_free_bytes", "db_size_bytes", "app_version"}));

  // The record in its declared order; every row in ascending byte order of its names (here also the
  // columns' order), all rows of the independent reader's output.
  const json& t = r["access_table"];
  EXPECT_EQ(t["keys"], (json{"name", "columns", "rows", "skipped_rows"}));
  const json names = {"A", "B", "C", "D", "E", "F", "G", "H", "I"};
  EXPECT_EQ(t["columns"], names);
  EXPECT_EQ(t["skipped_rows"], 0);
  ASSERT_TRUE(t["rows"].is_array());
  EXPECT_EQ(t["rows"].size(), count_lines(access / "oracle/tika__testAccess_V1997.mdb/Table1.json"));
  for (const json& keys : t["rows"]) EXPECT_EQ(keys, names);
  EXPECT_EQ(t["first"]["A"], "a");
  EXPECT_EQ(t["first"]["B"], "b");

  // SQL rows in the order of the statement's columns.
  const json row = {"z", "a", "m", "b"};
  EXPECT_EQ(r["sql"], (json{row, row}));
}

}  // namespace
