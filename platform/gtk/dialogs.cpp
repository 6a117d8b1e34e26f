#include "platform/gtk/dialogs.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <cctype>
#include <cstring>

namespace platform::gtk {

namespace {

// GTK's own translation of a button label, so the buttons speak the user's language.
const char* gtk_text(const char* text) { return g_dgettext("gtk30", text); }

GtkWindow* window_of(std::string_view label) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    auto* w = GTK_WINDOW(it->data);
    const auto* l = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kWindowLabelKey));
    if (l != nullptr && label == l) {
      found = w;
      break;
    }
  }
  g_list_free(all);
  return found;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.empty() ? nullptr : f.name.c_str());
    for (const auto& ext : f.extensions) {
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Case-blind: "png" matches .png and .PNG.
      std::string pattern = "*.";
      for (const char c : ext) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
          pattern += '[';
          pattern += static_cast<char>(std::tolower(u));
          pattern += static_cast<char>(std::toupper(u));
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

std::vector<std::string> run_chooser(GtkWidget* dialog) {
  std::vector<std::string> out;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it != nullptr; it = it->next) {
      out.emplace_back(static_cast<const char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  gtk_widget_destroy(dialog);
  return out;
}

class GtkDialogs final : public Dialogs {
 public:
  std::optional<std::string> save(std::string_view window, const FileDialogOptions& options) override {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        options.title.empty() ? nullptr : options.title.c_str(), window_of(window), GTK_FILE_CHOOSER_ACTION_SAVE,
        gtk_text("_Cancel"), GTK_RESPONSE_CANCEL, gtk_text("_Save"), GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    if (!options.folder.empty()) gtk_file_chooser_set_current_folder(chooser, options.folder.c_str());
    if (!options.name.empty()) gtk_file_chooser_set_current_name(chooser, options.name.c_str());
    add_filters(chooser, options.filters);
    auto files = run_chooser(dialog);
    if (files.empty()) return std::nullopt;
    return std::move(files.front());
  }

  std::vector<std::string> open(std::string_view window, const FileDialogOptions& options) override {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        options.title.empty() ? nullptr : options.title.c_str(), window_of(window),
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        gtk_text("_Cancel"), GTK_RESPONSE_CANCEL, gtk_text("_Open"), GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
    if (!options.folder.empty()) gtk_file_chooser_set_current_folder(chooser, options.folder.c_str());
    if (!options.directory) add_filters(chooser, options.filters);
    return run_chooser(dialog);
  }

  bool message(std::string_view window, const MessageOptions& options) override {
    const GtkMessageType type = options.kind == MessageKind::kError     ? GTK_MESSAGE_ERROR
                                : options.kind == MessageKind::kWarning ? GTK_MESSAGE_WARNING
                                                                        : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(window_of(window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               options.message.c_str());
    if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    if (options.cancel_label) {
      gtk_dialog_add_button(GTK_DIALOG(dialog),
                            options.cancel_label->empty() ? gtk_text("_Cancel") : options.cancel_label->c_str(),
                            GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? gtk_text("_OK") : options.ok_label.c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_OK;
  }
};

}  // namespace

std::shared_ptr<Dialogs> make_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace platform::gtk
