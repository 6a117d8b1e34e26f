// The path service: the user's base folders and path arithmetic for the pages.
#pragma once

#include <string>

#include "platform/bridge.h"

namespace platform::bridges {

class PathBridge final : public Bridge {
 public:
  explicit PathBridge(std::string identifier) : identifier_(std::move(identifier)) {}

  [[nodiscard]] std::string_view module() const override { return "path"; }

  // resolve_directory {directory, path?}: the base folder (by number; 18 is the Desktop), with `path`
  //   joined to it. join {paths}, resolve {paths}, normalize {path}, dirname {path}, basename {path, ext?},
  //   extname {path}, is_absolute {path}.
  bool handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>& scopes,
              const ReplyFn& reply) override;

 private:
  std::string identifier_;
};

}  // namespace platform::bridges
