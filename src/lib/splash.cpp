#include "src/lib/splash.h"

#include <string>

#include "platform/json.h"

namespace vandrel {

platform::Reply finish_splash(platform::Host* host) {
  if (host == nullptr) return {true, "null"};
  // Queued: the splash goes after the reply, so the main window is up before it disappears.
  (void)host->close_after_reply("splashscreen");
  std::string error;
  if (!host->show_and_focus("main", error)) {
    return {false, platform::json_string(std::string(kMainWindowNotShown) + error)};
  }
  return {true, "null"};
}

}  // namespace vandrel
