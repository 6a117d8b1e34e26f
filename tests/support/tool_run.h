// Running the project's command-line tools from tests, as a user would from a shell.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace test_support {

struct ToolRun {
  int status = -1;  // the exit status; -1 when the process did not exit normally
  std::string out;  // everything written to standard output
};

// `s` in single quotes for the shell.
inline std::string shell_quoted(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// Runs a shell command line and collects its standard output and exit status.
inline ToolRun run_command(const std::string& command) {
  ToolRun run;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) run.out.append(buf, n);
    const int st = ::pclose(p);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return run;
}

// Runs `tool` with `arguments` (already quoted for the shell) and `input` on standard input;
// standard error is dropped.
inline ToolRun run_tool(std::string_view tool, const std::string& arguments, std::string_view input) {
  std::string name = (std::filesystem::temp_directory_path() / "vandrel-tool-input-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return {};
  ::close(fd);
  { std::ofstream(name, std::ios::binary) << input; }
  ToolRun run = run_command(shell_quoted(tool) + " " + arguments + " < " + shell_quoted(name) + " 2>/dev/null");
  std::filesystem::remove(name);
  return run;
}

// The arguments of parse_access_table: the file's bytes as an array of numbers and the table name,
// given as JSON text (so that tests can send any JSON value there).
template <class ByteRange>
std::string access_table_request(const ByteRange& bytes, std::string_view table_json) {
  std::string request = R"({"bytes":[)";
  bool first = true;
  for (const auto b : bytes) {
    if (!first) request += ',';
    request += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(b)));
    first = false;
  }
  request += R"(],"table":)";
  request += table_json;
  return request + "}";
}

}  // namespace test_support
