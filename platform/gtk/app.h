// The GTK 3 and WebKitGTK 4.1 backend of the platform.
#pragma once

#include <optional>
#include <string>

#include "platform/context.h"
#include "platform/router.h"

namespace platform::gtk {

// Creates the windows of `context` (one web view each, showing its page from the context's assets under
// the application's own origin), hands every page call to `router` (which must outlive the call), and runs the GTK main loop on the
// calling thread until the last window has closed. Returns a description of the error when the platform
// cannot start; nothing after a normal end. Called at most once per process.
[[nodiscard]] std::optional<std::string> run(AppContext context, const Router& router);

}  // namespace platform::gtk
