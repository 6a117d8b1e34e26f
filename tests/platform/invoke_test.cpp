// The bridges and the admission rule from the command line: build/vandrel-invoke with --window and
// --origin goes through the same permission set and the same bridges as a page, one process per call.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;

using test_support::ToolRun;

// Runs vandrel-invoke with `options` and `name`, the arguments on standard input.
ToolRun invoke(const std::string& options, const std::string& name, const std::string& args) {
  // The command name is shell-quoted because names such as plugin:fs|write_text_file contain "|".
  // The arguments travel on standard input rather than on the command line.
  ToolRun run = test_support::run_tool(VANDREL_INVOKE, options + " " + test_support::shell_quoted(name), args);
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run;
}

// Each step runs the invoke tool as a new process, so every step that uses the database must load
// it again through --load-db. The steps run in order, each building on the file the earlier ones
// left.
TEST(Invoke, SqlBridgeAcrossProcessesOnTheRealFile) {
  test_support::TempHome home;
  // The database name is expected to resolve inside this data folder, which the final sqlite3
  // check reads directly.
  const fs::path data = home.home() / ".config/tr.vandrel.desktop/data";
  fs::create_directories(data);
  const std::string db = R"("db":"sqlite:data/vandrel.db")";
  struct Step {
    std::string options;
    const char* name;
    std::string args;
    int status;
    const char* out;
  };
  const std::string load = "--load-db sqlite:data/vandrel.db";
  // execute replies with a two-number array and select with an array of row objects. The insert
  // binds its values, so the quote, semicolon and comment marks in the stored text arrive as plain
  // data.
  const Step steps[] = {
      {"", "plugin:sql|load", "{" + db + "}", 0, "\"sqlite:data/vandrel.db\""},
      // Each run is a process of its own: without a load first, the database is not loaded.
      {"", "plugin:sql|execute", "{" + db + R"j(,"query":"CREATE TABLE settings (key TEXT, value TEXT)"})j", 1,
       "\"database sqlite:data/vandrel.db not loaded\""},
      {load, "plugin:sql|execute", "{" + db + R"j(,"query":"CREATE TABLE settings (key TEXT, value TEXT)"})j", 0, "[0,0]"},
      {load, "plugin:sql|execute",
       "{" + db + R"j(,"query":"INSERT INTO settings VALUES (?, ?)","values":["site_url","x'); DROP TABLE settings;--"]})j",
       0, "[1,1]"},
      {load, "plugin:sql|select", "{" + db + R"j(,"query":"SELECT * FROM settings","values":[]})j", 0,
       R"j([{"key":"site_url","value":"x'); DROP TABLE settings;--"}])j"},
      // The load itself goes through the admission rule of the calling window.
      {"--window splashscreen " + load, "plugin:sql|select", "{" + db + R"j(,"query":"SELECT 1"})j", 1,
       "\"Command plugin:sql|load not allowed by ACL\""},
  };
  for (const auto& s : steps) {
    const auto r = invoke(s.options, s.name, s.args);
    EXPECT_EQ(r.status, s.status) << s.options << " " << s.name;
    EXPECT_EQ(r.out, s.out) << s.options << " " << s.name;
  }
  // The sqlite3 tool reads what the bridge wrote.
  std::string out;
  const std::string cmd = "sqlite3 '" + (data / "vandrel.db").string() + "' 'SELECT key, value FROM settings' 2>&1";
  // popen runs the command through the shell, and stderr is merged into `out`. A sqlite3 error
  // therefore shows up in the comparison below, and a failed popen leaves `out` empty so the
  // comparison fails.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  // One row, with its columns joined by sqlite3's default "|" separator and the text exactly as it
  // was bound.
  EXPECT_EQ(out, "site_url|x'); DROP TABLE settings;--\n");
}

// With no options, the fs write is admitted. --window and --origin pick another window or a
// foreign origin, and the admission rule then refuses commands outside that window's permissions
// with exit status 1 and a "not allowed by ACL" reply.
TEST(Invoke, WindowAndOriginGoThroughTheAdmissionRule) {
  test_support::TempHome home;
  fs::create_directories(home.home() / "Desktop");
  const std::string desktop_file = (home.home() / "Desktop/a.txt").string();
  const std::string write = R"({"path":")" + desktop_file + R"(","data":"x"})";
  struct Case {
    const char* options;
    const char* name;
    std::string args;
    int status;
    std::string out;
  };
  // "--window=splashscreen" with an equals sign is accepted like the space form. That window may
  // call the splash-finishing command though it may not write files. Refusals from a bridge
  // itself, such as a forbidden path or a missing display, also exit with status 1.
  const Case cases[] = {
      {"", "plugin:fs|write_text_file", write, 0, "null"},
      {"--window main --origin vandrel://localhost", "plugin:path|join", R"({"paths":["/a","b"]})", 0, "\"/a/b\""},
      {"--window splashscreen", "plugin:fs|write_text_file", write, 1,
       "\"Command plugin:fs|write_text_file not allowed by ACL\""},
      {"--origin https://example.com", "plugin:sql|select", "{}", 1, "\"Command plugin:sql|select not allowed by ACL\""},
      {"--origin https://example.com", "vandrel_finish_splash", "{}", 1,
       "\"Command vandrel_finish_splash not allowed by ACL\""},
      {"--window=splashscreen", "vandrel_finish_splash", "{}", 0, "null"},
      {"", "plugin:window|show", "{}", 1, "\"Command plugin:window|show not allowed by ACL\""},
      {"", "plugin:fs|write_text_file", R"({"path":"/etc/vandrel-test","data":"x"})", 1,
       "\"forbidden path: /etc/vandrel-test\""},
      {"", "plugin:dialog|save", "{}", 1, "\"dialogs are not available without a display\""},
  };
  for (const auto& c : cases) {
    const auto r = invoke(c.options, c.name, c.args);
    EXPECT_EQ(r.status, c.status) << c.options << " " << c.name;
    EXPECT_EQ(r.out, c.out) << c.options << " " << c.name;
  }
  // Confirms that the unoptioned write really reached the Desktop file and did not merely reply
  // null.
  EXPECT_EQ(test_support::read_file(desktop_file), "x");
}

}  // namespace
