// The permission set of the main window: which platform and bridge operations its pages may call.
#pragma once

#include <memory>
#include <string_view>

#include "platform/acl.h"

namespace platform {
class Router;
class Dialogs;
}  // namespace platform

namespace config {

// `main-capability`: 103 operations in 12 modules, each granted to the application's own pages in the
// window "main"; nothing denied; the file bridge limited to the application's data folder and the
// user's home, Downloads, Documents and Desktop folders.
[[nodiscard]] platform::PermissionSet main_capability();

// Makes `router` admit calls by `main_capability()`, with `app_origin` as the application's own origin,
// and registers the path service and the bridges in start-up order: dialog, file, SQL. `identifier`
// names the per-user folders; `dialogs` may be null where there is no display (the dialog operations
// then answer that they are not available). The caller installs the shell's command handler afterwards.
void configure_router(platform::Router& router, std::string_view app_origin, std::string_view identifier,
                      std::shared_ptr<platform::Dialogs> dialogs);

}  // namespace config
