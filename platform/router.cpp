#include "platform/router.h"

#include <string_view>

#include "platform/json.h"

namespace platform {

namespace {
void reject(const ReplyFn& reply, std::string_view text) { reply(Reply{false, json_string(text)}); }
}  // namespace

void Router::route(const PageCall& call, const ReplyFn& reply) const noexcept {
  try {
    if (call.cmd.starts_with("plugin:")) {
      // No bridge operation is granted yet.
      reject(reply, "Command " + call.cmd + " not allowed by ACL");
      return;
    }
    if (commands_ && commands_(call, reply)) return;
    reject(reply, "command " + call.cmd + " not found");
  } catch (...) {
    reject(reply, "internal error");
  }
}

}  // namespace platform
