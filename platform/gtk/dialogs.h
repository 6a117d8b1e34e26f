// The GTK dialogs behind the dialog bridge.
#pragma once

#include <memory>

#include "platform/dialogs.h"

namespace platform::gtk {

// The window data key under which each window carries its label, so a dialog finds its parent.
inline constexpr char kWindowLabelKey[] = "vandrel-window-label";

// Native GTK dialogs, modal to the calling window, one shown at a time without a main loop of their own;
// see platform::Dialogs. Use on the GTK main thread only.
[[nodiscard]] std::shared_ptr<Dialogs> make_dialogs();

}  // namespace platform::gtk
