// What the router asks of a bridge: run one admitted operation of its module and reply exactly once.
#pragma once

#include <string_view>
#include <vector>

#include "platform/acl.h"
#include "platform/call.h"

namespace platform {

class Bridge {
 public:
  virtual ~Bridge() = default;

  // The module name of the operations it serves ("sql" serves "plugin:sql|...").
  [[nodiscard]] virtual std::string_view module() const = 0;

  // Runs `operation` of an admitted call and replies exactly once through `reply`, before returning or
  // later from any thread. `scopes` are the scope entries that go with the call. The call is the router's
  // own copy: the bridge may take its argument text. Returns false, sending nothing, when the bridge has no
  // such operation.
  virtual bool handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>& scopes,
                      const ReplyFn& reply) = 0;
};

}  // namespace platform
