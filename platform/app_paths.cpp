/*
 * Resolves the application's per-user configuration folder and the pages' database file inside it,
 * by joining the database's relative path onto that folder.
 */
#include "platform/app_paths.h"

#include <string>

#include "platform/dirs.h"

namespace platform {

std::optional<std::filesystem::path> app_config_dir(std::string_view identifier) {
  return base_directory(BaseDirectory::kAppConfig, identifier);
}

std::optional<std::filesystem::path> pages_database_path(std::string_view identifier) {
  auto dir = app_config_dir(identifier);
  // Without a configuration folder there is no database path either.
  if (!dir) return std::nullopt;
  return *dir / std::filesystem::path(std::string(kPagesDatabase));
}

}  // namespace platform
