/*
 * Drives the fs bridge's write_file and write_text_file commands through a configured Router
 * against a temporary home, checking which paths fall inside the write scope and what reply each
 * refusal gives. Each test gets a fresh TempHome with Desktop and Documents folders and its own
 * router. Writes that should succeed are checked by reading the file back, and refused ones by
 * checking that nothing appeared on disk. One test calls write_in_scope directly to show how
 * PickedPaths widens the scope to a file chosen in a save dialog.
 */
#include "platform/bridges/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::call;

// Builds write_file arguments around a fixed six-element byte array. `extra` is spliced in before
// the closing brace, so it must begin with a comma, as in the append case. The path is pasted in
// without JSON escaping, so callers pass paths with no quote or backslash.
std::string bytes_args(const fs::path& path, const std::string& extra = "") {
  return R"({"path":")" + path.string() + R"(","data":[137,80,78,71,0,255])" + extra + "}";
}

// Creates or truncates `path` and writes `text` in binary mode; the temporary stream closes at the
// end of the statement.
void put_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class FsBridgeTest : public ::testing::Test {
 protected:
  // Both folders are made per test so that writes into them can open; a folder missing inside the
  // scope instead fails with the system's open error, as a later test shows.
  void SetUp() override {
    fs::create_directories(home.home() / "Desktop");
    fs::create_directories(home.home() / "Documents");
  }
  test_support::TempHome home;
  // Members initialise in declaration order, so `home` already exists when configured_router()
  // runs.
  std::unique_ptr<platform::Router> router = test_support::configured_router();
};

TEST_F(FsBridgeTest, WritesBytesAndTextInsideTheFolders) {
  const auto desktop = home.home() / "Desktop";
  // A successful write replies with the JSON text null. The file holds one byte per array element,
  // including the zero, which is why the comparison uses an explicit length of 6.
  auto a = call(*router, "plugin:fs|write_file", bytes_args(desktop / "soy.png"));
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(test_support::read_file(desktop / "soy.png"), std::string("\x89PNG\0\xff", 6));

  a = call(*router, "plugin:fs|write_text_file",
           R"({"path":")" + (home.home() / "Documents/yedek.json").string() + R"(","data":"{\"ş\":1}\n"})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(test_support::read_file(home.home() / "Documents/yedek.json"), "{\"ş\":1}\n");

  // Replaced whole on a second write; a file name relative to the Desktop base folder (18).
  a = call(*router, "plugin:fs|write_text_file", R"({"path":"soy.png","data":"x","options":{"baseDir":18}})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(test_support::read_file(desktop / "soy.png"), "x");

  // The application's data folder lies under a hidden folder, and is covered by its own entries.
  const auto appdata = home.home() / ".local/share/tr.vandrel.desktop";
  fs::create_directories(appdata);
  a = call(*router, "plugin:fs|write_text_file", R"({"path":")" + (appdata / "a.txt").string() + R"(","data":"y"})");
  EXPECT_TRUE(a.ok) << a.json;
}

// Every path in the list must be refused with the same "forbidden path" reply. They cover leaving
// by another root, by "..", or through a symlinked folder or file, and naming a hidden or system
// file.
TEST_F(FsBridgeTest, PathsThatTryToEscapeAreRefusedAndNothingIsWritten) {
  const auto outside = home.outside();
  const auto desktop = home.home() / "Desktop";
  fs::create_symlink(outside, desktop / "link-to-outside");
  fs::create_symlink(outside / "victim.txt", desktop / "file-link");
  fs::create_directories(home.home() / ".config/autostart");
  fs::create_directories(outside / "exists");
  put_file(outside / "file", "");
  fs::create_symlink(outside / "missing", desktop / "dangling-link");
  fs::create_symlink(outside / "file", desktop / "link-to-outside-file");
  const std::string dotdot = desktop.string() + "/../../outside/x.txt";
  const std::string cases[] = {
      (outside / "x.txt").string(),                    // another root
      dotdot,                                          // climbing out with ..
      (desktop / "link-to-outside/x.txt").string(),    // a linked folder leading out
      // Whether a folder outside exists, or is a file, never changes the reply.
      (outside / "exists/x.txt").string(),
      (outside / "missing/x.txt").string(),
      (outside / "file/x.txt").string(),
      "/vandrel-no-such-root/x.txt",
      (desktop / "link-to-outside/exists/x.txt").string(),
      (desktop / "link-to-outside/missing/x.txt").string(),
      (desktop / "link-to-outside/missing/deeper/x.txt").string(),
      (desktop / "dangling-link/x.txt").string(),
      (desktop / "link-to-outside-file/x.txt").string(),
      // Longer than any path the system opens.
      desktop.string() + "/" + std::string(5000, 'a') + "/x.txt",
      (desktop / "file-link").string(),                // a link at the file name itself
      (home.home() / ".bashrc").string(),              // a hidden file under home
      (home.home() / ".config/autostart/x.desktop").string(),
      desktop.string() + "/../.profile",
      "Desktop/relative.txt",                          // relative without a base folder
      "/etc/passwd",
      desktop.string() + "/..",
      desktop.string() + "/",
  };
  // The reply quotes the path as given, and a failed open would instead reply "failed to open". So
  // each check also confirms that the refusal came from the scope test and not from the
  // filesystem.
  for (const auto& path : cases) {
    const auto a = call(*router, "plugin:fs|write_text_file", R"({"path":")" + path + R"(","data":"pwned"})");
    EXPECT_FALSE(a.ok) << path;
    EXPECT_EQ(a.json, "\"forbidden path: " + path + "\"") << path;
  }
  // Only "exists" and "file" were made in outside, so a count of 2 shows that no write created
  // anything there, including through file-link, whose target victim.txt never existed.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);
  EXPECT_TRUE(fs::is_empty(outside / "exists"));
  EXPECT_EQ(test_support::read_file(outside / "file"), "");
  // Neither hidden file may appear, whether named directly or reached from Desktop with "..".
  EXPECT_FALSE(fs::exists(home.home() / ".bashrc"));
  EXPECT_FALSE(fs::exists(home.home() / ".profile"));
}

// Inside the scope, a missing folder or a regular file used as a folder is not a scope refusal.
// The reply is "failed to open" with the system's error text, unlike the same situations outside,
// which all read "forbidden path".
TEST_F(FsBridgeTest, AFolderThatDoesNotOpenInsideTheScopeIsReportedAsSuch) {
  const auto desktop = home.home() / "Desktop";
  put_file(desktop / "file.txt", "");
  fs::create_symlink(desktop / "missing", desktop / "dangling-inside");
  const std::pair<std::string, const char*> cases[] = {
      {(desktop / "missing/x.txt").string(), "No such file or directory"},
      {(desktop / "missing/deeper/x.txt").string(), "No such file or directory"},
      {(desktop / "file.txt/x.txt").string(), "Not a directory"},
  };
  for (const auto& [path, reason] : cases) {
    const auto a = call(*router, "plugin:fs|write_text_file", R"({"path":")" + path + R"(","data":"x"})");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, "\"failed to open " + path + ": " + reason + "\"");
  }
  // A link that leads nowhere could lead outside: refused, as a link leading out is.
  const auto path = (desktop / "dangling-inside/x.txt").string();
  EXPECT_EQ(call(*router, "plugin:fs|write_text_file", R"({"path":")" + path + R"(","data":"x"})").json,
            "\"forbidden path: " + path + "\"");
}

TEST_F(FsBridgeTest, ALinkThenDotDotWritesWhereThePathWasChecked) {
  // ".." applies to the text, as the check does, not to the place the link leads to.
  const auto desktop = home.home() / "Desktop";
  fs::create_symlink(home.outside(), desktop / "link-to-outside");
  const auto a = call(*router, "plugin:fs|write_text_file",
                      R"({"path":")" + (desktop / "link-to-outside/../a.txt").string() + R"(","data":"x"})");
  ASSERT_TRUE(a.ok) << a.json;
  // The file appears in Desktop and outside stays empty; following the link first would instead
  // have put a.txt in the parent of outside.
  EXPECT_EQ(test_support::read_file(desktop / "a.txt"), "x");
  EXPECT_TRUE(fs::is_empty(home.outside()));
}

// A file in Desktop that shares its inode with a file outside must be refused for replace and
// append, as text and as bytes.
TEST_F(FsBridgeTest, AFileWithAnotherHardLinkIsNotWritten) {
  // The other name may lie outside the scope: writing through the inner one would change it.
  const auto outer = home.outside() / "victim.txt";
  put_file(outer, "secret");
  const auto inner = home.home() / "Desktop/linked.txt";
  fs::create_hard_link(outer, inner);
  const std::string path = inner.string();
  const std::pair<const char*, std::string> cases[] = {
      {"plugin:fs|write_text_file", R"({"path":")" + path + R"(","data":"pwned"})"},
      {"plugin:fs|write_text_file", R"({"path":")" + path + R"(","data":"pwned","options":{"append":true}})"},
      {"plugin:fs|write_file", bytes_args(inner)},
      {"plugin:fs|write_file", bytes_args(inner, R"(,"options":{"append":true})")},
  };
  for (const auto& [cmd, args] : cases) {
    const auto a = call(*router, cmd, args);
    EXPECT_FALSE(a.ok) << args;
    EXPECT_EQ(a.json, "\"forbidden path: " + path + "\"") << args;
  }
  EXPECT_EQ(test_support::read_file(outer), "secret");
  // A count still at 2 shows that the inner name was neither unlinked nor replaced by a fresh
  // file.
  EXPECT_EQ(fs::hard_link_count(outer), 2u);
}

TEST_F(FsBridgeTest, AFifoInScopeIsRefusedWithoutHanging) {
  const auto fifo = home.home() / "Desktop/pipe";
  // No process reads from this pipe, so the test finishes only if the bridge refuses it without a
  // blocking open.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto a = call(*router, "plugin:fs|write_text_file", R"({"path":")" + fifo.string() + R"(","data":"x"})");
  EXPECT_FALSE(a.ok);
}

// Byte data must be a JSON array of integers from 0 to 255. Out-of-range, negative, fractional,
// string and string-element values are refused, and so is malformed JSON; none of them creates the
// file.
TEST_F(FsBridgeTest, BadDataIsRejected) {
  const auto p = home.home() / "Desktop/x.bin";
  for (const char* data : {"[256]", "[-1]", "[1.5]", "\"text\"", "[\"1\"]"}) {
    const auto a = call(*router, "plugin:fs|write_file", R"({"path":")" + p.string() + R"(","data":)" + data + "}");
    EXPECT_FALSE(a.ok) << data;
  }
  // Cut short, or followed by more text.
  for (const std::string tail : {"]", "]} x", "],"}) {
    const auto a = call(*router, "plugin:fs|write_file", R"({"path":")" + p.string() + R"(","data":[1,2)" + tail);
    EXPECT_FALSE(a.ok) << tail;
  }
  EXPECT_FALSE(fs::exists(p));
  // write_text_file wants a string, so an array is refused; baseDir 99 is a number the bridge does
  // not accept.
  EXPECT_FALSE(call(*router, "plugin:fs|write_text_file", R"({"path":")" + p.string() + R"(","data":[1]})").ok);
  EXPECT_FALSE(call(*router, "plugin:fs|write_text_file", R"({"path":"x","data":"","options":{"baseDir":99}})").ok);
}

TEST_F(FsBridgeTest, AFilePickedInTheSaveDialogMayBeWrittenOutsideTheFolders) {
  platform::bridges::PickedPaths picked;
  // Takes the fs entries of the main capability's module scopes; .at throws if there are none.
  const auto scopes = std::vector<platform::ScopeEntries>{config::main_capability().module_scopes.at("fs")};
  const auto target = home.outside() / "picked.png";
  // A truthy result marks a refusal and a falsy one a write, as the calls before and after picking
  // show.
  EXPECT_TRUE(platform::bridges::write_in_scope(target.string(), std::span<const char>("a", 1), {}, scopes,
                                                test_support::kIdentifier, &picked));
  // Only once the path is in `picked` may it be written, though it lies outside every folder.
  picked.add(target.string());
  EXPECT_FALSE(platform::bridges::write_in_scope(target.string(), std::span<const char>("a", 1), {}, scopes,
                                                 test_support::kIdentifier, &picked));
  EXPECT_EQ(test_support::read_file(target), "a");
  // Only that file.
  EXPECT_TRUE(platform::bridges::write_in_scope((home.outside() / "other.png").string(),
                                                std::span<const char>("a", 1), {}, scopes, test_support::kIdentifier,
                                                &picked));
  // Picked through a linked folder: written by the name the user saw as well as by its real location.
  fs::create_directories(home.outside() / "real");
  fs::create_symlink(home.outside() / "real", home.outside() / "link");
  // The picked path goes through the symlinked folder and contains "./". After that, both the link
  // name and the real folder's name are accepted, and the write lands in real/b.png.
  picked.add((home.outside() / "link/./b.png").string());
  for (const char* name : {"link/b.png", "real/b.png"}) {
    EXPECT_FALSE(platform::bridges::write_in_scope((home.outside() / name).string(), std::span<const char>("b", 1), {},
                                                   scopes, test_support::kIdentifier, &picked))
        << name;
  }
  EXPECT_EQ(test_support::read_file(home.outside() / "real/b.png"), "b");
}

TEST_F(FsBridgeTest, ScopeFollowsTheRealLocationOfALinkedHome) {
  // $HOME itself a link: its real location is what the scope covers.
  const auto real_home = home.outside() / "real-home";
  fs::create_directories(real_home / "Desktop");
  // link-home is made in the parent of the temporary home, not under it.
  const auto link_home = home.home().parent_path() / "link-home";
  fs::create_symlink(real_home, link_home);
  // HOME is changed after the fixture built the router, so a write that succeeds shows the scope
  // uses HOME as it is when the call is made. The variable is left set for the rest of the test.
  setenv("HOME", link_home.c_str(), 1);
  const auto a = call(*router, "plugin:fs|write_text_file",
                      R"({"path":")" + (link_home / "Desktop/a.txt").string() + R"(","data":"z"})");
  EXPECT_TRUE(a.ok) << a.json;
  EXPECT_EQ(test_support::read_file(real_home / "Desktop/a.txt"), "z");
  // Named by its real location, the same folder is in scope too.
  const auto b = call(*router, "plugin:fs|write_text_file",
                      R"({"path":")" + (real_home / "Desktop/b.txt").string() + R"(","data":"z"})");
  EXPECT_TRUE(b.ok) << b.json;
}

}  // namespace
