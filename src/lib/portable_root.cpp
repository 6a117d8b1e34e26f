/*
 * Works out the portable root: a well-formed UTF-8 value of the environment variable, trimmed,
 * wins; otherwise the folder of the executable that /proc/self/exe links to; otherwise ".".
 */
#include "src/lib/portable_root.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "src/lib/utf8.h"

namespace vandrel {

std::optional<std::string> root_from_variable(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string_view raw(value);
  // A value that is set but ill-formed or blank is treated like an unset one, so the executable's
  // folder is used instead.
  if (!is_valid_utf8(raw)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::filesystem::path portable_root() {
  if (auto root = root_from_variable(std::getenv(kPortableRootVariable))) {
    return std::filesystem::path(std::move(*root));
  }
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Any error reading the link falls through to ".".
  if (!ec && exe.has_parent_path()) return exe.parent_path();
  return std::filesystem::path(".");
}

}  // namespace vandrel
