#include "platform/app_paths.h"

#include <cstdlib>
#include <string>

#include "platform/dirs.h"

namespace platform {

std::optional<std::filesystem::path> app_config_dir(std::string_view identifier) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (auto home = home_dir()) {
    base = *home / ".config";
  } else {
    return std::nullopt;
  }
  return base / std::filesystem::path(std::string(identifier));
}

std::optional<std::filesystem::path> pages_database_path(std::string_view identifier) {
  auto dir = app_config_dir(identifier);
  if (!dir) return std::nullopt;
  return *dir / std::filesystem::path(std::string(kPagesDatabase));
}

}  // namespace platform
