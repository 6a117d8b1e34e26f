// The system-information command: the PC's operating system, processor, memory, graphics adapter and
// the disk of the portable root, the size of the pages' database and the program's version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/call.h"
#include "platform/json.h"

namespace vandrel {

// The command's result. Members in the order of its JSON object; every member is always present.
struct SystemInfo {
  std::string os_caption;
  std::string os_version;
  std::string os_architecture;
  std::string cpu_name;
  std::uint64_t cpu_cores = 0;
  std::uint64_t cpu_logical = 0;
  std::uint64_t ram_total_bytes = 0;
  std::uint64_t ram_free_bytes = 0;
  std::string gpu_name;
  std::uint64_t gpu_memory_bytes = 0;
  std::string disk_name;
  std::uint64_t disk_total_bytes = 0;
  std::uint64_t disk_free_bytes = 0;
  std::uint64_t db_size_bytes = 0;
  std::string app_version;

  friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
};

// The record as a JSON object, members in the order above.
[[nodiscard]] std::string to_json(const SystemInfo& info);

// Writes the facts of the PC, os_caption to disk_free_bytes, as members of an open object; text that
// is not valid UTF-8 has its bad bytes replaced. The helper program and the command share it.
void write_host_members(platform::JsonWriter& w, const SystemInfo& info);

// The command's Turkish error texts; "{}" stands for the underlying error's text.
inline constexpr std::string_view kStartFailedText = "Sistem bilgisi okunamadi: {}";
inline constexpr std::string_view kProbeFailedText = "Windows sistem bilgisi okunamadi.";
inline constexpr std::string_view kParseFailedText = "Sistem bilgisi cozumlenemedi: {}";

// ---- The Windows road: a PowerShell script over the CIM classes. ----

// `text` made fit to stand between single quotes in a PowerShell script: every backslash doubled, then
// every single quote doubled (the typographic single quotes U+2018 to U+201B too, which PowerShell also
// takes as quotes). Nothing is added around it.
[[nodiscard]] std::string ps_quote(std::string_view text);

// The script that prints the 13 facts as one line of JSON, with `root_text` as its root.
[[nodiscard]] std::string system_info_script(std::string_view root_text);

// The program started for the script, found by the system's usual search, and its six arguments.
inline constexpr std::string_view kPowerShellProgram = "powershell.exe";
[[nodiscard]] std::vector<std::string> powershell_arguments(std::string_view script);
// Process creation flag: the PowerShell process gets no console window.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// ---- The Linux road: the helper program that reads the same facts from the operating system. ----

// The helper's file name; it is looked for beside the running executable.
inline constexpr std::string_view kHelperName = "vandrel-sysinfo";
// No more of the helper's output is read than this.
inline constexpr std::size_t kMaxProbeOutput = 1 << 20;

// ---- The command. ----

// Fills the record from the probe's standard output: the bytes as UTF-8 (ill-formed sequences become
// U+FFFD), trimmed of white space, parsed as one JSON value. Strings are taken when they are JSON
// strings, numbers when they are non-negative integers written without fraction or exponent that fit in
// 64 bits; anything else gives the member's default, and a value that is not an object gives every
// default. `db_size_bytes` and `app_version` are not taken from the output. A parse failure gives the
// text of kParseFailedText.
[[nodiscard]] std::variant<SystemInfo, std::string> parse_probe_output(std::string_view output);

// The size of the database file that the SQL bridge opens for the pages, following links; 0 when it
// cannot be read.
[[nodiscard]] std::uint64_t database_size_bytes();

// Runs the command with the given probe program (the helper), which gets the portable root as its one
// argument: the record, or one of the three error texts.
[[nodiscard]] std::variant<SystemInfo, std::string> system_info_with(const std::filesystem::path& probe);

// `vandrel_system_info`: system_info_with the helper beside the running executable.
[[nodiscard]] std::variant<SystemInfo, std::string> vandrel_system_info();

// The command's reply: the record as JSON, or its error text.
[[nodiscard]] platform::Reply vandrel_system_info_reply();

}  // namespace vandrel
