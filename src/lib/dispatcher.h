// The dispatcher of the shell's own native commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/call.h"
#include "platform/expected.h"
#include "platform/json_args.h"

namespace vandrel {

// Handles one call of a shell command: decodes its arguments, runs it on the calling thread and sends
// exactly one reply through `reply`. Returns false, sending nothing, when `call.cmd` names no command.
bool invoke_handler(const platform::PageCall& call, const platform::ReplyFn& reply) noexcept;

// What a command gives back: its result as JSON text, or its error text (plain; sent as a JSON string).
struct CommandResult {
  bool ok = false;
  std::string text;

  static CommandResult success(std::string json) { return {true, std::move(json)}; }
  static CommandResult failure(std::string error) { return {false, std::move(error)}; }
};

// One shell command. `args` is the call's arguments object, already checked as JSON; the command decodes
// its own arguments with the helpers below, in the order of its argument list.
using CommandFn = CommandResult (*)(const platform::PageCall& call, const platform::JsonArgs& args);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// Argument decoders: the value of `key`, or the whole rejection text (missing key or decoder reason).
platform::Expected<std::vector<std::uint8_t>> bytes_arg(std::string_view command,
                                                        const platform::JsonArgs& args, std::string_view key);
platform::Expected<std::string> string_arg(std::string_view command, const platform::JsonArgs& args,
                                           std::string_view key);

}  // namespace vandrel
