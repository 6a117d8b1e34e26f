#include "platform/gtk/dialogs.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace platform::gtk {

namespace {

// GTK's own translation of a button label, so the buttons speak the user's language.
const char* gtk_text(const char* text) { return g_dgettext("gtk30", text); }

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

// Chooser results: the picked files when the user accepted, else none.
std::vector<std::string> chosen_files(GtkWidget* dialog, gint response) {
  std::vector<std::string> out;
  if (dialog == nullptr || response != GTK_RESPONSE_ACCEPT) return out;
  GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
  for (GSList* it = files; it != nullptr; it = it->next) {
    out.emplace_back(static_cast<const char*>(it->data));
    g_free(it->data);
  }
  g_slist_free(files);
  return out;
}

GtkWidget* save_dialog(GtkWindow* parent, const FileDialogOptions& options) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(options.title.empty() ? nullptr : options.title.c_str(), parent,
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, gtk_text("_Cancel"),
                                                  GTK_RESPONSE_CANCEL, gtk_text("_Save"), GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  if (!options.folder.empty()) gtk_file_chooser_set_current_folder(chooser, options.folder.c_str());
  if (!options.name.empty()) gtk_file_chooser_set_current_name(chooser, options.name.c_str());
  add_filters(chooser, options.filters);
  return dialog;
}

GtkWidget* open_dialog(GtkWindow* parent, const FileDialogOptions& options) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, gtk_text("_Cancel"),
      GTK_RESPONSE_CANCEL, gtk_text("_Open"), GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
  if (!options.folder.empty()) gtk_file_chooser_set_current_folder(chooser, options.folder.c_str());
  if (!options.directory) add_filters(chooser, options.filters);
  return dialog;
}

GtkWidget* message_dialog(GtkWindow* parent, const MessageOptions& options) {
  const GtkMessageType type = options.kind == MessageKind::kError     ? GTK_MESSAGE_ERROR
                              : options.kind == MessageKind::kWarning ? GTK_MESSAGE_WARNING
                                                                      : GTK_MESSAGE_INFO;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  if (options.cancel_label) {
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          options.cancel_label->empty() ? gtk_text("_Cancel") : options.cancel_label->c_str(),
                          GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? gtk_text("_OK") : options.ok_label.c_str(),
                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  return dialog;
}

// The dialogs of the pages, one shown at a time and the others waiting in the order asked. Nothing here
// runs a main loop of its own: a dialog is shown and its "response" signal answers it later.
class GtkDialogs final : public Dialogs {
 public:
  GtkDialogs() = default;
  GtkDialogs(const GtkDialogs&) = delete;
  GtkDialogs& operator=(const GtkDialogs&) = delete;
  // Every dialog still shown or waiting answers as cancelled.
  ~GtkDialogs() override {
    std::vector<std::unique_ptr<Request>> ending(std::make_move_iterator(waiting_.begin()),
                                                 std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    if (shown_) ending.insert(ending.begin(), take_shown(true));
    for (auto& request : ending) dismiss(*request);
  }

  bool save(std::string_view window, FileDialogOptions options, SaveAnswer answer) override {
    return ask(window, [options = std::move(options)](GtkWindow* parent) { return save_dialog(parent, options); },
               [answer = std::move(answer)](GtkWidget* dialog, gint response) {
                 auto files = chosen_files(dialog, response);
                 answer(files.empty() ? std::nullopt : std::optional(std::move(files.front())));
               });
  }

  bool open(std::string_view window, FileDialogOptions options, OpenAnswer answer) override {
    return ask(window, [options = std::move(options)](GtkWindow* parent) { return open_dialog(parent, options); },
               [answer = std::move(answer)](GtkWidget* dialog, gint response) {
                 answer(chosen_files(dialog, response));
               });
  }

  bool message(std::string_view window, MessageOptions options, MessageAnswer answer) override {
    return ask(window, [options = std::move(options)](GtkWindow* parent) { return message_dialog(parent, options); },
               [answer = std::move(answer)](GtkWidget*, gint response) { answer(response == GTK_RESPONSE_OK); });
  }

 private:
  struct Request {
    GtkWindow* parent = nullptr;  // the window named when the dialog was asked for; null: none
    gulong parent_closed = 0;     // the handler that answers when that window goes
    std::function<GtkWidget*(GtkWindow*)> make;
    // Hands on the answer read from the dialog for its response; the dialog null: cancelled.
    std::function<void(GtkWidget*, gint)> finish;
  };

  bool ask(std::string_view window, std::function<GtkWidget*(GtkWindow*)> make,
           std::function<void(GtkWidget*, gint)> finish) {
    if (shown_ && waiting_.size() >= kMaxWaitingDialogs) return false;
    auto request = std::make_unique<Request>();
    request->parent = window_labelled(window);
    request->make = std::move(make);
    request->finish = std::move(finish);
    if (request->parent != nullptr) {
      request->parent_closed = g_signal_connect(request->parent, "destroy", G_CALLBACK(on_parent_destroyed), this);
    }
    waiting_.push_back(std::move(request));
    show_next();
    return true;
  }

  void show_next() {
    if (shown_ || waiting_.empty()) return;
    shown_ = std::move(waiting_.front());
    waiting_.pop_front();
    dialog_ = shown_->make(shown_->parent);
    gtk_window_set_modal(GTK_WINDOW(dialog_), TRUE);
    g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
    g_signal_connect(dialog_, "destroy", G_CALLBACK(on_dialog_destroyed), this);
    gtk_window_present(GTK_WINDOW(dialog_));
  }

  // The shown request, its dialog's handlers and its window's handler let go; the dialog destroyed when
  // `destroy`, else left to whoever is destroying it.
  std::unique_ptr<Request> take_shown(bool destroy) {
    auto request = std::move(shown_);
    GtkWidget* dialog = std::exchange(dialog_, nullptr);
    g_signal_handlers_disconnect_by_data(dialog, this);
    if (destroy) gtk_widget_destroy(dialog);
    release_parent(*request);
    return request;
  }

  static void release_parent(Request& request) {
    if (request.parent_closed != 0) g_signal_handler_disconnect(request.parent, request.parent_closed);
    request.parent_closed = 0;
  }

  static void dismiss(Request& request) {
    release_parent(request);
    request.finish(nullptr, GTK_RESPONSE_NONE);
  }

  static void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<GtkDialogs*>(data);
    // Read before the dialog goes: the answer of a file chooser lives in it.
    auto request = self->take_shown(false);
    request->finish(GTK_WIDGET(dialog), response);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    self->show_next();
  }

  // The dialog destroyed by something else than its answer (its window closing, say): cancelled.
  static void on_dialog_destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkDialogs*>(data);
    dismiss(*self->take_shown(false));
    self->show_next();
  }

  // A window closed: each dialog over it, shown or waiting, answers as cancelled.
  static void on_parent_destroyed(GtkWidget* window, gpointer data) {
    auto* self = static_cast<GtkDialogs*>(data);
    std::vector<std::unique_ptr<Request>> ending;
    if (self->shown_ && GTK_WIDGET(self->shown_->parent) == window) ending.push_back(self->take_shown(true));
    for (auto it = self->waiting_.begin(); it != self->waiting_.end();) {
      if (GTK_WIDGET((*it)->parent) == window) {
        ending.push_back(std::move(*it));
        it = self->waiting_.erase(it);
      } else {
        ++it;
      }
    }
    // Answered once the queue is settled: an answer may ask for the next dialog.
    for (auto& request : ending) dismiss(*request);
    self->show_next();
  }

  std::unique_ptr<Request> shown_;
  GtkWidget* dialog_ = nullptr;
  std::deque<std::unique_ptr<Request>> waiting_;
};

}  // namespace

GtkWindow* window_labelled(std::string_view label) {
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

std::shared_ptr<Dialogs> make_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace platform::gtk
