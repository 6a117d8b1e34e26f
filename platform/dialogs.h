// Native dialogs as the dialog bridge needs them; the GTK backend implements this (platform/gtk).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "png"
};

struct FileDialogOptions {
  std::string title;
  std::string folder;        // the folder shown first; empty: the toolkit's choice
  std::string name;          // save: the proposed file name
  std::vector<FileFilter> filters;
  bool multiple = false;     // open: several files
  bool directory = false;    // open: folders instead of files
};

enum class MessageKind { kInfo, kWarning, kError };

struct MessageOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::kInfo;
  std::string ok_label;                     // empty: the toolkit's "OK"
  std::optional<std::string> cancel_label;  // present: a second button that answers false
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Each runs modally over the window `window` (a label) on the GUI thread and returns the user's answer.
  // Save: the chosen path, nothing when cancelled.
  virtual std::optional<std::string> save(std::string_view window, const FileDialogOptions& options) = 0;
  // Open: the chosen paths, empty when cancelled.
  virtual std::vector<std::string> open(std::string_view window, const FileDialogOptions& options) = 0;
  // Message: true for OK (or yes), false otherwise.
  virtual bool message(std::string_view window, const MessageOptions& options) = 0;
};

}  // namespace platform
