#include "src/lib/dispatcher.h"

#include <array>
#include <exception>
#include <new>
#include <span>

#include "platform/json.h"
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
  auto args = platform::JsonArgs::parse(call.args_json, command.arg_keys);
  if (!args) {
    return error_reply("invalid args for command `" + std::string(command.name) + "`: " + args.error());
  }
  return command.run(call, args.value());
}

}  // namespace

platform::Reply error_reply(std::string_view text) { return {false, platform::json_string(text)}; }

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += reason;
  return s;
}

namespace {
std::string missing_key(std::string_view command, std::string_view key) {
  return invalid_args(command, key,
                      "command " + std::string(command) + " missing required key " + std::string(key));
}
}  // namespace

platform::Expected<std::vector<std::uint8_t>> bytes_arg(std::string_view command,
                                                        const platform::JsonArgs& args, std::string_view key) {
  using Result = platform::Expected<std::vector<std::uint8_t>>;
  const auto raw = args.find(key);
  if (!raw) return Result::failure(missing_key(command, key));
  auto bytes = platform::decode_u8_array(*raw, args.window());
  if (!bytes) return Result::failure(invalid_args(command, key, bytes.error()));
  return bytes;
}

platform::Expected<std::string> string_arg(std::string_view command, const platform::JsonArgs& args,
                                           std::string_view key) {
  using Result = platform::Expected<std::string>;
  const auto raw = args.find(key);
  if (!raw) return Result::failure(missing_key(command, key));
  auto text = platform::decode_string(*raw);
  if (!text) return Result::failure(invalid_args(command, key, text.error()));
  return text;
}

bool invoke_handler(const platform::PageCall& call, const platform::ReplyFn& reply) noexcept {
  const CommandEntry* command = find_command(call.cmd);
  if (command == nullptr) return false;
  bool replied = false;
  const auto send = [&](platform::Reply r) {
    replied = true;
    reply(std::move(r));
  };
  try {
    send(run_command(*command, call));
  } catch (const std::bad_alloc&) {
    if (!replied) {
      try {
        send(error_reply("Beklenmeyen hata: bellek yetersiz"));
      } catch (...) {
      }
    }
  } catch (const std::exception& e) {
    if (!replied) {
      try {
        send(error_reply(std::string("Beklenmeyen hata: ") + e.what()));
      } catch (...) {
      }
    }
  } catch (...) {
    if (!replied) {
      try {
        send(error_reply("Beklenmeyen hata"));
      } catch (...) {
      }
    }
  }
  return true;
}

}  // namespace vandrel
