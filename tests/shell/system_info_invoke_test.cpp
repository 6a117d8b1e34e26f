// vandrel_system_info through the real dispatcher: vandrel-invoke finds the helper beside itself.
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/shell/env_guard.h"
#include "tests/shell/temp_dir.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using vandrel::testing::EnvGuard;
using vandrel::testing::TempDir;

using test_support::shell_quoted;
using test_support::ToolRun;

// Runs `tool` NAME with `input` on standard input; the environment is this process's.
ToolRun invoke(const fs::path& tool, const std::string& name, const std::string& input) {
  // The tool path is a parameter so that a copy placed elsewhere can be run; the helper is looked
  // for beside whichever copy runs.
  return test_support::run_tool(tool.string(), name, input);
}

// df prints a header and then one line for the file system holding the path; tail keeps that line,
// which is its mount point, and trailing newlines are stripped so it can be compared with
// disk_name.
std::string df_target(const fs::path& path) {
  std::string out = test_support::run_command("df --output=target " + shell_quoted(path.string()) + " | tail -n 1").out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class SystemInfoInvoke : public ::testing::Test {
 protected:
  // The portable root and XDG_CONFIG_HOME both point into a fresh temporary folder, so the disk
  // and database size come from files the test makes; the ASSERT stops the test if no folder could
  // be made.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    root_env_.set(dir_.path().string());
    config_env_.set((dir_.path() / "config").string());
  }
  TempDir dir_;
  EnvGuard root_env_{"VANDREL_PORTABLE_ROOT"};
  EnvGuard config_env_{"XDG_CONFIG_HOME"};
};

TEST_F(SystemInfoInvoke, RepliesWithTheRecordInOrderAndIgnoresArguments) {
  // The database is looked for under XDG_CONFIG_HOME at tr.vandrel.desktop/data/vandrel.db, so the
  // 4096 zero bytes written here must come back as db_size_bytes 4096.
  fs::create_directories(dir_.path() / "config" / "tr.vandrel.desktop" / "data");
  dir_.write("config/tr.vandrel.desktop/data/vandrel.db", std::string(4096, '\0'));

  // The second input has wrong types and unknown keys; success with the same record shows the
  // command reads none of its arguments.
  for (const std::string args : {"{}", R"({"bytes":"x","table":7,"unrelated":[1,2,{"a":null}]})"}) {
    const ToolRun run = invoke(VANDREL_INVOKE, "vandrel_system_info", args);
    ASSERT_EQ(run.status, 0) << run.out;
    // ordered_json keeps members in the order the tool wrote them, so the key list checks order as
    // well as presence.
    const auto reply = nlohmann::ordered_json::parse(run.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items()) keys.push_back(key);
    const std::vector<std::string> expected = {
        "os_caption", "os_version", "os_architecture", "cpu_name", "cpu_cores", "cpu_logical",
        "ram_total_bytes", "ram_free_bytes", "gpu_name", "gpu_memory_bytes", "disk_name",
        "disk_total_bytes", "disk_free_bytes", "db_size_bytes", "app_version"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(reply["db_size_bytes"], 4096);
    EXPECT_EQ(reply["app_version"], "0.18.1");
    EXPECT_EQ(reply["disk_name"], df_target(dir_.path()));
    EXPECT_GE(reply["cpu_logical"].get<std::uint64_t>(), 1u);
    EXPECT_GT(reply["ram_total_bytes"].get<std::uint64_t>(), 0u);
  }
}

TEST_F(SystemInfoInvoke, AwkwardRootsReachTheDiskFacts) {
  const std::string base = dir_.path().string();
  for (const std::string name : {"it's", "\"double\"", "back\\slash", "two  spaces", "new\nline",
                                 "$(touch pwned)", "\xC3\xA7\xC4\xB1k\xC4\xB1\xC5\x9F"}) {
    // Each name holds quotes, backslashes, blanks, a newline or shell substitution text; the
    // folder is never created, yet disk_name must be the mount point of the temporary folder that
    // contains it.
    root_env_.set("  " + base + "/" + name + "  ");  // blanks around are trimmed; the folder need not exist
    const ToolRun run = invoke(VANDREL_INVOKE, "vandrel_system_info", "{}");
    ASSERT_EQ(run.status, 0) << name << ": " << run.out;
    EXPECT_EQ(nlohmann::json::parse(run.out)["disk_name"], df_target(dir_.path())) << name;
  }
  // The substitution text in one of the names must never have been run by a shell.
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
}

TEST_F(SystemInfoInvoke, WithoutTheHelperBesideItTheStartFails) {
  // A lone copy has no helper beside it, so starting the helper fails; the reply is status 1 with
  // the system's error text.
  const fs::path lonely = dir_.path() / "vandrel-invoke";
  fs::copy_file(VANDREL_INVOKE, lonely);
  // owner_all gives the copy read, write and execute rights for its owner so that it can be
  // started.
  fs::permissions(lonely, fs::perms::owner_all);
  const ToolRun run = invoke(lonely, "vandrel_system_info", "{}");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "\"Sistem bilgisi okunamadi: No such file or directory\"\n");
}

}  // namespace
