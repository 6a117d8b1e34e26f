// Routes every page call to exactly one handler and makes sure it gets exactly one reply.
#pragma once

#include <functional>

#include "platform/call.h"

namespace platform {

// The shell's command handler: true when it took the call (and replies), false when the name is unknown.
using CommandHandler = std::function<bool(const PageCall&, const ReplyFn&)>;

class Router {
 public:
  void set_command_handler(CommandHandler handler) { commands_ = std::move(handler); }

  // `plugin:` operations go through the permission set to the bridges; other names go to the shell's
  // command handler. Unknown names and refusals are replies too.
  void route(const PageCall& call, const ReplyFn& reply) const noexcept;

 private:
  CommandHandler commands_;
};

}  // namespace platform
