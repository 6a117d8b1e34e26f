/*
 * Checks how the per-application configuration folder and the pages database path are chosen from
 * XDG_CONFIG_HOME, HOME and the user database. Each test holds both variables in EnvGuard objects,
 * so their earlier values come back when the test ends.
 */
#include "platform/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/shell/env_guard.h"

namespace platform {
namespace {

using vandrel::testing::EnvGuard;

TEST(AppPaths, ConfigFolderFollowsXdgThenHome) {
  EnvGuard xdg("XDG_CONFIG_HOME");
  EnvGuard home("HOME");
  home.set("/home/kusçu");
  const struct {
    std::optional<std::string> xdg;  // nothing: unset
    std::string dir;
  } cases[] = {
      {"/custom/config", "/custom/config/tr.vandrel.desktop"},
      {std::nullopt, "/home/kusçu/.config/tr.vandrel.desktop"},
      {"", "/home/kusçu/.config/tr.vandrel.desktop"},
      {"relative/config", "/home/kusçu/.config/tr.vandrel.desktop"},  // only an absolute path counts
  };
  // The cases reuse one guard and run in order against the same HOME. For each case the database
  // path is expected at data/vandrel.db inside whatever folder was chosen.
  for (const auto& c : cases) {
    if (c.xdg) {
      xdg.set(*c.xdg);
    } else {
      xdg.unset();
    }
    EXPECT_EQ(app_config_dir("tr.vandrel.desktop"), std::filesystem::path(c.dir));
    EXPECT_EQ(pages_database_path("tr.vandrel.desktop"), std::filesystem::path(c.dir + "/data/vandrel.db"));
  }
}

TEST(AppPaths, EmptyOrRelativeHomeFallsBackToTheUserDatabase) {
  EnvGuard xdg("XDG_CONFIG_HOME");
  EnvGuard home("HOME");
  xdg.unset();
  const passwd* user = ::getpwuid(::getuid());
  // The expected folder is built from the passwd home, so the test is skipped when that home is
  // missing or not absolute.
  if (user == nullptr || user->pw_dir == nullptr || user->pw_dir[0] != '/') GTEST_SKIP() << "no user entry";
  for (const char* value : {"", "relative/home"}) {
    home.set(value);
    EXPECT_EQ(app_config_dir("tr.vandrel.desktop"),
              std::filesystem::path(user->pw_dir) / ".config" / "tr.vandrel.desktop");
  }
}

}  // namespace
}  // namespace platform
