// The permission set and the bridges through real web views (run under Xvfb): the same test page in the
// windows "main" and "splashscreen" calls the SQL, path, file and dialog bridges and a shell command;
// the main window's calls do real work, the splash window's are refused, the shell command passes for both.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "config/capability.h"
#include "platform/dialogs.h"
#include "platform/gtk/app.h"
#include "platform/json.h"
#include "tests/gtk/page_support.h"
#include "platform/router.h"
#include "tests/platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Answers the save dialog as a user who picks a file outside the five folders.
class PickingDialogs final : public platform::Dialogs {
 public:
  explicit PickingDialogs(std::string pick) : pick_(std::move(pick)) {}
  bool save(std::string_view, platform::FileDialogOptions options, platform::SaveAnswer answer) override {
    seen_name = options.name;
    answer(pick_);
    return true;
  }
  bool open(std::string_view, platform::FileDialogOptions, platform::OpenAnswer answer) override {
    answer({});
    return true;
  }
  bool message(std::string_view, platform::MessageOptions, platform::MessageAnswer answer) override {
    answer(true);
    return true;
  }
  std::string seen_name;

 private:
  std::string pick_;
};

// What each frame of the probe page runs (bridges_probe.html, `inner`): it finds the Desktop and writes a
// file named after the frame there, and posts the answers and its origin to the page.
constexpr std::string_view kFrameScript = R"((async () => {
  const name = document.currentScript.dataset.name;
  const out = { origin: self.origin };
  const calls = {
    dir: { cmd: "plugin:path|resolve_directory", args: JSON.stringify({ directory: 18 }) },
    write: { cmd: "plugin:fs|write_text_file", args: JSON.stringify({ path: "frame-" + name + ".txt", data: "x", options: { baseDir: 18 } }) },
    // Past 4 Mi characters: the text is sent as a request body.
    long_write: { cmd: "plugin:fs|write_text_file",
                  args: JSON.stringify({ path: "frame-" + name + "-long.txt", data: "x".repeat(5 << 20), options: { baseDir: 18 } }) },
  };
  // The page's relay is out of reach of a frame of another origin.
  try {
    parent.dispatchEvent(new CustomEvent("vandrel:call", { cancelable: true, detail: { id: 1, ...calls.dir } }));
    out.through_parent = "dispatched";
  } catch (e) {
    out.through_parent = e.name;
  }
  for (const key in calls) {
    try { out[key] = JSON.parse(await post(calls[key])); } catch (e) { out[key] = { thrown: String(e) }; }
  }
  parent.postMessage(out, "*");
})();)";
constexpr std::string_view kFramePage = R"(<script src='vandrel://localhost/post.js'></script><script src='vandrel://localhost/frame.js' data-name='own_page'></script>)";

json refused(const std::string& name) { return {{"ok", false}, {"error", "Command " + name + " not allowed by ACL"}}; }

TEST(Bridges, MainWindowWorksSplashWindowIsRefused) {
  test_support::TempHome home;
  const fs::path desktop = home.home() / "Desktop";
  const fs::path config = home.home() / ".config/tr.vandrel.desktop";
  fs::create_directories(desktop);
  fs::create_directories(config / "data");
  const fs::path picked = home.outside() / "secilen.png";
  // A file of the Desktop with a second name outside the five folders.
  const fs::path victim = home.outside() / "victim.txt";
  { std::ofstream(victim) << "secret"; }
  fs::create_hard_link(victim, desktop / "linked.txt");
  fs::create_directory_symlink(home.outside(), config / "out");

  const auto page = test_support::compress(test_support::read_file(VANDREL_BRIDGES_PAGE));
  const auto frame_page = test_support::compress(kFramePage);
  const auto frame_script = test_support::compress(kFrameScript);
  const auto post = test_support::compress(test_support::kPostScript);
  const platform::PageAssetEntry entries[] = {
      {"/frame.html", frame_page}, {"/frame.js", frame_script}, {"/index.html", page}, {"/post.js", post}};
  platform::AppContext context = test_support::page_context(entries, {"main", "splashscreen"});

  auto dialogs = std::make_shared<PickingDialogs>(picked.string());
  platform::Router router;
  config::configure_router(router, context.config.origin, context.config.identifier, dialogs);
  std::map<std::string, std::string> reports;
  router.set_command_handler([&reports](const platform::PageCall& call, const platform::ReplyFn& reply) {
    if (call.cmd == "probe_shell_command") {
      reply({true, platform::json_string(call.window)});
      return true;
    }
    if (call.cmd != "report") return false;
    reports[call.window] = call.args_json;
    reply({true, "null"});
    if (reports.size() == 2) {
      call.host->close_after_reply("main");
      call.host->close_after_reply("splashscreen");
    }
    return true;
  });

  const auto error = test_support::run_bounded(std::move(context), [&router](const platform::PageCall& c,
                                                                             const platform::ReplyFn& r) { router.route(c, r); });
  ASSERT_FALSE(error) << *error;
  ASSERT_EQ(reports.size(), 2u);

  // The main window: real work.
  const json main = json::parse(reports.at("main"));
  SCOPED_TRACE(main.dump(1));
  const json ok_null = {{"ok", true}, {"value", nullptr}};
  EXPECT_EQ(main["load"], (json{{"ok", true}, {"value", "sqlite:data/vandrel.db"}}));
  EXPECT_EQ(main["insert"], (json{{"ok", true}, {"value", {1, 1}}}));
  // Escapes, a NUL and a character outside the BMP arrive as sent (SQL's length() stops at the NUL).
  const std::string ring_no = std::string("TR-1'); DROP TABLE birds;--\n\"ş\"\\") + '\0' + "🐦";
  EXPECT_EQ(main["select"], (json{{"ok", true}, {"value", {{{"ring_no", ring_no}, {"n", 32}}}}}));
  // Settings beyond the database are refused, and a value too large for a reply is refused unbuilt.
  EXPECT_EQ(main["heap_limit"], (json{{"ok", false}, {"error", "error returned from database: (code: 23) not authorized"}}));
  EXPECT_EQ(main["huge_value"], (json{{"ok", false}, {"error", "the result is too large"}}));
  EXPECT_EQ(main["user_version"], (json{{"ok", true}, {"value", {{{"user_version", 0}}}}}));
  EXPECT_EQ(main["other_address"], (json{{{"ok", true}, {"value", "sqlite:./data/vandrel.db"}},
                                         {{"ok", true}, {"value", {0, 1}}},
                                         {{"ok", true}, {"value", {0, 1}}},
                                         {{"ok", true}, {"value", {{{"n", 1}}}}},
                                         {{"ok", true}, {"value", {0, 1}}}}));
  EXPECT_EQ(main["linked_outside"], (json{{"ok", false}, {"error", "forbidden path: sqlite:out/x.db"}}));
  EXPECT_FALSE(fs::exists(home.outside() / "x.db"));
  EXPECT_EQ(main["desktop"], (json{{"ok", true}, {"value", desktop.string()}}));
  EXPECT_EQ(main["join"], (json{{"ok", true}, {"value", (desktop / "soy.png").string()}}));
  EXPECT_EQ(main["write_bytes"], ok_null);
  EXPECT_EQ(main["write_text"], ok_null);
  const auto forbidden = [](const std::string& path) { return json{{"ok", false}, {"error", "forbidden path: " + path}}; };
  // A folder outside answers the same whether it exists or not.
  EXPECT_EQ(main["write_escape"], forbidden(desktop.string() + "/../../outside/x.txt"));
  EXPECT_EQ(main["write_escape_missing"], forbidden(desktop.string() + "/../../outside/none/x.txt"));
  EXPECT_EQ(main["write_linked"], forbidden((desktop / "linked.txt").string()));
  EXPECT_EQ(test_support::read_file(victim), "secret");
  EXPECT_EQ(main["write_hidden"]["ok"], false);
  EXPECT_EQ(main["save"], (json{{"ok", true}, {"value", picked.string()}}));
  EXPECT_EQ(main["write_picked"], ok_null);
  EXPECT_EQ(main["window_show"], refused("plugin:window|show"));
  EXPECT_EQ(main["read_file"], refused("plugin:fs|read_file"));
  EXPECT_EQ(main["shell"], (json{{"ok", true}, {"value", "main"}}));
  const std::vector<std::string> malformed_ops = {"write_file", "write_text_file", "write_file", "join", "select"};
  ASSERT_EQ(main["malformed"].size(), malformed_ops.size());
  for (std::size_t i = 0; i < malformed_ops.size(); ++i) {
    EXPECT_EQ(main["malformed"][i]["ok"], false) << i;
    const std::string error = main["malformed"][i].value("error", "");
    EXPECT_TRUE(error.starts_with("invalid args ")) << i;
    EXPECT_NE(error.find(" for command `" + malformed_ops[i] + "`: "), std::string::npos) << i;
  }
  EXPECT_FALSE(fs::exists(desktop / "bad.bin"));
  EXPECT_EQ(main["duplicate"], (json{ok_null, {{"ok", true}, {"value", "last"}},
                                     {{"ok", true}, {"value", {{{"n", 2}}}}}}));
  EXPECT_EQ(test_support::read_file(desktop / "dup.txt"), "d");
  EXPECT_FALSE(fs::exists(home.outside() / "dup.txt"));
  EXPECT_EQ(main["bad_byte"], (json{{"ok", false},
                                    {"error", "error returned from database: (code: 1) JSON path error near '\uFFFD'"}}));
  // The platform's message handler is not in the page's script world.
  EXPECT_EQ(main["page_world_handler"], "undefined");
  // A NUL in a name or in the arguments is part of the text: no such operation, no such JSON.
  EXPECT_EQ(main["nul_name"], refused(std::string("plugin:path|join") + '\0' + "x"));
  EXPECT_EQ(main["nul_args"], (json{{"ok", false}, {"error", "invalid args for command `join`: Within strings, some "
                                                             "characters must be escaped, we found unescaped characters"}}));
  EXPECT_EQ(dialogs->seen_name, "soy.png");
  EXPECT_EQ(test_support::read_file(desktop / "soy.png"), "\x89PNG");
  EXPECT_EQ(test_support::read_file(desktop / "yedek.json"), "{\"ş\":1}");
  EXPECT_EQ(test_support::read_file(picked), "\x01\x02\x03");
  EXPECT_FALSE(fs::exists(home.outside() / "x.txt"));
  EXPECT_FALSE(fs::exists(home.home() / ".bashrc"));

  // The splash window: every bridge operation refused by name, the shell command passes.
  const json splash = json::parse(reports.at("splashscreen"));
  SCOPED_TRACE(splash.dump(1));
  const std::map<std::string, std::string> names{
      {"load", "plugin:sql|load"},           {"create", "plugin:sql|execute"},
      {"insert", "plugin:sql|execute"},      {"select", "plugin:sql|select"},
      {"desktop", "plugin:path|resolve_directory"}, {"join", "plugin:path|join"},
      {"write_bytes", "plugin:fs|write_file"}, {"write_text", "plugin:fs|write_text_file"},
      {"save", "plugin:dialog|save"},        {"window_show", "plugin:window|show"},
  };
  for (const auto& [key, name] : names) EXPECT_EQ(splash[key], refused(name)) << key;
  EXPECT_EQ(splash["shell"], (json{{"ok", true}, {"value", "splashscreen"}}));

  // Frames call with the origin of their own document: the application's own frames as their window (the
  // main window's work, the splash window's are refused by name), every other frame as an outside page.
  for (const auto& [label, report] : {std::pair{"main", &main}, std::pair{"splashscreen", &splash}}) {
    const json& frames = (*report)["frames"];
    SCOPED_TRACE(label);
    const bool works = std::string_view(label) == "main";
    for (const char* own : {"own_srcdoc", "own_blob", "own_page"}) {
      EXPECT_EQ(frames[own]["origin"], "vandrel://localhost") << own;
      const json dir = works ? json{{"ok", true}, {"value", desktop.string()}} : refused("plugin:path|resolve_directory");
      EXPECT_EQ(frames[own]["dir"], dir) << own;
      EXPECT_EQ(frames[own]["write"], works ? ok_null : refused("plugin:fs|write_text_file")) << own;
      EXPECT_EQ(frames[own]["long_write"], works ? ok_null : refused("plugin:fs|write_text_file")) << own;
    }
    for (const char* foreign : {"sandboxed_srcdoc", "sandboxed_blob"}) {
      EXPECT_EQ(frames[foreign]["origin"], "null") << foreign;
      EXPECT_EQ(frames[foreign]["dir"], refused("plugin:path|resolve_directory")) << foreign;
      EXPECT_EQ(frames[foreign]["write"], refused("plugin:fs|write_text_file")) << foreign;
      EXPECT_EQ(frames[foreign]["long_write"], refused("plugin:fs|write_text_file")) << foreign;
      EXPECT_EQ(frames[foreign]["through_parent"], "SecurityError") << foreign;
    }
    // A data: address is not loaded into a window at all.
    EXPECT_EQ(frames["data"], "no answer");
  }
  for (const char* own : {"own_srcdoc", "own_blob", "own_page"}) {
    EXPECT_TRUE(fs::exists(desktop / ("frame-" + std::string(own) + ".txt"))) << own;
    EXPECT_EQ(fs::file_size(desktop / ("frame-" + std::string(own) + "-long.txt")), 5u << 20) << own;
  }
  for (const char* foreign : {"sandboxed_srcdoc", "sandboxed_blob", "data"}) {
    EXPECT_FALSE(fs::exists(desktop / ("frame-" + std::string(foreign) + ".txt"))) << foreign;
    EXPECT_FALSE(fs::exists(desktop / ("frame-" + std::string(foreign) + "-long.txt"))) << foreign;
  }

  // The database is a real file: the other reader sees the one row of the main window.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((config / "data/vandrel.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), max(w) FROM birds", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "bridges");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
