// The dispatcher of the shell's own native commands.
#pragma once

#include "platform/call.h"

namespace vandrel {

// Handles one call of a shell command: decodes its arguments, runs it on the calling thread and sends
// exactly one reply through `reply`. Returns false, sending nothing, when `call.cmd` names no command.
bool invoke_handler(const platform::PageCall& call, const platform::ReplyFn& reply) noexcept;

}  // namespace vandrel
