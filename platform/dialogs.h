// Native dialogs as the dialog bridge needs them; the GTK backend implements this (platform/gtk).
#pragma once

#include <cstddef>
#include <functional>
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

// What a dialog answers. A dismissed dialog (cancelled, closed, or its window gone) answers as cancelled.
using SaveAnswer = std::function<void(std::optional<std::string>)>;  // the chosen path; nothing: cancelled
using OpenAnswer = std::function<void(std::vector<std::string>)>;    // the chosen paths; empty: cancelled
using MessageAnswer = std::function<void(bool)>;                     // true for OK (or yes)

// Dialogs asked for while one is shown wait, at most this many; past that a dialog is refused.
inline constexpr std::size_t kMaxWaitingDialogs = 16;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Each asks for a dialog over the window `window` (a label) and returns at once; use on the GUI thread
  // only. Dialogs are shown one at a time, in the order asked, each modal to its window; the event loop
  // runs on meanwhile. `answer` is called once, on the GUI thread, with the user's answer, or with the
  // cancelled answer when the dialog's window closes (shown or waiting) or the dialogs end. False, with
  // `answer` dropped uncalled, when kMaxWaitingDialogs already wait.
  [[nodiscard]] virtual bool save(std::string_view window, FileDialogOptions options, SaveAnswer answer) = 0;
  [[nodiscard]] virtual bool open(std::string_view window, FileDialogOptions options, OpenAnswer answer) = 0;
  [[nodiscard]] virtual bool message(std::string_view window, MessageOptions options, MessageAnswer answer) = 0;
};

}  // namespace platform
