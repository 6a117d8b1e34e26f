// Helpers of the platform tests: a temporary home, and calls routed and awaited like a page's.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "config/capability.h"
#include "platform/router.h"

namespace test_support {

inline constexpr std::string_view kOrigin = "vandrel://localhost";
inline constexpr std::string_view kIdentifier = "tr.vandrel.desktop";

// A fresh folder used as $HOME, with the XDG variables cleared so every folder derives from it.
class TempHome {
 public:
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vandrel-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) unsetenv(v);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    setenv("HOME", saved_home_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // The home folder, and a folder beside it that no scope covers.
  [[nodiscard]] const std::filesystem::path& home() const { return home_; }
  [[nodiscard]] std::filesystem::path outside() const {
    std::filesystem::create_directories(root_ / "outside");
    return root_ / "outside";
  }

 private:
  std::filesystem::path root_, home_;
  std::string saved_home_;
};

struct Answer {
  bool ok = false;
  std::string json;
};

// Routes one call and waits for its reply (some bridges answer from their own thread).
inline Answer call(const platform::Router& router, std::string cmd, std::string args, std::string window = "main",
                   std::string origin = std::string(kOrigin)) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  platform::PageCall c{std::move(cmd), std::move(args), std::move(window), std::move(origin), nullptr};
  router.route(c, [promise](platform::Reply r) { promise->set_value(Answer{r.ok, std::move(r.json)}); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "no reply";
    return {};
  }
  return future.get();
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A router set up as the program sets it up, without dialogs.
inline std::unique_ptr<platform::Router> configured_router() {
  auto router = std::make_unique<platform::Router>();
  config::configure_router(*router, kOrigin, kIdentifier, nullptr);
  return router;
}

}  // namespace test_support
