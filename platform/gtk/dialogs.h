// The GTK dialogs behind the dialog bridge.
#pragma once

#include <memory>
#include <string_view>

#include "platform/dialogs.h"

// GTK's own declaration, so that this header needs no GTK headers.
using GtkWindow = struct _GtkWindow;

namespace platform::gtk {

// The window data key under which each window carries its label, so a dialog finds its parent.
inline constexpr char kWindowLabelKey[] = "vandrel-window-label";

// The toplevel window that carries `label`; null when none does.
[[nodiscard]] GtkWindow* window_labelled(std::string_view label);

// Native GTK dialogs, modal to the calling window, one shown at a time without a main loop of their own;
// see platform::Dialogs. Use on the GTK main thread only.
[[nodiscard]] std::shared_ptr<Dialogs> make_dialogs();

}  // namespace platform::gtk
