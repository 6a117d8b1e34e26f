/*
 * Checks the path bridge through a configured router. Directory codes resolve under a temporary
 * home, and user folders are read from the user-dirs file. join, normalize, dirname, basename,
 * extname and is_absolute are compared against exact JSON replies.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dirs.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::call;

// Replies are JSON strings, so an expected path is wrapped in quotes before it is compared with
// a.json.
std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

TEST(PathService, ResolvesBaseFoldersUnderTheHome) {
  test_support::TempHome home;
  auto router = test_support::configured_router();
  const auto& h = home.home();
  struct Case {
    int dir;
    fs::path expected;
  };
  // Each directory code is paired with the path the service must return when no user-dirs file
  // exists.
  const Case cases[] = {
      {18, h / "Desktop"},
      {6, h / "Documents"},
      {7, h / "Downloads"},
      {21, h},
      {13, h / ".config/tr.vandrel.desktop"},
      {14, h / ".local/share/tr.vandrel.desktop"},
      {16, h / ".cache/tr.vandrel.desktop"},
  };
  for (const auto& c : cases) {
    const auto a = call(*router, "plugin:path|resolve_directory", "{\"directory\":" + std::to_string(c.dir) + "}");
    EXPECT_TRUE(a.ok) << c.dir;
    EXPECT_EQ(a.json, quoted(c.expected)) << c.dir;
  }
  // A path member is appended under the resolved folder, for example Desktop plus soy.png.
  const auto with_path = call(*router, "plugin:path|resolve_directory", R"({"directory":18,"path":"soy.png"})");
  EXPECT_EQ(with_path.json, quoted(h / "Desktop/soy.png"));
  // Codes 0 and 24, a code given as text, and a missing member are each refused.
  for (const char* bad : {R"({"directory":0})", R"({"directory":24})", R"({"directory":"18"})", "{}"}) {
    EXPECT_FALSE(call(*router, "plugin:path|resolve_directory", bad).ok) << bad;
  }
}

TEST(PathService, UserFoldersComeFromTheUserDirsFile) {
  test_support::TempHome home;
  auto router = test_support::configured_router();
  fs::create_directories(home.home() / ".config");
  // The file covers a comment line, a $HOME prefix, an absolute path, a bare $HOME/ and an escaped
  // quote inside a value.
  std::ofstream(home.home() / ".config/user-dirs.dirs")
      << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Masaüstü\"\nXDG_DOCUMENTS_DIR=\"/srv/belgeler\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_MUSIC_DIR=\"$HOME/M\\\"x\"\n";
  EXPECT_EQ(call(*router, "plugin:path|resolve_directory", R"({"directory":18})").json,
            quoted(home.home() / "Masaüstü"));
  EXPECT_EQ(call(*router, "plugin:path|resolve_directory", R"({"directory":6})").json, "\"/srv/belgeler\"");
  // The trailing slash of "$HOME/" is dropped, so the reply is the home folder itself.
  EXPECT_EQ(call(*router, "plugin:path|resolve_directory", R"({"directory":7})").json, quoted(home.home()));
  // The escaped quote stays part of the folder name and is escaped again in the JSON reply.
  EXPECT_EQ(call(*router, "plugin:path|resolve_directory", R"({"directory":1})").json,
            "\"" + home.home().string() + "/M\\\"x\"");
  // No fallback for the other user folders.
  EXPECT_FALSE(call(*router, "plugin:path|resolve_directory", R"({"directory":8})").ok);
}

TEST(PathService, JoinAndTheOtherOperations) {
  auto router = test_support::configured_router();
  struct Case {
    const char* cmd;
    const char* args;
    const char* reply;
  };
  // A later absolute part replaces what came before, dot segments are resolved, an empty part adds
  // nothing, and an empty list gives ".".
  static const Case kCases[] = {
      {"join", R"({"paths":["/home/u/Desktop","soy.png"]})", "\"/home/u/Desktop/soy.png\""},
      {"join", R"({"paths":["/a/b/","./c","../d"]})", "\"/a/b/d\""},
      {"join", R"({"paths":["/a","/b"]})", "\"/b\""},
      {"join", R"({"paths":["a",""]})", "\"a\""},
      {"join", R"({"paths":[]})", "\".\""},
      {"normalize", R"({"path":"/a//b/./c/.."})", "\"/a/b\""},
      {"normalize", R"({"path":"/../x"})", "\"/x\""},
      {"dirname", R"({"path":"/a/b.png"})", "\"/a\""},
      {"basename", R"({"path":"/a/b.png","ext":".png"})", "\"b\""},
      {"extname", R"({"path":"/a/b.tar.gz"})", "\"gz\""},
      {"is_absolute", R"({"path":"/a"})", "true"},
      {"is_absolute", R"({"path":"a"})", "false"},
  };
  for (const auto& c : kCases) {
    const auto a = call(*router, std::string("plugin:path|") + c.cmd, c.args);
    EXPECT_TRUE(a.ok) << c.cmd << c.args << a.json;
    EXPECT_EQ(a.json, c.reply) << c.cmd << c.args;
  }
  // A list member that is not text fails, and so does extname on a name with no extension.
  EXPECT_FALSE(call(*router, "plugin:path|join", R"({"paths":["a",1]})").ok);
  EXPECT_FALSE(call(*router, "plugin:path|extname", R"({"path":"/a/b"})").ok);
}

}  // namespace
