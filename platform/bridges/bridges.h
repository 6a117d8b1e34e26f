// Registration of the path service and the three bridges with the router.
#pragma once

#include <memory>
#include <string>

#include "platform/dialogs.h"
#include "platform/router.h"

namespace platform {

struct BridgeSetup {
  std::string identifier;            // names the per-user folders ("tr.vandrel.desktop")
  std::shared_ptr<Dialogs> dialogs;  // null without a display
};

// Registers the path service, then the dialog, file and SQL bridges, in that order. The SQL bridge's
// database addresses resolve under the per-user configuration folder named after the identifier.
void register_bridges(Router& router, const BridgeSetup& setup);

}  // namespace platform
