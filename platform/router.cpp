/*
 * Dispatches each page call. It wraps the reply in a ReplyOnce guard and admits the call against
 * the permission set. It then sends plugin names to their module's bridge and other names to the
 * shell's command handler. Every refusal, unknown name or caught exception ends in an error reply.
 */
#include "platform/router.h"

#include <string_view>

#include "platform/bridge.h"

namespace platform {

namespace {

void reject(const ReplyFn& reply, std::string_view text) { reply(error_reply(text)); }

}  // namespace

Router::Router() = default;
Router::~Router() = default;

void Router::set_permissions(PermissionSet set, std::string app_origin) {
  permissions_ = std::move(set);
  app_origin_ = std::move(app_origin);
}

void Router::add_bridge(std::shared_ptr<Bridge> bridge) {
  if (!bridge) return;
  bridges_[std::string(bridge->module())] = std::move(bridge);
}

void Router::route(PageCall call, const ReplyFn& raw_reply) const noexcept {
  ReplyFn reply;
  try {
    reply = ReplyOnce::guard(raw_reply);
  } catch (...) {
    // Without memory for the guard, answer directly.
    try {
      reject(raw_reply, "internal error");
    } catch (...) {
    }
    return;
  }
  try {
    const Caller caller{call.window, call.window, call.origin};
    const Admission admission = admit(permissions_, app_origin_, call.cmd, caller);
    if (!admission.admitted) {
      reject(reply, not_allowed_text(call.cmd));
      return;
    }
    if (const auto plugin = split_plugin_name(call.cmd)) {
      const auto it = bridges_.find(plugin->module);
      std::vector<ScopeEntries> scopes;
      // Copies the admitted scopes, held as pointers, into values for the bridge.
      for (const auto* s : admission.scopes) scopes.push_back(*s);
      if (it != bridges_.end() && it->second->handle(plugin->operation, call, scopes, reply)) return;
      reject(reply, "Command " + call.cmd + " is not available");
      return;
    }
    // A plugin: name that split_plugin_name rejects is refused as not allowed and is not passed to
    // the command handler.
    if (call.cmd.starts_with("plugin:")) {
      reject(reply, not_allowed_text(call.cmd));
      return;
    }
    // An unset handler, or one that declines the call, falls through to not found.
    if (commands_ && commands_(call, reply)) return;
    reject(reply, "command " + call.cmd + " not found");
  } catch (...) {
    reject(reply, "internal error");
  }
}

}  // namespace platform
