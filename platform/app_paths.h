// The application's per-user folders, named after its identifier.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The per-user configuration folder of the application, as the path service names it
// (`BaseDirectory::kAppConfig` of dirs.h): $XDG_CONFIG_HOME/<identifier> when that variable holds an
// absolute path, else <home>/.config/<identifier>. Nothing when no home can be found. Computed afresh on
// every call; creates nothing.
[[nodiscard]] std::optional<std::filesystem::path> app_config_dir(std::string_view identifier);

// The pages open their database as "sqlite:data/vandrel.db"; the SQL bridge resolves that path here.
inline constexpr std::string_view kPagesDatabase = "data/vandrel.db";

// <app_config_dir(identifier)>/data/vandrel.db: the database file that the SQL bridge opens for the pages.
[[nodiscard]] std::optional<std::filesystem::path> pages_database_path(std::string_view identifier);

}  // namespace platform
