/*
 * Builds the system-information command's result. A probe program runs with the portable root as
 * its argument, and its JSON output is read into a SystemInfo. The database size and the program
 * version, which the probe does not report, are then added. write_host_members and to_json give
 * the JSON form, and their key names must match the kStringMembers and kNumberMembers tables that
 * parse_probe_output reads back. ps_quote, system_info_script and powershell_arguments build the
 * PowerShell probe. Failures come back as one of three error texts filled in by fill_in.
 */
#include "src/lib/system_info.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>
#include <system_error>
#include <utility>

#include "config/app_config.h"
#include "platform/app_paths.h"
#include "platform/json.h"
#include "src/lib/child_process.h"
#include "src/lib/portable_root.h"
#include "src/lib/utf8.h"

namespace vandrel {
namespace {

// `pattern` with its "{}" replaced by `detail`.
std::string fill_in(std::string_view pattern, std::string_view detail) {
  std::string out(pattern);
  // Only the first "{}" is replaced, and a pattern without one comes back unchanged: fill_in("x:
  // {}", "y") gives "x: y".
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, detail);
  return out;
}

// The string members of the record, in their order, and where each is kept.
constexpr std::array<std::pair<std::string_view, std::string SystemInfo::*>, 6> kStringMembers = {{
    {"os_caption", &SystemInfo::os_caption},
    {"os_version", &SystemInfo::os_version},
    {"os_architecture", &SystemInfo::os_architecture},
    {"cpu_name", &SystemInfo::cpu_name},
    {"gpu_name", &SystemInfo::gpu_name},
    {"disk_name", &SystemInfo::disk_name},
}};

// The unsigned members that the probe reports.
constexpr std::array<std::pair<std::string_view, std::uint64_t SystemInfo::*>, 7> kNumberMembers = {{
    {"cpu_cores", &SystemInfo::cpu_cores},
    {"cpu_logical", &SystemInfo::cpu_logical},
    {"ram_total_bytes", &SystemInfo::ram_total_bytes},
    {"ram_free_bytes", &SystemInfo::ram_free_bytes},
    {"gpu_memory_bytes", &SystemInfo::gpu_memory_bytes},
    {"disk_total_bytes", &SystemInfo::disk_total_bytes},
    {"disk_free_bytes", &SystemInfo::disk_free_bytes},
}};

// The typographic single quotes that PowerShell also takes as quote characters.
constexpr std::array<std::string_view, 4> kTypographicQuotes = {
    "\xE2\x80\x98",  // U+2018 LEFT SINGLE QUOTATION MARK
    "\xE2\x80\x99",  // U+2019 RIGHT SINGLE QUOTATION MARK
    "\xE2\x80\x9A",  // U+201A SINGLE LOW-9 QUOTATION MARK
    "\xE2\x80\x9B",  // U+201B SINGLE HIGH-REVERSED-9 QUOTATION MARK
};

}  // namespace

// The key names here are the ones parse_probe_output looks up, so renaming one on either side
// makes that member come back as its default.
void write_host_members(platform::JsonWriter& w, const SystemInfo& info) {
  const auto text = [&w](std::string_view key, const std::string& value) {
    w.key(key);
    w.string(value);  // the writer replaces ill-formed UTF-8
  };
  const auto number = [&w](std::string_view key, std::uint64_t value) {
    w.key(key);
    w.unsigned_integer(value);
  };
  text("os_caption", info.os_caption);
  text("os_version", info.os_version);
  text("os_architecture", info.os_architecture);
  text("cpu_name", info.cpu_name);
  number("cpu_cores", info.cpu_cores);
  number("cpu_logical", info.cpu_logical);
  number("ram_total_bytes", info.ram_total_bytes);
  number("ram_free_bytes", info.ram_free_bytes);
  text("gpu_name", info.gpu_name);
  number("gpu_memory_bytes", info.gpu_memory_bytes);
  text("disk_name", info.disk_name);
  number("disk_total_bytes", info.disk_total_bytes);
  number("disk_free_bytes", info.disk_free_bytes);
}

std::string to_json(const SystemInfo& info) {
  std::string out;
  platform::JsonWriter w(out);
  w.begin_object();
  write_host_members(w, info);
  // db_size_bytes and app_version follow the host members, keeping the struct's order; they are
  // the two members the probe output does not supply.
  w.key("db_size_bytes");
  w.unsigned_integer(info.db_size_bytes);
  w.key("app_version");
  w.string(info.app_version);
  w.end_object();
  return out;
}

std::string ps_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Backslashes and ASCII single quotes are doubled in a single pass, so C:\a'b becomes
    // C:\\a''b.
    if (c == '\\' || c == '\'') {
      out.push_back(c);
      out.push_back(c);
      continue;
    }
    bool quote = false;
    for (const std::string_view q : kTypographicQuotes) {
      // Each typographic quote is three UTF-8 bytes; a match is copied twice and i skips its other
      // two bytes, so one U+2019 gives six bytes out.
      if (text.substr(i, q.size()) == q) {
        out.append(q);
        out.append(q);
        i += q.size() - 1;
        quote = true;
        break;
      }
    }
    if (!quote) out.push_back(c);
  }
  return out;
}

std::string system_info_script(std::string_view root_text) {
  std::string s = "\n";
  const auto line = [&s](std::string_view text) {
    s.append(text);
    s.push_back('\n');
  };
  // With errors silenced, a missing CIM instance leaves its variable null, and the [string] and
  // [uint64] casts below turn null into an empty string and 0, so every member is still written.
  line("$ErrorActionPreference='SilentlyContinue';");
  line("$os=Get-CimInstance Win32_OperatingSystem;");
  line("$cs=Get-CimInstance Win32_ComputerSystem;");
  line("$cpu=Get-CimInstance Win32_Processor | Select-Object -First 1;");
  // When there are several adapters, the one reporting the most AdapterRAM is taken.
  line("$gpu=Get-CimInstance Win32_VideoController | Sort-Object AdapterRAM -Descending | Select-Object -First 1;");
  line("$root='" + ps_quote(root_text) + "';");
  // GetPathRoot of C:\app gives C:\, and trimming the backslash leaves C:, the DeviceID form that
  // the Win32_LogicalDisk filter below compares against.
  line("$drive=[System.IO.Path]::GetPathRoot($root).TrimEnd('\\\\');");
  line("$disk=Get-CimInstance Win32_LogicalDisk -Filter (\"DeviceID='\"+$drive+\"'\") | Select-Object -First 1;");
  line("[pscustomobject]@{");
  line(" os_caption=[string]$os.Caption;");
  line(" os_version=[string]$os.Version;");
  line(" os_architecture=[string]$os.OSArchitecture;");
  line(" cpu_name=[string]$cpu.Name;");
  line(" cpu_cores=[uint64]$cpu.NumberOfCores;");
  line(" cpu_logical=[uint64]$cpu.NumberOfLogicalProcessors;");
  line(" ram_total_bytes=[uint64]$cs.TotalPhysicalMemory;");
  // FreePhysicalMemory is reported in kilobytes, hence the factor 1024, while TotalPhysicalMemory
  // above is already in bytes.
  line(" ram_free_bytes=[uint64]$os.FreePhysicalMemory*1024;");
  line(" gpu_name=[string]$gpu.Name;");
  line(" gpu_memory_bytes=[uint64]$gpu.AdapterRAM;");
  line(" disk_name=[string]$drive;");
  line(" disk_total_bytes=[uint64]$disk.Size;");
  line(" disk_free_bytes=[uint64]$disk.FreeSpace");
  line("} | ConvertTo-Json -Compress");
  return s;
}

std::vector<std::string> powershell_arguments(std::string_view script) {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)};
}

std::variant<SystemInfo, std::string> parse_probe_output(std::string_view output) {
  // Ill-formed bytes become U+FFFD before parsing, so both the parser and the copied strings see
  // only valid UTF-8.
  const std::string text = utf8_lossy(output);
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(trim_unicode_space(text));
  } catch (const nlohmann::json::exception& e) {
    // The parser quotes the bytes it last read, which may end inside a character.
    return fill_in(kParseFailedText, utf8_lossy(e.what()));
  }

  SystemInfo info;
  // The version is set before the object check, so even output that is not an object gives a
  // record that carries it.
  info.app_version = std::string(config::kVersion);
  if (!value.is_object()) return info;
  for (const auto& [key, member] : kStringMembers) {
    const auto it = value.find(key);
    // A member whose value has another JSON type keeps its default, so "cpu_name": 5 leaves
    // cpu_name empty.
    if (it != value.end() && it->is_string()) info.*member = it->get<std::string>();
  }
  for (const auto& [key, member] : kNumberMembers) {
    const auto it = value.find(key);
    // is_number_unsigned holds only for non-negative integers, so -1 or 4.0 leaves the member at
    // 0.
    if (it != value.end() && it->is_number_unsigned()) info.*member = it->get<std::uint64_t>();
  }
  return info;
}

std::uint64_t database_size_bytes() {
  const auto path = platform::pages_database_path(config::kIdentifier);
  // With no database path known, the size is 0, the same as for a file that cannot be read.
  if (!path) return 0;
  std::error_code ec;
  const auto size = std::filesystem::file_size(*path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::variant<SystemInfo, std::string> system_info_with(const std::filesystem::path& probe) {
  const std::filesystem::path root = portable_root();
  // The size is read before the probe runs and is attached below only when a record comes back.
  const std::uint64_t db_size = database_size_bytes();

  // The root travels as an argument, byte for byte; it is never part of any script or command text.
  auto run = run_child(probe, {root.native()}, kMaxProbeOutput);
  // A child that cannot start gives the start text with the failure's own wording; a non-zero exit
  // gives the fixed probe text with no detail.
  if (const auto* failed = std::get_if<StartError>(&run)) return fill_in(kStartFailedText, failed->text);
  const auto& child = std::get<ChildOutput>(run);
  if (child.exit_code != 0) return std::string(kProbeFailedText);

  auto parsed = parse_probe_output(child.stdout_bytes);
  // A parse error text passes through unchanged.
  if (auto* info = std::get_if<SystemInfo>(&parsed)) info->db_size_bytes = db_size;
  return parsed;
}

std::variant<SystemInfo, std::string> vandrel_system_info() {
  std::error_code ec;
  // If the executable's link cannot be read, the error's message fills the start text and no
  // helper is run.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fill_in(kStartFailedText, ec.message());
  return system_info_with(exe.parent_path() / std::string(kHelperName));
}

platform::Reply vandrel_system_info_reply() {
  auto result = vandrel_system_info();
  if (const auto* info = std::get_if<SystemInfo>(&result)) return {true, to_json(*info)};
  // The error text is sent as a JSON string value, while a record is sent as its JSON object.
  return {false, platform::json_string(std::get<std::string>(result))};
}

}  // namespace vandrel
