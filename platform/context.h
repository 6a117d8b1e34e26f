// The application context: the one record of fixed data that start-up hands to the platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets.h"
#include "platform/window.h"

namespace platform {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// "MAJOR.MINOR.PATCH" of decimal numbers without leading zeros, nothing before or after; else nothing.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// What the platform reports about the application.
struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// An image of `width` x `height` pixels, four bytes (R, G, B, A) each, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The application section of the configuration.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string origin;               // the application's own origin, e.g. "vandrel://localhost"
  std::vector<WindowDef> windows;   // in creation order
  std::optional<std::string> csp;   // no Content Security Policy when absent
};

struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  std::optional<RgbaImage> default_window_icon;
  PageAssetSet assets;
};

}  // namespace platform
