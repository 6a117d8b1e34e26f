// The page side of a call, as the web view delivers it, and the reply as the page receives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/call.h"

namespace platform {

// The origin (scheme://host[:port]) of a page address; "" when the address has none.
[[nodiscard]] std::string origin_of(std::string_view uri);

// The JSON text that resolves or rejects the page's promise: {"ok":true,"value":RESULT} or
// {"ok":false,"error":TEXT}. A successful reply whose JSON is empty is sent as null.
[[nodiscard]] std::string page_reply_json(const Reply& reply);

// The same text in three pieces, head + body + tail, `body` a view of the reply's own JSON (or a fixed
// text): a large reply is passed on piece by piece, never copied whole.
struct PageReplyParts {
  std::string_view head;
  std::string_view body;
  std::string_view tail;
};
[[nodiscard]] PageReplyParts page_reply_parts(const Reply& reply);

// A fixed rejection of a call whose message could not be read.
inline constexpr std::string_view kMalformedCall = "invalid call: expected {cmd: string, args: JSON string}";

}  // namespace platform
