#include "platform/bridges/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::call;

std::string bytes_args(const fs::path& path, const std::string& extra = "") {
  return R"({"path":")" + path.string() + R"(","data":[137,80,78,71,0,255])" + extra + "}";
}

class FsBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.home() / "Desktop");
    fs::create_directories(home.home() / "Documents");
  }
  test_support::TempHome home;
  std::unique_ptr<platform::Router> router = test_support::configured_router();
};

TEST_F(FsBridgeTest, WritesBytesAndTextInsideTheFolders) {
  const auto desktop = home.home() / "Desktop";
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

TEST_F(FsBridgeTest, PathsThatTryToEscapeAreRefusedAndNothingIsWritten) {
  const auto outside = home.outside();
  const auto desktop = home.home() / "Desktop";
  fs::create_symlink(outside, desktop / "link-to-outside");
  fs::create_symlink(outside / "victim.txt", desktop / "file-link");
  fs::create_directories(home.home() / ".config/autostart");
  const std::string dotdot = desktop.string() + "/../../outside/x.txt";
  const std::string cases[] = {
      (outside / "x.txt").string(),                    // another root
      dotdot,                                          // climbing out with ..
      (desktop / "link-to-outside/x.txt").string(),    // a linked folder leading out
      (desktop / "file-link").string(),                // a link at the file name itself
      (home.home() / ".bashrc").string(),              // a hidden file under home
      (home.home() / ".config/autostart/x.desktop").string(),
      desktop.string() + "/../.profile",
      "Desktop/relative.txt",                          // relative without a base folder
      "/etc/passwd",
      desktop.string() + "/..",
      desktop.string() + "/",
  };
  for (const auto& path : cases) {
    const auto a = call(*router, "plugin:fs|write_text_file", R"({"path":")" + path + R"(","data":"pwned"})");
    EXPECT_FALSE(a.ok) << path;
    EXPECT_EQ(a.json, "\"forbidden path: " + path + "\"") << path;
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(home.home() / ".bashrc"));
  EXPECT_FALSE(fs::exists(home.home() / ".profile"));
}

TEST_F(FsBridgeTest, AFifoInScopeIsRefusedWithoutHanging) {
  const auto fifo = home.home() / "Desktop/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto a = call(*router, "plugin:fs|write_text_file", R"({"path":")" + fifo.string() + R"(","data":"x"})");
  EXPECT_FALSE(a.ok);
}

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
  EXPECT_FALSE(call(*router, "plugin:fs|write_text_file", R"({"path":")" + p.string() + R"(","data":[1]})").ok);
  EXPECT_FALSE(call(*router, "plugin:fs|write_text_file", R"({"path":"x","data":"","options":{"baseDir":99}})").ok);
}

TEST_F(FsBridgeTest, AFilePickedInTheSaveDialogMayBeWrittenOutsideTheFolders) {
  platform::bridges::PickedPaths picked;
  const auto scopes = std::vector<platform::ScopeEntries>{config::main_capability().module_scopes.at("fs")};
  const auto target = home.outside() / "picked.png";
  EXPECT_TRUE(platform::bridges::write_in_scope(target.string(), std::span<const char>("a", 1), {}, scopes,
                                                test_support::kIdentifier, &picked));
  picked.add(target.string());
  EXPECT_FALSE(platform::bridges::write_in_scope(target.string(), std::span<const char>("a", 1), {}, scopes,
                                                 test_support::kIdentifier, &picked));
  EXPECT_EQ(test_support::read_file(target), "a");
  // Only that file.
  EXPECT_TRUE(platform::bridges::write_in_scope((home.outside() / "other.png").string(),
                                                std::span<const char>("a", 1), {}, scopes, test_support::kIdentifier,
                                                &picked));
}

TEST_F(FsBridgeTest, ScopeFollowsTheRealLocationOfALinkedHome) {
  // $HOME itself a link: its real location is what the scope covers.
  const auto real_home = home.outside() / "real-home";
  fs::create_directories(real_home / "Desktop");
  const auto link_home = home.home().parent_path() / "link-home";
  fs::create_symlink(real_home, link_home);
  setenv("HOME", link_home.c_str(), 1);
  const auto a = call(*router, "plugin:fs|write_text_file",
                      R"({"path":")" + (link_home / "Desktop/a.txt").string() + R"(","data":"z"})");
  EXPECT_TRUE(a.ok) << a.json;
  EXPECT_EQ(test_support::read_file(real_home / "Desktop/a.txt"), "z");
}

}  // namespace
