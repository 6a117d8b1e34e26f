// The GTK 3 and WebKitGTK 4.1 backend of the platform.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/context.h"
#include "platform/call.h"

namespace platform::gtk {

// Where the platform hands every page call; it must send exactly one reply, from any thread (the Router
// does this in the program).
using CallSink = std::function<void(PageCall, const ReplyFn&)>;

// Creates the windows of `context` (one web view each, showing its page from the context's assets under
// the application's own origin), hands every page call to `calls`, and runs the GTK main loop on the
// calling thread until the last window has closed. Returns a description of the error when the platform
// cannot start; nothing after a normal end. Called at most once per process.
[[nodiscard]] std::optional<std::string> run(AppContext context, CallSink calls);

}  // namespace platform::gtk
