// Routes every page call to exactly one handler and makes sure it gets exactly one reply.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/acl.h"
#include "platform/call.h"

namespace platform {

class Bridge;

// The shell's command handler: true when it took the call (and replies), false when the name is unknown.
using CommandHandler = std::function<bool(const PageCall&, const ReplyFn&)>;

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // The permission set that admits calls and the application's own origin. Until it is set, every call
  // is refused (config::configure_router sets both and registers the bridges).
  void set_permissions(PermissionSet set, std::string app_origin);
  // Serves the operations of the bridge's module; a later bridge of the same module replaces it.
  void add_bridge(std::shared_ptr<Bridge> bridge);
  void set_command_handler(CommandHandler handler) { commands_ = std::move(handler); }

  // Every call is first admitted by the permission set ("Command {} not allowed by ACL" otherwise);
  // `plugin:` operations then go to the bridge of their module, other names to the shell's command
  // handler. Unknown names are replies too. `reply` is called exactly once, possibly from another
  // thread after this returns (the SQL bridge answers from its worker). A bridge may take the call's
  // argument text, so a caller that hands the call over (std::move) never has it copied.
  void route(PageCall call, const ReplyFn& reply) const noexcept;

 private:
  PermissionSet permissions_;
  std::string app_origin_;
  std::map<std::string, std::shared_ptr<Bridge>, std::less<>> bridges_;
  CommandHandler commands_;
};

}  // namespace platform
