// The Windows road of the system-information command, kept and checked as text, and the step that
// turns a probe's output into the record.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <variant>

#include "src/lib/system_info.h"
#include "src/lib/utf8.h"

namespace vandrel {
namespace {

// ps_quote doubles each backslash and each character that ends a PowerShell single-quoted string,
// meaning the ASCII apostrophe and the typographic single quotes; everything else passes through
// unchanged, so a double quote, a dollar sign or a line break stays as it is.
TEST(PsQuote, DoublesBackslashesAndSingleQuotesOnly) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", ""},
      {"C:\\VANDREL", "C:\\\\VANDREL"},
      {"D:\\Apps", "D:\\\\Apps"},
      {"D:\\Kus'un Yeri", "D:\\\\Kus''un Yeri"},
      {"'", "''"},
      {"\\'", "\\\\''"},
      {"\\\\server\\share", "\\\\\\\\server\\\\share"},
      // Nothing else changes: double quotes, dollars, backticks, semicolons, line breaks, Turkish letters.
      {"E:\\\"a\" $x `b`;\n\xC3\xA7\xC4\xB1", "E:\\\\\"a\" $x `b`;\n\xC3\xA7\xC4\xB1"},
      // PowerShell also ends a single-quoted string at the typographic single quotes; they are doubled.
      {"D:\\Ali\xE2\x80\x99s", "D:\\\\Ali\xE2\x80\x99\xE2\x80\x99s"},
      {"\xE2\x80\x98\xE2\x80\x9A\xE2\x80\x9B", "\xE2\x80\x98\xE2\x80\x98\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B"},
      {"\xE2\x80\x9C\xE2\x80\x9D", "\xE2\x80\x9C\xE2\x80\x9D"},  // double typographic quotes stay
  };
  for (const auto& c : cases) EXPECT_EQ(ps_quote(c.text), c.quoted) << c.text;
}

// The script is a fixed head, one $root line built with ps_quote, and a fixed tail, and the whole
// text is compared. For example, C:\Users\O'Brien\VANDREL gives
// $root='C:\\Users\\O''Brien\\VANDREL';. In the Remove-Item case every apostrophe is doubled, so
// the whole value stays inside a single string literal.
TEST(SystemInfoScript, IsTheTemplateLineByLineWithTheQuotedRoot) {
  const std::string expected_head =
      "\n"
      "$ErrorActionPreference='SilentlyContinue';\n"
      "$os=Get-CimInstance Win32_OperatingSystem;\n"
      "$cs=Get-CimInstance Win32_ComputerSystem;\n"
      "$cpu=Get-CimInstance Win32_Processor | Select-Object -First 1;\n"
      "$gpu=Get-CimInstance Win32_VideoController | Sort-Object AdapterRAM -Descending | Select-Object -First 1;\n";
  // GetPathRoot of D:\Apps is D:\, and TrimEnd drops the backslash to leave D:, the DeviceID form
  // the logical-disk filter matches. FreePhysicalMemory is multiplied by 1024 to turn kilobytes
  // into bytes.
  const std::string expected_tail = R"($drive=[System.IO.Path]::GetPathRoot($root).TrimEnd('\\');
$disk=Get-CimInstance Win32_LogicalDisk -Filter ("DeviceID='"+$drive+"'") | Select-Object -First 1;
[pscustomobject]@{
 os_caption=[string]$os.Caption;
 os_version=[string]$os.Version;
 os_architecture=[string]$os.OSArchitecture;
 cpu_name=[string]$cpu.Name;
 cpu_cores=[uint64]$cpu.NumberOfCores;
 cpu_logical=[uint64]$cpu.NumberOfLogicalProcessors;
 ram_total_bytes=[uint64]$cs.TotalPhysicalMemory;
 ram_free_bytes=[uint64]$os.FreePhysicalMemory*1024;
 gpu_name=[string]$gpu.Name;
 gpu_memory_bytes=[uint64]$gpu.AdapterRAM;
 disk_name=[string]$drive;
 disk_total_bytes=[uint64]$disk.Size;
 disk_free_bytes=[uint64]$disk.FreeSpace
} | ConvertTo-Json -Compress
)";
  const struct {
    std::string root;
    std::string root_line;
  } cases[] = {
      {"D:\\Apps", "$root='D:\\\\Apps';\n"},
      {".", "$root='.';\n"},
      {"C:\\Users\\O'Brien\\VANDREL", "$root='C:\\\\Users\\\\O''Brien\\\\VANDREL';\n"},
      {"E:\\x';Remove-Item C:\\ -Recurse;'", "$root='E:\\\\x'';Remove-Item C:\\\\ -Recurse;''';\n"},
      {"F:\\two\nlines", "$root='F:\\\\two\nlines';\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_info_script(c.root), expected_head + c.root_line + expected_tail) << c.root;
  }
}

// The script travels whole as the sixth argument, after five fixed flags, and kCreateNoWindow
// carries the process-creation flag value for starting it without a console window.
TEST(SystemInfoScript, StartsPowerShellWithSixArgumentsAndNoConsole) {
  const std::string script = system_info_script("D:\\Apps");
  const std::vector<std::string> expected = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                             "-Command", script};
  EXPECT_EQ(powershell_arguments(script), expected);
  EXPECT_EQ(kPowerShellProgram, "powershell.exe");
  EXPECT_EQ(kCreateNoWindow, 0x08000000u);
}

// app_version is filled in because the parse step sets it itself, never from the probe's output.
SystemInfo defaults() {
  SystemInfo info;
  info.app_version = "0.18.1";
  return info;
}

// ADD_FAILURE records the failure and returns an empty record, so the remaining cases in a table
// still run.
SystemInfo parsed(std::string_view output) {
  auto result = parse_probe_output(output);
  if (const auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "output [" << output << "] failed: " << *error;
    return {};
  }
  return std::get<SystemInfo>(result);
}

TEST(ParseProbeOutput, FillsEveryMemberFromAnObject) {
  // Blanks and line breaks around the object are accepted. disk_free_bytes at
  // 18446744073709551615, the largest uint64, shows that the full unsigned range is kept.
  const std::string output =
      " \r\n{\"os_caption\":\"Microsoft Windows 11 Pro\",\"os_version\":\"10.0.22631\","
      "\"os_architecture\":\"64-bit\",\"cpu_name\":\"Intel(R) Core(TM) i5\",\"cpu_cores\":6,"
      "\"cpu_logical\":12,\"ram_total_bytes\":17079205888,\"ram_free_bytes\":8589934592,"
      "\"gpu_name\":\"NVIDIA GeForce RTX 3060\",\"gpu_memory_bytes\":4293918720,\"disk_name\":\"C:\","
      "\"disk_total_bytes\":510770802688,\"disk_free_bytes\":18446744073709551615}\r\n\xE3\x80\x80";
  SystemInfo expected = defaults();
  expected.os_caption = "Microsoft Windows 11 Pro";
  expected.os_version = "10.0.22631";
  expected.os_architecture = "64-bit";
  expected.cpu_name = "Intel(R) Core(TM) i5";
  expected.cpu_cores = 6;
  expected.cpu_logical = 12;
  expected.ram_total_bytes = 17079205888u;
  expected.ram_free_bytes = 8589934592u;
  expected.gpu_name = "NVIDIA GeForce RTX 3060";
  expected.gpu_memory_bytes = 4293918720u;
  expected.disk_name = "C:";
  expected.disk_total_bytes = 510770802688u;
  expected.disk_free_bytes = 18446744073709551615u;
  EXPECT_EQ(parsed(output), expected);
}

TEST(ParseProbeOutput, MembersOfAnotherTypeOrRangeTakeTheirDefault) {
  const auto with = [](auto set) {
    SystemInfo info = defaults();
    set(info);
    return info;
  };
  const struct {
    std::string output;
    SystemInfo expected;
  } cases[] = {
      {"[1,2,3]", defaults()},
      {"[{\"cpu_cores\":4}]", defaults()},
      {"\"os_caption\"", defaults()},
      {"42", defaults()},
      {"null", defaults()},
      {"{}", defaults()},
      {"{\"cpu_cores\":-1}", defaults()},
      {"{\"cpu_cores\":-0}", defaults()},
      {"{\"cpu_cores\":1.5}", defaults()},
      {"{\"cpu_cores\":4.0}", defaults()},
      {"{\"cpu_cores\":4e0}", defaults()},
      {"{\"cpu_cores\":18446744073709551616}", defaults()},
      {"{\"cpu_cores\":123456789012345678901234567890}", defaults()},
      {"{\"cpu_cores\":\"4\"}", defaults()},
      {"{\"cpu_cores\":true}", defaults()},
      {"{\"cpu_cores\":null}", defaults()},
      {"{\"cpu_cores\":0}", defaults()},
      {"{\"cpu_cores\":4}", with([](SystemInfo& i) { i.cpu_cores = 4; })},
      {"{\"os_caption\":7}", defaults()},
      {"{\"os_caption\":null}", defaults()},
      {"{\"os_caption\":[\"Windows\"]}", defaults()},
      {"{\"OS_CAPTION\":\"x\",\"os caption\":\"y\"}", defaults()},
      {"{\"os_caption\":\"\"}", defaults()},
      {"{\"os_caption\":\"a\\\"b\\\\c\\u0000d\"}", with([](SystemInfo& i) { i.os_caption = std::string("a\"b\\c\0d", 7); })},
      // Ill-formed UTF-8 in the output becomes U+FFFD before it is parsed.
      {"{\"disk_name\":\"/mnt/g\xFCvercin\"}", with([](SystemInfo& i) { i.disk_name = "/mnt/g\xEF\xBF\xBDvercin"; })},
      // The database size and the version never come from the output.
      {"{\"db_size_bytes\":99,\"app_version\":\"9.9.9\"}", defaults()},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.output), c.expected) << c.output;
}

// A missing value, a truncated one, a second value, a leading zero, single quotes and a raw
// control character are all refused. So is a megabyte of opening brackets, which must fail without
// deep recursion. Each refusal is the fixed prefix followed by the parser's own detail, which must
// not be empty.
TEST(ParseProbeOutput, TextThatIsNotOneJsonValueIsRefused) {
  const std::string cases[] = {
      "",
      " \n\t",
      "not json",
      "{\"cpu_cores\":4",
      "{\"cpu_cores\":4} {}",
      "{\"cpu_cores\":04}",
      "{'cpu_cores':4}",
      std::string(1 << 20, '['),  // deep nesting does not exhaust the stack
      std::string("{\"a\":\"\0\"}", 9),  // a raw control character in a string
  };
  for (const auto& output : cases) {
    const auto result = parse_probe_output(output);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << output.substr(0, 40);
    EXPECT_TRUE(std::get<std::string>(result).starts_with("Sistem bilgisi cozumlenemedi: "))
        << std::get<std::string>(result);
    EXPECT_GT(std::get<std::string>(result).size(), std::string_view("Sistem bilgisi cozumlenemedi: ").size());
  }
}

// The parser's own text quotes the bytes it last read, which can stop inside a character; the refusal
// still goes to the page as a JSON string, so it must stay UTF-8 text.
TEST(ParseProbeOutput, RefusalTextIsUtf8WhereTheParserStopsInsideACharacter) {
  const std::string cases[] = {
      "\xC3\xA7",                  // ç where a value should start
      "tru\xE2\x82\xAC",           // a literal cut by a three-byte character
      "{\"a\":\xC3\xA7}",
      "[1,\xF0\x9F\x90\xA6]",      // a four-byte character
      "\xFC",                      // not UTF-8: its U+FFFD is cut in turn
  };
  for (const auto& output : cases) {
    const auto result = parse_probe_output(output);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << output;
    const std::string& text = std::get<std::string>(result);
    EXPECT_TRUE(text.starts_with("Sistem bilgisi cozumlenemedi: ")) << text;
    // The whole refusal is checked, so a quoted fragment that ends partway through a multi-byte
    // character fails this test.
    EXPECT_TRUE(is_valid_utf8(text)) << text;
  }
}

// to_json writes every member in the record's fixed order, including db_size_bytes and
// app_version, which the parse step ignores. It escapes quotes, tabs and backslashes and prints
// the uint64 maximum in full.
TEST(SystemInfoJson, MembersInTheRecordOrderWithTextEscaped) {
  SystemInfo info = defaults();
  info.os_caption = "Debian \"12\"";
  info.cpu_name = "Tab\there";
  info.cpu_cores = 8;
  info.cpu_logical = 16;
  info.ram_total_bytes = 18446744073709551615u;
  info.disk_name = "C:\\";
  info.db_size_bytes = 40960;
  EXPECT_EQ(to_json(info),
            "{\"os_caption\":\"Debian \\\"12\\\"\",\"os_version\":\"\",\"os_architecture\":\"\","
            "\"cpu_name\":\"Tab\\there\",\"cpu_cores\":8,\"cpu_logical\":16,"
            "\"ram_total_bytes\":18446744073709551615,\"ram_free_bytes\":0,\"gpu_name\":\"\","
            "\"gpu_memory_bytes\":0,\"disk_name\":\"C:\\\\\",\"disk_total_bytes\":0,\"disk_free_bytes\":0,"
            "\"db_size_bytes\":40960,\"app_version\":\"0.18.1\"}");
}

// Quotes, a newline, non-ASCII text and an embedded NUL all survive to_json followed by
// parse_probe_output. Equality holds because db_size_bytes stays at its default and app_version is
// set by the parse step anyway.
TEST(SystemInfoJson, RoundTripsThroughTheParseStep) {
  SystemInfo info = defaults();
  info.os_caption = "Windows \xC3\x87ok \"g\xC3\xBCzel\"\n";
  info.cpu_cores = 6;
  info.disk_free_bytes = 1;
  info.gpu_name = std::string("nul\0inside", 10);
  const auto back = parse_probe_output(to_json(info));
  ASSERT_TRUE(std::holds_alternative<SystemInfo>(back));
  EXPECT_EQ(std::get<SystemInfo>(back), info);
}

}  // namespace
}  // namespace vandrel
