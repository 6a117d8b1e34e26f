// JSON helpers of the bridges: reading a call's arguments and writing replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "platform/call.h"

namespace platform::bridges {

// "invalid args `{key}` for command `{operation}`: {why}".
[[nodiscard]] std::string invalid_args(std::string_view operation, std::string_view key, std::string_view why);

// Parses the arguments of a call, which must be a JSON object. On failure returns nothing and sets
// `error` to the bridge's text for it.
[[nodiscard]] std::optional<simdjson::dom::element> parse_args(simdjson::dom::parser& parser, std::string_view json,
                                                               std::string_view operation, std::string& error);

// A member of an object, or nothing when it is absent or null.
[[nodiscard]] std::optional<simdjson::dom::element> member(simdjson::dom::element object, std::string_view key);

// Appends a double in its shortest round-trip form; non-finite values as null.
void append_double(std::string& out, double value);
// Appends `text` as a JSON string, with each byte sequence that is not valid UTF-8 replaced by U+FFFD.
void append_text(std::string& out, std::string_view text);

[[nodiscard]] inline Reply ok_json(std::string json) { return Reply{true, std::move(json)}; }
[[nodiscard]] Reply error_reply(std::string_view text);

}  // namespace platform::bridges
