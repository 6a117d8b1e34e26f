#include "src/lib/dispatcher.h"

#include <array>
#include <exception>
#include <new>
#include <span>

#include "src/lib/access_table.h"
#include "src/lib/splash.h"
#include "src/lib/system_info.h"

namespace vandrel {

namespace {

struct CommandEntry {
  std::string_view name;
  // The keys of the command's arguments; their values are checked when the command decodes them.
  std::span<const std::string_view> arg_keys;
  CommandFn run;
};

constexpr std::array<std::string_view, 2> kAccessTableArgs = {"bytes", "table"};

// The shell's commands. Names are compared whole, byte for byte. Adding a command is one line here.
constexpr std::array kCommands = {
    CommandEntry{"vandrel_finish_splash", {},
                 [](const platform::PageCall& call, const platform::JsonArgs&) { return finish_splash(call.host); }},
    CommandEntry{"vandrel_system_info", {},
                 [](const platform::PageCall&, const platform::JsonArgs&) { return vandrel_system_info_reply(); }},
    CommandEntry{"parse_access_table", kAccessTableArgs, &run_parse_access_table},
};

const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

platform::Reply run_command(const CommandEntry& command, const platform::PageCall& call) {
  auto args = platform::JsonArgs::parse_call(command.name, call.args_json, command.arg_keys);
  if (!args) return error_reply(args.error());
  return command.run(call, args.value());
}

// The command's reply, with an exception it throws worded as the shell's error text.
platform::Reply reply_of(const CommandEntry& command, const platform::PageCall& call) {
  try {
    return run_command(command, call);
  } catch (const std::bad_alloc&) {
    return error_reply("Beklenmeyen hata: bellek yetersiz");
  } catch (const std::exception& e) {
    return error_reply(std::string("Beklenmeyen hata: ") + e.what());
  } catch (...) {
    return error_reply("Beklenmeyen hata");
  }
}

}  // namespace

bool invoke_handler(const platform::PageCall& call, const platform::ReplyFn& reply) noexcept {
  const CommandEntry* command = find_command(call.cmd);
  if (command == nullptr) return false;
  try {
    reply(reply_of(*command, call));
  } catch (...) {
    // No memory left even for the error text: the platform's guard answers for the dropped call.
  }
  return true;
}

}  // namespace vandrel
