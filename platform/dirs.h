// The user's base folders and the application's per-user folders, as the path service resolves them
// (XDG base and user directories on Linux). Read from the environment on every call; nothing is cached.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The base folders a page may name, by the numbers the pages' platform library sends.
enum class BaseDirectory : int {
  kAudio = 1,
  kCache = 2,
  kConfig = 3,
  kData = 4,
  kLocalData = 5,
  kDocument = 6,
  kDownload = 7,
  kPicture = 8,
  kPublic = 9,
  kVideo = 10,
  kResource = 11,
  kTemp = 12,
  kAppConfig = 13,
  kAppData = 14,
  kAppLocalData = 15,
  kAppCache = 16,
  kAppLog = 17,
  kDesktop = 18,
  kExecutable = 19,
  kFont = 20,
  kHome = 21,
  kRuntime = 22,
  kTemplate = 23,
};

// `value` as a base folder; nothing when it names none.
[[nodiscard]] std::optional<BaseDirectory> base_directory_from_int(long long value);

// The folder, absolute; nothing when it cannot be determined (no home, an unset user folder).
// `identifier` names the application's folders ("tr.vandrel.desktop").
[[nodiscard]] std::optional<std::filesystem::path> base_directory(BaseDirectory dir, std::string_view identifier);

// The base folder named by a scope variable ("$HOME", "$APPDATA", "$DESKTOP", ...); nothing for an
// unknown name.
[[nodiscard]] std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable);

// The user's home: $HOME when absolute, else the password database.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

// `path` with "." parts and repeated separators removed and ".." parts applied to the parts before them
// (kept at the start of a relative path, dropped at the root). Purely textual; "" becomes ".".
[[nodiscard]] std::filesystem::path normalize_lexically(const std::filesystem::path& path);

}  // namespace platform
