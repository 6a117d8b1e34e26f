// The GTK dialogs of the dialog bridge on a real display (run under Xvfb): each dialog starts where it is
// told, modal over the calling window, and answers what the user answered; dialogs show one at a time, a
// bounded number wait, and closing their window answers them as cancelled. The "user" answers from a timer.
// Then the same through a real web view: a page asks for 3,000 dialogs at once.
#include "platform/gtk/dialogs.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/capability.h"
#include "platform/router.h"
#include "tests/gtk/page_support.h"
#include "tests/platform/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Seen {
  GtkWidget* parent = nullptr;
  gint response = GTK_RESPONSE_ACCEPT;
  int to_answer = 1;  // dialogs to answer, one after the other
  std::string title, folder, name, buttons;
  std::vector<std::string> titles;  // of every dialog answered, in turn
  bool over_parent = false;
  bool modal = false;
  int filters = 0;
  bool answered = false;
  int polls = 0;
  std::size_t most_shown = 0;  // the most dialogs seen on the screen at once
};

std::vector<GtkWidget*> shown_dialogs() {
  std::vector<GtkWidget*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    if (GTK_IS_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) out.push_back(GTK_WIDGET(it->data));
  }
  g_list_free(all);
  return out;
}

// Finds the open dialog, notes what it shows, and answers it with `seen->response`.
gboolean answer(gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  const auto shown = shown_dialogs();
  seen->most_shown = std::max(seen->most_shown, shown.size());
  if (shown.empty()) return G_SOURCE_CONTINUE;
  GtkWidget* dialog = shown.back();
  // A file chooser learns its folder asynchronously; wait for it (a while at most).
  if (GTK_IS_FILE_CHOOSER(dialog) && ++seen->polls < 100) {
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    const bool known = folder != nullptr;
    g_free(folder);
    if (!known) return G_SOURCE_CONTINUE;
  }
  seen->polls = 0;
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  seen->title = title != nullptr ? title : "";
  seen->titles.push_back(seen->title);
  seen->over_parent = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == GTK_WINDOW(seen->parent);
  seen->modal = gtk_window_get_modal(GTK_WINDOW(dialog));
  if (GTK_IS_FILE_CHOOSER(dialog)) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    seen->folder = folder != nullptr ? folder : "";
    g_free(folder);
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gchar* name = gtk_file_chooser_get_current_name(chooser);
      seen->name = name != nullptr ? name : "";
      g_free(name);
    }
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    seen->filters = static_cast<int>(g_slist_length(filters));
    g_slist_free(filters);
  } else {
    for (const gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
      if (button != nullptr && GTK_IS_BUTTON(button)) seen->buttons += std::string(gtk_button_get_label(GTK_BUTTON(button))) + ";";
    }
  }
  seen->answered = true;
  gtk_dialog_response(GTK_DIALOG(dialog), seen->response);
  return --seen->to_answer > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_set_data_full(G_OBJECT(parent), platform::gtk::kWindowLabelKey, g_strdup("main"), g_free);
    gtk_widget_show(parent);
    seen.parent = parent;
  }
  void TearDown() override {
    while (g_source_remove_by_user_data(&seen)) {
    }
    dialogs.reset();
    if (parent != nullptr) gtk_widget_destroy(parent);
  }
  void answer_with(gint response, int count = 1) {
    seen.response = response;
    seen.to_answer = count;
    g_timeout_add(50, answer, &seen);
  }
  // Runs the event loop until `count` answers have come (20 s at most).
  void wait_for_answers(std::size_t count) {
    const gint64 give_up = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (answers.size() < count && g_get_monotonic_time() < give_up) {
      if (!gtk_main_iteration_do(FALSE)) g_usleep(1000);
    }
    ASSERT_EQ(answers.size(), count) << "no answer";
  }

  // Each asks for its dialog over `window` and notes its answer in `answers` as the bridge would write it.
  bool ask_save(const platform::FileDialogOptions& options, std::string_view window = "main") {
    return dialogs->save(window, options, [this](std::optional<std::string> path) { answers.push_back(path.value_or("null")); });
  }
  bool ask_open(const platform::FileDialogOptions& options, std::string_view window = "main") {
    return dialogs->open(window, options, [this](std::vector<std::string> paths) {
      answers.push_back(paths.empty() ? "null" : std::to_string(paths.size()) + " paths");
    });
  }
  bool ask_message(const platform::MessageOptions& options, std::string_view window = "main") {
    return dialogs->message(window, options, [this](bool ok) { answers.push_back(ok ? "true" : "false"); });
  }
  // The last answer, once it has come.
  std::string answered() {
    wait_for_answers(answers.size() + 1);
    return answers.empty() ? "" : answers.back();
  }

  test_support::TempHome home;
  GtkWidget* parent = nullptr;
  Seen seen;
  std::vector<std::string> answers;  // before `dialogs`, which may still answer as it ends
  std::shared_ptr<platform::Dialogs> dialogs = platform::gtk::make_dialogs();
};

TEST_F(GtkDialogsTest, SaveStartsInTheFolderWithTheNameAndReturnsThePick) {
  const fs::path folder = home.home() / "Masaüstü";
  fs::create_directories(folder);
  platform::FileDialogOptions options;
  options.title = "Soy kaydet";
  options.folder = folder.string();
  options.name = "soy.png";
  options.filters = {{"PNG", {"png"}}, {"JPEG", {"jpg", "jpeg"}}};
  answer_with(GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(ask_save(options));
  EXPECT_EQ(answered(), (folder / "soy.png").string());
  ASSERT_TRUE(seen.answered);
  EXPECT_EQ(seen.title, "Soy kaydet");
  EXPECT_EQ(seen.folder, folder.string());
  EXPECT_EQ(seen.name, "soy.png");
  EXPECT_EQ(seen.filters, 2);
  EXPECT_TRUE(seen.over_parent);
  EXPECT_TRUE(seen.modal);

  answer_with(GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(ask_save(options));
  EXPECT_EQ(answered(), "null");
}

TEST_F(GtkDialogsTest, OpenCancelledGivesNothing) {
  platform::FileDialogOptions options;
  options.folder = home.home().string();
  options.multiple = true;
  answer_with(GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(ask_open(options));
  EXPECT_EQ(answered(), "null");
  EXPECT_EQ(seen.folder, home.home().string());
}

TEST_F(GtkDialogsTest, MessageAnswersTrueOnlyForOk) {
  platform::MessageOptions options;
  options.title = "VANDREL";
  options.message = "Kuş silinsin mi?";
  options.ok_label = "Evet";
  options.cancel_label = "Hayır";
  answer_with(GTK_RESPONSE_OK);
  ASSERT_TRUE(ask_message(options));
  EXPECT_EQ(answered(), "true");
  EXPECT_EQ(seen.buttons, "Hayır;Evet;");
  EXPECT_TRUE(seen.over_parent);
  EXPECT_TRUE(seen.modal);
  answer_with(GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(ask_message(options));
  EXPECT_EQ(answered(), "false");
  answer_with(GTK_RESPONSE_DELETE_EVENT);  // closed with the window's close button
  ASSERT_TRUE(ask_message(options));
  EXPECT_EQ(answered(), "false");
  // A window label that names no window: the dialog still shows, without a parent.
  answer_with(GTK_RESPONSE_OK);
  ASSERT_TRUE(ask_message(options, "nope"));
  EXPECT_EQ(answered(), "true");
  EXPECT_FALSE(seen.over_parent);
}

// Dialogs asked for at once show one at a time in the order asked, a bounded number wait, and the one
// past the bound is refused at once without its answer ever being called.
TEST_F(GtkDialogsTest, OneAtATimeInOrderAndBounded) {
  platform::MessageOptions options;
  options.message = "Kuş silinsin mi?";
  const std::size_t asked = 1 + platform::kMaxWaitingDialogs;
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < asked; ++i) {
    options.title = std::to_string(i);
    titles.push_back(options.title);
    ASSERT_TRUE(ask_message(options)) << i;
  }
  EXPECT_FALSE(ask_message(options));
  EXPECT_TRUE(answers.empty());  // nothing answers before its user does
  answer_with(GTK_RESPONSE_OK, static_cast<int>(asked));
  wait_for_answers(asked);
  EXPECT_EQ(answers, std::vector<std::string>(asked, "true"));
  EXPECT_EQ(seen.titles, titles);
  EXPECT_EQ(seen.most_shown, 1u);
  // Once the queue has room again, dialogs are taken again.
  answer_with(GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(ask_message(options));
  EXPECT_EQ(answered(), "false");
}

// Closing a window answers its dialogs, the one shown and those waiting, as cancelled, at once; a dialog
// waiting for another window then shows.
TEST_F(GtkDialogsTest, ClosingTheWindowCancelsItsDialogs) {
  platform::FileDialogOptions files;
  files.folder = home.home().string();
  platform::MessageOptions options;
  options.message = "Yedek geri yüklensin mi?";
  ASSERT_TRUE(ask_save(files));
  ASSERT_TRUE(ask_open(files));
  ASSERT_TRUE(ask_message(options));
  options.title = "other";
  ASSERT_TRUE(ask_message(options, "nope"));
  // The first is up and modal: wait until it is on the screen.
  for (int i = 0; i < 2000 && shown_dialogs().empty(); ++i) {
    if (!gtk_main_iteration_do(FALSE)) g_usleep(1000);
  }
  ASSERT_EQ(shown_dialogs().size(), 1u);
  gtk_widget_destroy(parent);
  parent = nullptr;
  seen.parent = nullptr;
  EXPECT_EQ(answers, (std::vector<std::string>{"null", "null", "false"}));
  answer_with(GTK_RESPONSE_OK);
  EXPECT_EQ(answered(), "true");
  EXPECT_EQ(seen.title, "other");
}

// The dialogs ending (the program's end) answer every dialog still shown or waiting as cancelled.
TEST_F(GtkDialogsTest, EndingCancelsEveryDialog) {
  platform::MessageOptions options;
  options.message = "?";
  ASSERT_TRUE(ask_message(options));
  ASSERT_TRUE(ask_message(options, "nope"));
  dialogs.reset();
  EXPECT_EQ(answers, (std::vector<std::string>{"false", "false"}));
  EXPECT_TRUE(shown_dialogs().empty());
}

}  // namespace

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Asks the window to close as its close button does: a delete event through the display's event queue.
void close_as_its_user(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(surface));
  event->any.send_event = TRUE;
  gdk_display_put_event(gdk_window_get_display(surface), event);
  gdk_event_free(event);
}

// A page asks for 3,000 dialogs at once through the program's own road (permission set, dialog bridge,
// GTK dialogs): nothing nests or crashes, the dialogs past the bound are refused at once, a later call of
// another bridge is answered while they wait, the dialogs come one at a time, and closing the window with
// one up and others waiting ends the run promptly, each dialog call answered as cancelled.
TEST(PageDialogs, ThreeThousandAtOnceThenTheWindowCloses) {
  test_support::TempHome home;
  fs::create_directories(home.home() / "Desktop");
  const auto page = test_support::compress(test_support::read_file(VANDREL_DIALOGS_PAGE));
  const auto main_script = test_support::compress(test_support::read_file(VANDREL_MAIN_SCRIPT));
  const platform::PageAssetEntry entries[] = {{"/assets/main.js", main_script}, {"/index.html", page}};
  platform::AppContext context = test_support::page_context(entries);

  platform::Router router;
  config::configure_router(router, context.config.origin, context.config.identifier, platform::gtk::make_dialogs());
  std::vector<json> reports;
  std::vector<std::string> shown_titles;
  std::optional<Clock::time_point> closed_at;
  router.set_command_handler([&](const platform::PageCall& call, const platform::ReplyFn& reply) {
    if (call.cmd == "vandrel_finish_splash") {
      reply({true, "null"});
      return true;
    }
    if (call.cmd != "report") return false;
    reports.push_back(json::parse(call.args_json));
    // What the user sees: one dialog, modal over the calling window.
    GtkWidget* main = GTK_WIDGET(platform::gtk::window_labelled("main"));
    for (GtkWidget* dialog : shown_dialogs()) {
      const bool over_main = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == GTK_WINDOW(main);
      shown_titles.push_back(std::string(gtk_window_get_title(GTK_WINDOW(dialog))) +
                             (over_main && gtk_window_get_modal(GTK_WINDOW(dialog)) ? " (modal over main)" : ""));
    }
    reply({true, "null"});
    if (reports.size() == 1 && !shown_titles.empty()) {
      gtk_dialog_response(GTK_DIALOG(shown_dialogs().front()), GTK_RESPONSE_OK);  // the user answers the first
    } else if (reports.size() == 2) {
      closed_at = Clock::now();
      close_as_its_user(main);
    }
    return true;
  });
  // What each dialog call was answered, by the bridge's reply text.
  std::map<std::string, int> dialog_replies;
  const auto error = test_support::run_bounded(std::move(context), [&](platform::PageCall c, const platform::ReplyFn& r) {
    if (c.cmd != "plugin:dialog|message") return router.route(std::move(c), r);
    router.route(std::move(c), [&dialog_replies, r](platform::Reply answer) {
      ++dialog_replies[(answer.ok ? "ok " : "error ") + answer.json];
      r(std::move(answer));
    });
  });
  ASSERT_FALSE(error) << *error;
  ASSERT_TRUE(closed_at);
  const auto to_end = Clock::now() - *closed_at;
  EXPECT_LT(to_end, std::chrono::seconds(2)) << std::chrono::duration_cast<std::chrono::milliseconds>(to_end).count();

  ASSERT_EQ(reports.size(), 2u);
  const std::size_t waiting = platform::kMaxWaitingDialogs;
  const int refused = static_cast<int>(3000 - 1 - waiting);
  EXPECT_EQ(reports[0]["later"], (home.home() / "Desktop").string());
  EXPECT_EQ(reports[0]["refusals"], (json{{"too many dialogs are waiting", refused}}));
  EXPECT_EQ(reports[0]["answered"], json::array());
  EXPECT_EQ(reports[1]["answered"], (json{{0, true}}));
  EXPECT_EQ(shown_titles, (std::vector<std::string>{"ileti 0 (modal over main)", "ileti 1 (modal over main)"}));
  const std::map<std::string, int> expected{{"ok true", 1},
                                            {"ok false", static_cast<int>(waiting)},
                                            {"error \"too many dialogs are waiting\"", refused}};
  EXPECT_EQ(dialog_replies, expected);
}

}  // namespace
