// The page-to-native road through real WebKitGTK web views (run under Xvfb): each call knows its window
// and origin, gets exactly one reply (also when malformed, dropped, answered twice or answered from
// another thread), and the pages are served from the asset table by its rules.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/bridges/worker.h"
#include "platform/gtk/app.h"
#include "platform/json.h"
#include "tests/gtk/page_support.h"

namespace {

// Reads the whole file at `path` as raw bytes; a file that cannot be opened yields an empty
// string, since the stream iterators then produce nothing.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Windows "one" and "two" load the same probe page, which runs its checks against the handler
// below and sends them all in one "report" call. The run ends once both have reported and been
// closed, and each window's report is then compared member by member.
TEST(PageCalls, EveryCallGetsExactlyOneReplyInItsOwnWindow) {
  // VANDREL_PROBE_PAGE and VANDREL_MAIN_SCRIPT are paths given at build time; every asset is
  // Brotli-compressed because the asset table holds its entries that way.
  const auto index = test_support::compress(read_file(VANDREL_PROBE_PAGE));
  const auto script = test_support::compress("window.probeScriptLoaded = true;");
  const auto main_script = test_support::compress(read_file(VANDREL_MAIN_SCRIPT));
  const auto post = test_support::compress(test_support::kPostScript);
  const platform::PageAssetEntry entries[] = {
      {"/assets/main.js", main_script}, {"/index.html", index}, {"/post.js", post}, {"/sub/loaded.js", script}};

  // Two windows, both showing index.html, so every check below must pass once per window label.
  platform::AppContext context = test_support::page_context(entries, {"one", "two"});

  // Keyed by window label; a second report from the same window would overwrite the first rather
  // than count twice.
  std::map<std::string, std::string> reports;
  // Threads started by "worker" calls; they are joined after the run, since destroying a joinable
  // std::thread ends the program.
  std::vector<std::thread> workers;
  // Both windows' pages take the program's waiting budget together: the first to ask waits for the other
  // (so no long text of either is on its way), then the budget is taken but for 1 MiB.
  std::vector<platform::ReplyFn> crowding;
  std::vector<platform::ReplyFn> freeing;
  const auto budget = platform::bridges::WaitingBudget::program();
  // The whole program budget less 1 << 20 bytes (1,048,576), so after a successful take only 1 MiB
  // is left for data waiting in calls.
  constexpr std::size_t kCrowd = platform::bridges::WaitingBudget::kProgramBytes - (std::size_t{1} << 20);
  // Each command stands for one behaviour the page checks; names compare exactly, and anything
  // unknown gets the "not found" error that the report's "unknown" entry expects.
  auto calls = [&](const platform::PageCall& call, const platform::ReplyFn& reply) {
    using platform::json_string;
    if (call.cmd == "echo") {
      // The args go back as a JSON string of their raw text, not parsed, which is why the report
      // compares "args" against text such as {"x":[1,2,3],"s":"kuş"}.
      reply({true, "{\"args\":" + json_string(call.args_json) + ",\"window\":" + json_string(call.window) +
                       ",\"origin\":" + json_string(call.origin) + "}"});
    } else if (call.cmd == "echo_args") {
      reply({true, call.args_json});
    } else if (call.cmd == "fail") {
      // The failure value is a JSON string holding escaped quotes; the page must receive it
      // unchanged and as a string ("rejected_type").
      reply({false, json_string("Islem basarisiz: \"neden\"")});
    } else if (call.cmd == "worker") {
      // The reply is copied into the thread and called 50 ms later off the main loop's thread; the
      // page must still receive "from a worker".
      workers.emplace_back([reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reply({true, "\"from a worker\""});
      });
    } else if (call.cmd == "drop") {
      // No reply at all: the platform answers once the call is dropped.
    } else if (call.cmd == "twice") {
      // Only the first reply counts: the page sees value 1, and the second is discarded.
      reply({true, "1"});
      reply({true, "2"});
    } else if (call.cmd == "not_json") {
      reply({true, "{\"a\":"});  // cut short
    } else if (call.cmd == "not_utf8") {
      // 0xFF and 0xFE never occur in UTF-8, so the page expects "internal error: invalid reply".
      reply({true, "\"\xff\xfe\""});
    } else if (call.cmd == "throw") {
      throw std::runtime_error("boom");
    } else if (call.cmd == "vandrel_finish_splash") {
      reply({true, "null"});  // the main script's own boot
    } else if (call.cmd == "crowd_budget") {
      // The first page's reply is held until the second asks, so the single take happens with both
      // ready and both get the same result.
      crowding.push_back(reply);
      if (crowding.size() == 2) {
        const bool taken = budget->take(kCrowd);
        for (const auto& r : crowding) r({true, taken ? "true" : "false"});
      }
    } else if (call.cmd == "free_budget") {
      freeing.push_back(reply);  // given back once both pages have seen their refusal
      if (freeing.size() == 2) {
        budget->give_back(kCrowd);
        for (const auto& r : freeing) r({true, "null"});
      }
    } else if (call.cmd == "report") {
      // Once both windows have reported, both are closed after their replies, and with the last
      // window gone the run ends.
      reports[call.window] = call.args_json;
      reply({true, "null"});
      if (reports.size() == 2) {
        call.host->close_after_reply("one");
        call.host->close_after_reply("two");
      }
    } else {
      reply({false, json_string("command " + call.cmd + " not found")});
    }
  };

  // Answers the native message boxes of alert and confirm as a user would, by their text.
  static std::vector<std::string> boxes;
  // A captureless lambda is passed as a plain function pointer with null user data, so it reaches
  // `boxes` as a static. Every 50 ms it answers at most one visible message dialog.
  const guint answerer = g_timeout_add(50, [](gpointer) -> gboolean {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
      gchar* text = nullptr;
      g_object_get(item->data, "text", &text, nullptr);
      const std::string message = text != nullptr ? text : "";
      g_free(text);
      boxes.push_back(std::string(gtk_window_get_title(GTK_WINDOW(item->data))) + "|" + message);
      // The answer follows the text's prefix: "Evet denecek: …" gets YES, "Hayir denecek: …" NO,
      // and anything else, such as "Bilgi: kayit tamam", OK.
      const gint answer = message.starts_with("Evet") ? GTK_RESPONSE_YES
                          : message.starts_with("Hayir") ? GTK_RESPONSE_NO
                                                         : GTK_RESPONSE_OK;
      gtk_dialog_response(GTK_DIALOG(item->data), answer);
      // One dialog per tick; others wait for the next tick.
      break;
    }
    // Only the list nodes are freed; the windows themselves are not owned here.
    g_list_free(toplevels);
    return G_SOURCE_CONTINUE;
  }, nullptr);

  // Bounded: whatever happens, the loop ends.
  const auto error = test_support::run_bounded(std::move(context), calls);
  // The timer repeats until removed, so it is removed as soon as the run ends.
  g_source_remove(answerer);
  ASSERT_FALSE(error) << *error;
  for (std::thread& t : workers) t.join();

  ASSERT_EQ(reports.size(), 2u);
  using nlohmann::json;
  // The four malformed shapes the page posts directly all get this one error.
  const json malformed = {{"ok", false}, {"error", "invalid call: expected {cmd: string, args: JSON string}"}};
  for (const auto& [window, text] : reports) {
    SCOPED_TRACE(window + ": " + text);
    const json report = json::parse(text);
    EXPECT_EQ(report["classic_script"], true);
    EXPECT_EQ(report["fallback"], (json{{"status", 200}, {"type", "text/html"}, {"allow_origin", "vandrel://localhost"},
                                        {"body", "<!doctype html>"}}));
    for (const char* name : {"not_object", "no_cmd", "cmd_number", "args_object"}) {
      EXPECT_EQ(report[name], malformed) << name;
    }
    EXPECT_EQ(report["echo"], (json{{"ok", true},
                                    {"value", {{"args", R"({"x":[1,2,3],"s":"kuş"})"}, {"window", window},
                                               {"origin", "vandrel://localhost"}}}}));
    // A call with no args arrives as the text "{}".
    EXPECT_EQ(report["no_args"]["value"]["args"], "{}");
    EXPECT_EQ(report["fails"], (json{{"ok", false}, {"error", "Islem basarisiz: \"neden\""}}));
    EXPECT_EQ(report["unknown"], (json{{"ok", false}, {"error", "command nope not found"}}));
    EXPECT_EQ(report["worker"], (json{{"ok", true}, {"value", "from a worker"}}));
    EXPECT_EQ(report["dropped"], (json{{"ok", false}, {"error", "internal error: no reply"}}));
    EXPECT_EQ(report["twice"], (json{{"ok", true}, {"value", 1}}));
    EXPECT_EQ(report["throws"], (json{{"ok", false}, {"error", "internal error"}}));
    EXPECT_EQ(report["module"]["resolved"]["args"], R"({"a":[1,2],"s":"kuş"})");
    EXPECT_EQ(report["module"]["resolved"]["window"], window);
    EXPECT_EQ(report["module"]["no_args"]["args"], "{}");
    EXPECT_EQ(report["module"]["rejected"], "Islem basarisiz: \"neden\"");
    EXPECT_EQ(report["module"]["rejected_type"], "string");
    // A reply that is not JSON text, or not UTF-8, rejects the call with a fixed text.
    EXPECT_EQ(report["module"]["not_json"], "invalid reply");
    EXPECT_EQ(report["module"]["not_utf8"], "internal error: invalid reply");
    // Lengths of echoed texts: (3 << 20) + 3 = 3,145,731; (4 << 20) + 1 + 1,200,000 = 5,395,505;
    // (9 << 20) + 3 = 9,437,187.
    EXPECT_EQ(report["module"]["mid"], (json{{"same", true}, {"length", (3 << 20) + 3}}));
    EXPECT_EQ(report["module"]["big"], (json{{"same", true}, {"length", (4 << 20) + 1 + 1200000}}));
    EXPECT_EQ(report["module"]["huge"], (json{{"same", true}, {"length", (9 << 20) + 3}}));
    // While the budget is crowded a large call is refused with this text; after give_back the
    // page's retry succeeds ("freed").
    EXPECT_EQ(report["module"]["crowded"], "the calls waiting hold too much data");
    EXPECT_EQ(report["module"]["freed"], true);
    EXPECT_EQ(report["module"]["guessed_key"], "refused");
    EXPECT_EQ(report["alert_returned"], true);
    EXPECT_EQ(report["confirm_yes"], true);
    EXPECT_EQ(report["confirm_no"], false);
  }
  // The two windows' dialogs arrive in no fixed order, so the texts are sorted; each of the three
  // appears once per window.
  std::sort(boxes.begin(), boxes.end());
  EXPECT_EQ(boxes, (std::vector<std::string>{"VANDREL|Bilgi: kayit tamam", "VANDREL|Bilgi: kayit tamam",
                                             "VANDREL|Evet denecek: kus silinsin mi?", "VANDREL|Evet denecek: kus silinsin mi?",
                                             "VANDREL|Hayir denecek: kus silinsin mi?",
                                             "VANDREL|Hayir denecek: kus silinsin mi?"}));
}

}  // namespace
