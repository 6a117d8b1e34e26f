#include "src/lib/splash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vandrel {
namespace {

// Windows as labels; records what was asked of them, in order.
class FakeHost final : public platform::Host {
 public:
  std::set<std::string> windows = {"main", "splashscreen"};
  std::vector<std::string> log;
  std::string show_error;

  bool show_and_focus(const std::string& label, std::string& error) override {
    log.push_back("show " + label);
    if (!show_error.empty()) {
      error = show_error;
      return false;
    }
    return true;
  }
  bool close_after_reply(const std::string& label) override {
    log.push_back("close " + label);
    return windows.erase(label) > 0;
  }
};

TEST(FinishSplash, ClosesTheSplashAndShowsTheMainWindow) {
  FakeHost host;
  const platform::Reply first = finish_splash(&host);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.json, "null");
  EXPECT_EQ(host.log, (std::vector<std::string>{"close splashscreen", "show main"}));

  // Again: no splash any more, the main window is shown and focused again, still null.
  host.log.clear();
  const platform::Reply second = finish_splash(&host);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.json, "null");
  EXPECT_EQ(host.log, (std::vector<std::string>{"close splashscreen", "show main"}));
}

TEST(FinishSplash, MainWindowThatCannotBeShown) {
  FakeHost host;
  host.show_error = "no display";
  const platform::Reply reply = finish_splash(&host);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, "\"Ana pencere gosterilemedi: no display\"");
  EXPECT_EQ(host.log.front(), "close splashscreen");  // requested all the same
}

TEST(FinishSplash, WithoutWindows) {
  const platform::Reply reply = finish_splash(nullptr);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
}

}  // namespace
}  // namespace vandrel
