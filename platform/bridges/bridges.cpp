/*
 * Registers the platform's bridges with the router, each built from the setup's identifier, with
 * the dialog and file bridges sharing one record of picked paths.
 */
#include "platform/bridges/bridges.h"

#include "platform/bridges/dialog.h"
#include "platform/bridges/fs.h"
#include "platform/bridges/path.h"
#include "platform/bridges/sql.h"
#include "platform/dirs.h"
#include "platform/app_paths.h"

namespace platform {

void register_bridges(Router& router, const BridgeSetup& setup) {
  // Shared so that a path picked in the save dialog is admitted by the file bridge's writes.
  auto picked = std::make_shared<bridges::PickedPaths>();
  router.add_bridge(std::make_shared<bridges::PathBridge>(setup.identifier));
  router.add_bridge(std::make_shared<bridges::DialogBridge>(setup.dialogs, setup.identifier, picked));
  router.add_bridge(std::make_shared<bridges::FsBridge>(setup.identifier, picked));
  router.add_bridge(std::make_shared<bridges::SqlBridge>(
      [identifier = setup.identifier] { return app_config_dir(identifier); }));
}

}  // namespace platform
