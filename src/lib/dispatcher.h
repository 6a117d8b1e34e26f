// The dispatcher of the shell's own native commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/call.h"
#include "platform/expected.h"
#include "platform/json_args.h"

namespace vandrel {

// Handles one call of a shell command: decodes its arguments, runs it on the calling thread and sends
// exactly one reply through `reply`. Returns false, sending nothing, when `call.cmd` names no command.
bool invoke_handler(const platform::PageCall& call, const platform::ReplyFn& reply) noexcept;

// One shell command: a plain function from the call (its window host) and its arguments object, already
// checked as JSON, to its one reply. It decodes its own arguments with the helpers below, in the order of
// its argument list, and builds the reply with `ok_reply` / `error_reply`.
using CommandFn = platform::Reply (*)(const platform::PageCall& call, const platform::JsonArgs& args);

// A result's JSON text as a reply.
inline platform::Reply ok_reply(std::string json) { return {true, std::move(json)}; }
// An error text as a reply (sent as a JSON string).
platform::Reply error_reply(std::string_view text);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// Argument decoders: the value of `key`, or the whole rejection text (missing key or decoder reason).
platform::Expected<std::vector<std::uint8_t>> bytes_arg(std::string_view command,
                                                        const platform::JsonArgs& args, std::string_view key);
platform::Expected<std::string> string_arg(std::string_view command, const platform::JsonArgs& args,
                                           std::string_view key);

}  // namespace vandrel
