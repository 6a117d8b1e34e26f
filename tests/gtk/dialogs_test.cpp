// The GTK dialogs of the dialog bridge on a real display (run under Xvfb): each dialog starts where it is
// told, over the calling window, and returns what the user answered. The "user" answers from a timer.
#include "platform/gtk/dialogs.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/platform/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Seen {
  GtkWidget* parent = nullptr;
  gint response = GTK_RESPONSE_ACCEPT;
  std::string title, folder, name, buttons;
  bool over_parent = false;
  int filters = 0;
  bool answered = false;
  int polls = 0;
};

// Finds the open dialog, notes what it shows, and answers it with `seen->response`.
gboolean answer(gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  GList* all = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    if (GTK_IS_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) dialog = GTK_WIDGET(it->data);
  }
  g_list_free(all);
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  // A file chooser learns its folder asynchronously; wait for it (a while at most).
  if (GTK_IS_FILE_CHOOSER(dialog) && ++seen->polls < 100) {
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    const bool known = folder != nullptr;
    g_free(folder);
    if (!known) return G_SOURCE_CONTINUE;
  }
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  seen->title = title != nullptr ? title : "";
  seen->over_parent = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == GTK_WINDOW(seen->parent);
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
  return G_SOURCE_REMOVE;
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
    gtk_widget_destroy(parent);
  }
  void answer_with(gint response) {
    seen.response = response;
    g_timeout_add(50, answer, &seen);
  }

  test_support::TempHome home;
  GtkWidget* parent = nullptr;
  Seen seen;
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
  const auto picked = dialogs->save("main", options);
  ASSERT_TRUE(seen.answered);
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, (folder / "soy.png").string());
  EXPECT_EQ(seen.title, "Soy kaydet");
  EXPECT_EQ(seen.folder, folder.string());
  EXPECT_EQ(seen.name, "soy.png");
  EXPECT_EQ(seen.filters, 2);
  EXPECT_TRUE(seen.over_parent);

  answer_with(GTK_RESPONSE_CANCEL);
  EXPECT_FALSE(dialogs->save("main", options));
}

TEST_F(GtkDialogsTest, OpenCancelledGivesNothing) {
  platform::FileDialogOptions options;
  options.folder = home.home().string();
  options.multiple = true;
  answer_with(GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(dialogs->open("main", options).empty());
  EXPECT_EQ(seen.folder, home.home().string());
}

TEST_F(GtkDialogsTest, MessageAnswersTrueOnlyForOk) {
  platform::MessageOptions options;
  options.title = "VANDREL";
  options.message = "Kuş silinsin mi?";
  options.ok_label = "Evet";
  options.cancel_label = "Hayır";
  answer_with(GTK_RESPONSE_OK);
  EXPECT_TRUE(dialogs->message("main", options));
  EXPECT_EQ(seen.buttons, "Hayır;Evet;");
  EXPECT_TRUE(seen.over_parent);
  answer_with(GTK_RESPONSE_CANCEL);
  EXPECT_FALSE(dialogs->message("main", options));
  answer_with(GTK_RESPONSE_DELETE_EVENT);  // closed with the window's close button
  EXPECT_FALSE(dialogs->message("main", options));
  // A window label that names no window: the dialog still shows, without a parent.
  answer_with(GTK_RESPONSE_OK);
  EXPECT_TRUE(dialogs->message("nope", options));
  EXPECT_FALSE(seen.over_parent);
}

}  // namespace
