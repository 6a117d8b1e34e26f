// The application's fixed configuration: identity, version, package information and the two window
// definitions. Everything here is a literal; nothing changes while the program runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/window.h"

namespace config {

// The product's version, written once; every other place that shows it is built from this constant.
inline constexpr std::string_view kVersion = "0.18.1";
inline constexpr std::string_view kProductName = "VANDREL";
// Reverse-domain identifier; names the application's per-user folders.
inline constexpr std::string_view kIdentifier = "tr.vandrel.desktop";
// The application's own origin: a custom URI scheme that the web views serve from the embedded assets.
inline constexpr std::string_view kAppOrigin = "vandrel://localhost";

// Build settings, used by the build and never by the running program: the development page server (a
// development build loads its pages from there) and the folder whose files become the embedded assets.
inline constexpr std::string_view kDevServerUrl = "http://localhost:5238/";
inline constexpr std::string_view kFrontendDist = "../dist";

// "VANDREL v0.18.1", composed at compile time from the two constants above.
namespace detail {
inline constexpr std::size_t kMainTitleSize = kProductName.size() + 2 + kVersion.size();
inline constexpr std::array<char, kMainTitleSize + 1> make_main_title() {
  std::array<char, kMainTitleSize + 1> out{};
  std::size_t i = 0;
  for (const char c : kProductName) out[i++] = c;
  out[i++] = ' ';
  out[i++] = 'v';
  for (const char c : kVersion) out[i++] = c;
  out[i] = '\0';
  return out;
}
inline constexpr auto kMainTitleStorage = make_main_title();
}  // namespace detail
inline constexpr std::string_view kMainTitle{detail::kMainTitleStorage.data(), detail::kMainTitleSize};

// Window labels, by which the shell and the permission set address the windows.
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kSplashLabel = "splashscreen";

using platform::Rgb;
using platform::WindowDef;

// The main window: created hidden, shown by the splash hand-off.
inline constexpr WindowDef kMainWindow{
    .label = kMainLabel,
    .url = "index.html",
    .title = kMainTitle,
    .width = 1360,
    .height = 840,
    .min_width = 1000,
    .min_height = 680,
    .center = true,
    .resizable = true,
    .visible = false,
};

// The splash window: fixed size, frameless, above other windows, no taskbar entry, shown at once.
inline constexpr WindowDef kSplashWindow{
    .label = kSplashLabel,
    .url = "splash.html",
    .title = kProductName,
    .width = 520,
    .height = 455,
    .min_width = 520,
    .min_height = 455,
    .max_width = 520,
    .max_height = 455,
    .center = true,
    .resizable = false,
    .visible = true,
    .decorations = false,
    .always_on_top = true,
    .skip_taskbar = true,
    // The splash page's own background, so the window never flashes another colour before it paints.
    .background = Rgb{0x06, 0x19, 0x2b},
};

// The window list, main first.
inline constexpr std::array<WindowDef, 2> kWindows{kMainWindow, kSplashWindow};

}  // namespace config
