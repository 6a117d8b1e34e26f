// The dialog bridge: the save, open and message dialogs for the pages.
#pragma once

#include <memory>
#include <string>

#include "platform/bridge.h"
#include "platform/bridges/fs.h"
#include "platform/dialogs.h"

namespace platform::bridges {

// The save dialog's start: `default_path` split into folder and name, a bare name placed in the Desktop
// (the pages' default folder), nothing given: the Desktop and no name.
void place_default_path(std::string_view default_path, const std::string& identifier, FileDialogOptions& options);

class DialogBridge final : public Bridge {
 public:
  // `dialogs` null: no display, every dialog operation replies that dialogs are not available.
  DialogBridge(std::shared_ptr<Dialogs> dialogs, std::string identifier, std::shared_ptr<PickedPaths> picked)
      : dialogs_(std::move(dialogs)), identifier_(std::move(identifier)), picked_(std::move(picked)) {}

  [[nodiscard]] std::string_view module() const override { return "dialog"; }

  // save {options: {title?, defaultPath?, filters?}} -> path or null; the path may then be written by
  //   the file bridge. open {options: {title?, defaultPath?, filters?, multiple?, directory?}} -> path, list
  //   of paths (multiple) or null. message {message, title?, kind?, okLabel?, cancelLabel?} -> true for OK.
  bool handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>& scopes,
              const ReplyFn& reply) override;

 private:
  std::shared_ptr<Dialogs> dialogs_;
  std::string identifier_;
  std::shared_ptr<PickedPaths> picked_;
};

}  // namespace platform::bridges
