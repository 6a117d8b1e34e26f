/*
 * Checks the program's permission set, its admission of calls, and path glob matching. The
 * main-capability tests pin the exact grants per module and the file scope's folders. A table of
 * window, origin and name cases runs through platform::admit with the program's own origin, and a
 * hand-built set checks that denial wins and how remote grants match. The glob tests cover
 * match_path and escape_glob.
 */
#include "platform/acl.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/capability.h"
#include "platform/glob.h"

namespace {

// The program's own origin; admit is given it to decide which callers count as local.
constexpr std::string_view kOrigin = "vandrel://localhost";

// Every allowed name must split into module and operation and carry exactly one grant: local
// origin, window "main", no webview patterns, no scope reference.
TEST(MainCapability, GrantsEveryOperationOnceToTheMainWindowsOwnPages) {
  const auto set = config::main_capability();
  EXPECT_EQ(set.identifier, "main-capability");
  EXPECT_FALSE(set.checks_shell_commands);
  EXPECT_TRUE(set.denied.empty());
  EXPECT_TRUE(set.operation_scopes.empty());

  std::map<std::string, int> per_module;
  for (const auto& [name, grants] : set.allowed) {
    const auto plugin = platform::split_plugin_name(name);
    ASSERT_TRUE(plugin) << name;
    ++per_module[std::string(plugin->module)];
    ASSERT_EQ(grants.size(), 1u) << name;
    const auto& g = grants.front();
    EXPECT_EQ(g.origin.kind, platform::GrantOrigin::Kind::kLocal) << name;
    EXPECT_EQ(g.window_patterns, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(g.webview_patterns.empty()) << name;
    EXPECT_FALSE(g.scope_ref) << name;
  }
  // 103 is the sum of the per-module counts below: 8+3+4+4+5+22+8+1+4+12+4+28.
  EXPECT_EQ(set.allowed.size(), 103u);
  const std::map<std::string, int> expected{{"app", 8},   {"dialog", 3},    {"event", 4}, {"fs", 4},
                                            {"image", 5}, {"menu", 22},     {"path", 8},  {"resources", 1},
                                            {"sql", 4},   {"tray", 12},     {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_module, expected);
}

TEST(MainCapability, FsScopeIsTheFiveFoldersAndEverythingBeneath) {
  const auto set = config::main_capability();
  ASSERT_EQ(set.module_scopes.size(), 1u);
  const auto& fs = set.module_scopes.at("fs");
  EXPECT_TRUE(fs.deny.empty());
  const std::vector<std::string> expected{"$APPDATA", "$APPDATA/**/*", "$HOME",     "$HOME/**/*",
                                          "$DOWNLOAD", "$DOWNLOAD/**/*", "$DOCUMENT", "$DOCUMENT/**/*",
                                          "$DESKTOP", "$DESKTOP/**/*"};
  std::vector<std::string> got;
  for (const auto& entry : fs.allow) {
    const auto* map = std::get_if<platform::ScopeValue::Map>(&entry.value);
    ASSERT_TRUE(map != nullptr);
    ASSERT_EQ(map->size(), 1u);  // the single key `path`
    const auto* path = entry.text_at("path");
    ASSERT_TRUE(path != nullptr);
    got.push_back(*path);
  }
  // Compared as a vector, so the order of the allow entries is pinned too.
  EXPECT_EQ(got, expected);
}

// One row: the window label (used as both window and webview label), the calling page's origin,
// the operation name and the expected result.
struct AdmissionCase {
  const char* window;
  const char* origin;
  const char* name;
  bool admitted;
};

TEST(Admission, TableOverWindowsOriginsAndNames) {
  // Plugin names are refused to the splash window, while shell commands pass for any window with
  // the local origin, because main_capability leaves checks_shell_commands false.
  static const AdmissionCase kCases[] = {
      // The pages' eight operations, from the main window's own pages.
      {"main", "vandrel://localhost", "plugin:sql|select", true},
      {"main", "vandrel://localhost", "plugin:sql|execute", true},
      {"main", "vandrel://localhost", "plugin:sql|load", true},
      {"main", "vandrel://localhost", "plugin:fs|write_file", true},
      {"main", "vandrel://localhost", "plugin:fs|write_text_file", true},
      {"main", "vandrel://localhost", "plugin:dialog|save", true},
      {"main", "vandrel://localhost", "plugin:path|resolve_directory", true},
      {"main", "vandrel://localhost", "plugin:path|join", true},
      // Admitted though no page calls them.
      {"main", "vandrel://localhost", "plugin:dialog|message", true},
      {"main", "vandrel://localhost", "plugin:dialog|open", true},
      {"main", "vandrel://localhost", "plugin:sql|close", true},
      {"main", "vandrel://localhost", "plugin:window|internal_toggle_maximize", true},
      {"main", "vandrel://localhost", "plugin:app|platform_version", true},
      // The splash window is granted nothing.
      {"splashscreen", "vandrel://localhost", "plugin:sql|select", false},
      {"splashscreen", "vandrel://localhost", "plugin:path|join", false},
      // Window operations outside the 28.
      {"main", "vandrel://localhost", "plugin:window|show", false},
      {"main", "vandrel://localhost", "plugin:window|hide", false},
      {"main", "vandrel://localhost", "plugin:window|close", false},
      {"main", "vandrel://localhost", "plugin:window|create", false},
      {"main", "vandrel://localhost", "plugin:window|set_position", false},
      {"main", "vandrel://localhost", "plugin:window|set_size", false},
      {"main", "vandrel://localhost", "plugin:window|set_focus", false},
      {"main", "vandrel://localhost", "plugin:window|set_title", false},
      {"main", "vandrel://localhost", "plugin:window|minimize", false},
      {"main", "vandrel://localhost", "plugin:window|maximize", false},
      // The file bridge reads nothing, creates no folder, removes nothing.
      {"main", "vandrel://localhost", "plugin:fs|read_file", false},
      {"main", "vandrel://localhost", "plugin:fs|read_text_file", false},
      {"main", "vandrel://localhost", "plugin:fs|mkdir", false},
      {"main", "vandrel://localhost", "plugin:fs|remove", false},
      {"main", "vandrel://localhost", "plugin:fs|read_dir", false},
      // Only local grants: a remote page in the main window gets nothing.
      {"main", "https://example.com", "plugin:sql|execute", false},
      {"main", "http://localhost:5238", "plugin:sql|select", false},
      {"main", "vandrel://localhost.example.com", "plugin:sql|select", false},
      {"main", "", "plugin:sql|select", false},
      // Labels match whole and case-sensitively.
      {"Main", "vandrel://localhost", "plugin:sql|select", false},
      {"main2", "vandrel://localhost", "plugin:sql|select", false},
      {"", "vandrel://localhost", "plugin:sql|select", false},
      // Names match whole.
      {"main", "vandrel://localhost", "plugin:sql|select ", false},
      {"main", "vandrel://localhost", "plugin:SQL|select", false},
      {"main", "vandrel://localhost", "plugin:sql", false},
      {"main", "vandrel://localhost", "plugin:sql|select|x", false},
      // The shell's own commands: the application's own pages in any window, nobody else.
      {"main", "vandrel://localhost", "parse_access_table", true},
      {"main", "vandrel://localhost", "vandrel_system_info", true},
      {"splashscreen", "vandrel://localhost", "vandrel_finish_splash", true},
      {"anything", "vandrel://localhost", "vandrel_finish_splash", true},
      {"main", "https://example.com", "vandrel_system_info", false},
      {"splashscreen", "https://example.com", "vandrel_finish_splash", false},
      {"main", "", "parse_access_table", false},
  };
  const auto set = config::main_capability();
  for (const auto& c : kCases) {
    // The caller is built from the window label twice and the case's origin.
    const auto a = platform::admit(set, kOrigin, c.name, {c.window, c.window, c.origin});
    EXPECT_EQ(a.admitted, c.admitted) << c.window << " " << c.origin << " " << c.name;
  }
}

// Only fs operations carry the module scope; its 10 allow entries are the five folders, each
// twice. An sql operation carries none.
TEST(Admission, FileOperationsCarryTheModuleScopeAndOthersNone) {
  const auto set = config::main_capability();
  const platform::Caller main{"main", "main", kOrigin};
  const auto fs = platform::admit(set, kOrigin, "plugin:fs|write_file", main);
  ASSERT_TRUE(fs.admitted);
  ASSERT_EQ(fs.scopes.size(), 1u);
  EXPECT_EQ(fs.scopes[0]->allow.size(), 10u);
  EXPECT_TRUE(platform::admit(set, kOrigin, "plugin:sql|select", main).scopes.empty());
}

TEST(Admission, DeniedWinsAndRemoteGrantsMatchTheirPatternOnly) {
  platform::PermissionSet set;
  const platform::OperationGrant remote{{platform::GrantOrigin::Kind::kRemote, "https://*.example.com"}, {"w*"}, {}, {}};
  const platform::OperationGrant local{{platform::GrantOrigin::Kind::kLocal, {}}, {"*"}, {}, {}};
  set.allowed["plugin:a|b"] = {remote};
  set.allowed["plugin:a|c"] = {local};
  set.denied["plugin:a|c"] = {local};
  // "win" matches "w*" and x.example.com matches the pattern. The next lines fail one condition
  // each: a different domain, the local origin (remote grants do not match it), and window "main"
  // outside "w*".
  EXPECT_TRUE(platform::admit(set, kOrigin, "plugin:a|b", {"win", "win", "https://x.example.com"}).admitted);
  EXPECT_FALSE(platform::admit(set, kOrigin, "plugin:a|b", {"win", "win", "https://example.org"}).admitted);
  EXPECT_FALSE(platform::admit(set, kOrigin, "plugin:a|b", {"win", "win", kOrigin}).admitted);
  EXPECT_FALSE(platform::admit(set, kOrigin, "plugin:a|b", {"main", "main", "https://x.example.com"}).admitted);
  // The name is both allowed and denied, and the denial wins.
  EXPECT_FALSE(platform::admit(set, kOrigin, "plugin:a|c", {"main", "main", kOrigin}).admitted);
  // With shell commands checked, they need a grant too.
  set.checks_shell_commands = true;
  // The same command is admitted under main_capability, where shell commands are not checked; here
  // there is no grant for it.
  EXPECT_FALSE(platform::admit(set, kOrigin, "vandrel_system_info", {"main", "main", kOrigin}).admitted);
}

TEST(Glob, PathPatterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  static const Case kCases[] = {
      {"/home/u", "/home/u", true},
      {"/home/u", "/home/u/a", false},
      {"/home/u/**/*", "/home/u", false},
      {"/home/u/**/*", "/home/u/a.png", true},
      {"/home/u/**/*", "/home/u/a/b/c.png", true},
      {"/home/u/**/*", "/home/uv/a.png", false},
      {"/home/u/**/*", "/home/a.png", false},
      // Hidden parts only where the pattern names them.
      {"/home/u/**/*", "/home/u/.bashrc", false},
      {"/home/u/**/*", "/home/u/.config/autostart/x.desktop", false},
      {"/home/u/**/*", "/home/u/a/.hidden/b", false},
      {"/home/u/.local/share/app/**/*", "/home/u/.local/share/app/x.json", true},
      // Escaped folder names with glob characters match only themselves.
      {"/home/\\[a\\]/**/*", "/home/[a]/x", true},
      {"/home/\\[a\\]/**/*", "/home/a/x", false},
      {"/home/\\*/**/*", "/home/b/x", false},
      {"/home/*/x", "/home/b/x", true},
      {"/home/*/x", "/home/b/c/x", false},
      {"/home/b?/x", "/home/bc/x", true},
      {"/home/[a-c]/x", "/home/b/x", true},
      {"/home/[!a-c]/x", "/home/b/x", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(platform::match_path(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
  // Each of [, ], *, ? and the backslash itself gets a backslash in front.
  EXPECT_EQ(platform::escape_glob("/a[b]*?\\"), "/a\\[b\\]\\*\\?\\\\");
  EXPECT_TRUE(platform::match_path(platform::escape_glob("/we*ird[1]?") + "/**/*", "/we*ird[1]?/f"));
}

}  // namespace
