// The dispatcher of the shell's own native commands.
#pragma once

#include <string>
#include <string_view>

#include "platform/call.h"
#include "platform/json_args.h"

namespace vandrel {

// Handles one call of a shell command: decodes its arguments, runs it on the calling thread and sends
// exactly one reply through `reply`. Returns false, sending nothing, when `call.cmd` names no command.
bool invoke_handler(const platform::PageCall& call, const platform::ReplyFn& reply) noexcept;

// One shell command: a plain function from the call (its window host) and its arguments object, already
// checked as JSON, to its one reply. It decodes its own arguments with the typed getters of `JsonArgs`,
// in the order of its argument list, and builds the reply with `ok_reply` / `error_reply`.
using CommandFn = platform::Reply (*)(const platform::PageCall& call, const platform::JsonArgs& args);

// Replies and argument errors are the platform's, shared with the bridges.
using platform::error_reply;
using platform::invalid_args;
using platform::ok_reply;

}  // namespace vandrel
