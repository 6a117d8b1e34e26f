// vandrel_finish_splash: the end of the start-up hand-off.
#pragma once

#include <string_view>

#include "platform/call.h"

namespace vandrel {

inline constexpr std::string_view kMainWindowNotShown = "Ana pencere gosterilemedi: ";

// Asks the splash window to close once this call has replied (a missing splash is no error), then shows
// and focuses the main window at once. Replies null, or "Ana pencere gosterilemedi: " and the platform's
// error when the main window cannot be shown. Without windows (`host` null) there is nothing to do.
[[nodiscard]] platform::Reply finish_splash(platform::Host* host);

}  // namespace vandrel
