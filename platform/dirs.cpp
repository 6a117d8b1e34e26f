/*
 * Resolves the BaseDirectory folders from environment variables, the XDG user-dirs file and the
 * password database, reading them afresh on every call. absolute_env accepts a variable only when
 * its value is absolute. xdg_home falls back to home plus a fixed subfolder, and user_dir parses
 * user-dirs.dirs under the config home. app_dir appends the application identifier. base_directory
 * routes each kind to one of these helpers, base_directory_from_variable maps scope names to
 * kinds, and normalize_lexically cleans paths as text.
 */
#include "platform/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Nothing for an unset, empty or relative value; an empty value fails the '/' check because
// value[0] is the terminator.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;  // relative values are ignored (XDG rule)
  return fs::path(value);
}

// With XDG_CACHE_HOME unset and HOME=/home/u, ("XDG_CACHE_HOME", ".cache") gives /home/u/.cache;
// nothing when no home can be found.
std::optional<fs::path> xdg_home(const char* variable, const char* fallback) {
  if (auto p = absolute_env(variable)) return p;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

// One entry of the user-dirs file: `XDG_DESKTOP_DIR="$HOME/Desktop"`. Values are "$HOME/..." or
// absolute, in double quotes, with backslash escapes.
std::optional<fs::path> user_dir(std::string_view key, const char* fallback) {
  // Both are required: the file is read from the config folder, and "$HOME" values expand against
  // the home.
  const auto config = xdg_home("XDG_CONFIG_HOME", ".config");
  const auto home = home_dir();
  if (!config || !home) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  std::optional<fs::path> found;
  std::size_t lines = 0;
  // At most 1000 lines are examined; every valid match overwrites `found`, so the last valid entry
  // for the key wins.
  while (in && std::getline(in, line) && ++lines <= 1000) {
    std::string_view s = line;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // The key must be followed directly by '=': "XDG_DESKTOP_DIR=" matches, while
    // "XDG_DESKTOP_DIRX=" and "XDG_DESKTOP_DIR =" do not.
    if (!s.starts_with(key) || s.size() <= key.size() || s[key.size()] != '=') continue;
    s.remove_prefix(key.size() + 1);
    // A size of at least 2 means the opening quote plus at least one more character.
    if (s.size() < 2 || s.front() != '"') continue;
    s.remove_prefix(1);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // A backslash takes the next character literally; a lone backslash at the very end is kept
      // as it is.
      if (s[i] == '\\' && i + 1 < s.size()) {
        value.push_back(s[++i]);
      } else if (s[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(s[i]);
      }
    }
    // A value without its closing quote is skipped.
    if (!closed) continue;
    if (value.starts_with("$HOME")) {
      std::string_view rest = std::string_view(value).substr(5);
      // Only "$HOME" on its own or followed by '/' expands, so "$HOMEX/a" is skipped;
      // "$HOME//Music" gives home/Music and "$HOME/" gives the home itself.
      if (!rest.empty() && rest.front() != '/') continue;
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      found = rest.empty() ? *home : *home / std::string(rest);
    } else if (value.starts_with('/')) {
      found = fs::path(value);
    }
  }
  // A found path is normalised, so "$HOME/a/../Music" becomes home/Music. The fallback applies
  // only when no entry matched, and a null fallback gives nothing.
  if (found) return normalize_lexically(*found);
  if (fallback == nullptr) return std::nullopt;
  return *home / fallback;
}

// Nothing for a missing base or an empty identifier.
std::optional<fs::path> app_dir(std::optional<fs::path> base, std::string_view identifier) {
  if (!base || identifier.empty()) return std::nullopt;
  return *base / std::string(identifier);
}

// Reads the /proc/self/exe link to get the running executable's folder; nothing when the link
// cannot be read.
std::optional<fs::path> executable_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

std::optional<BaseDirectory> base_directory_from_int(long long value) {
  // Accepts exactly the enumerators' range 1..23, so 0 or 24 give nothing.
  if (value < 1 || value > 23) return std::nullopt;
  return static_cast<BaseDirectory>(value);
}

std::optional<fs::path> home_dir() {
  if (auto p = absolute_env("HOME")) return p;
  std::array<char, 4096> buf{};
  passwd pw{};
  passwd* result = nullptr;
  // A failed lookup, no entry for the user, or an entry too large for the 4096-byte buffer gives
  // nothing.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr) return std::nullopt;
  // A missing or relative home field is refused, just as a relative $HOME is.
  if (pw.pw_dir == nullptr || pw.pw_dir[0] != '/') return std::nullopt;
  return fs::path(pw.pw_dir);
}

std::optional<fs::path> base_directory(BaseDirectory dir, std::string_view identifier) {
  switch (dir) {
    case BaseDirectory::kAudio: return user_dir("XDG_MUSIC_DIR", nullptr);
    case BaseDirectory::kCache: return xdg_home("XDG_CACHE_HOME", ".cache");
    case BaseDirectory::kConfig: return xdg_home("XDG_CONFIG_HOME", ".config");
    case BaseDirectory::kData:
    case BaseDirectory::kLocalData: return xdg_home("XDG_DATA_HOME", ".local/share");
    case BaseDirectory::kDocument: return user_dir("XDG_DOCUMENTS_DIR", "Documents");
    case BaseDirectory::kDownload: return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
    case BaseDirectory::kPicture: return user_dir("XDG_PICTURES_DIR", nullptr);
    case BaseDirectory::kPublic: return user_dir("XDG_PUBLICSHARE_DIR", nullptr);
    case BaseDirectory::kVideo: return user_dir("XDG_VIDEOS_DIR", nullptr);
    case BaseDirectory::kResource: return executable_dir();
    case BaseDirectory::kTemp: {
      if (auto p = absolute_env("TMPDIR")) return p;
      return fs::path("/tmp");
    }
    case BaseDirectory::kAppConfig: {
      auto d = xdg_home("XDG_CONFIG_HOME", ".config");
      if (!d) return d;
      return *d / std::string(identifier);
    }
    case BaseDirectory::kAppData:
    case BaseDirectory::kAppLocalData: return app_dir(xdg_home("XDG_DATA_HOME", ".local/share"), identifier);
    case BaseDirectory::kAppCache: return app_dir(xdg_home("XDG_CACHE_HOME", ".cache"), identifier);
    // Logs go under the application's data folder: <data home>/<identifier>/logs.
    case BaseDirectory::kAppLog: {
      auto d = app_dir(xdg_home("XDG_DATA_HOME", ".local/share"), identifier);
      if (!d) return d;
      return *d / "logs";
    }
    case BaseDirectory::kDesktop: return user_dir("XDG_DESKTOP_DIR", "Desktop");
    case BaseDirectory::kExecutable: return xdg_home("XDG_BIN_HOME", ".local/bin");
    case BaseDirectory::kFont: {
      auto d = xdg_home("XDG_DATA_HOME", ".local/share");
      if (!d) return d;
      return *d / "fonts";
    }
    case BaseDirectory::kHome: return home_dir();
    case BaseDirectory::kRuntime: return absolute_env("XDG_RUNTIME_DIR");
    case BaseDirectory::kTemplate: return user_dir("XDG_TEMPLATES_DIR", nullptr);
  }
  // Reached only for a value outside the enumerators, such as an unchecked cast.
  return std::nullopt;
}

std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable) {
  // A linear scan over 23 exact, case-sensitive names; "$home" or "$HOME/" give nothing.
  static constexpr std::array<std::pair<std::string_view, BaseDirectory>, 23> kNames{{
      {"$AUDIO", BaseDirectory::kAudio},
      {"$CACHE", BaseDirectory::kCache},
      {"$CONFIG", BaseDirectory::kConfig},
      {"$DATA", BaseDirectory::kData},
      {"$LOCALDATA", BaseDirectory::kLocalData},
      {"$DOCUMENT", BaseDirectory::kDocument},
      {"$DOWNLOAD", BaseDirectory::kDownload},
      {"$PICTURE", BaseDirectory::kPicture},
      {"$PUBLIC", BaseDirectory::kPublic},
      {"$VIDEO", BaseDirectory::kVideo},
      {"$RESOURCE", BaseDirectory::kResource},
      {"$TEMP", BaseDirectory::kTemp},
      {"$APPCONFIG", BaseDirectory::kAppConfig},
      {"$APPDATA", BaseDirectory::kAppData},
      {"$APPLOCALDATA", BaseDirectory::kAppLocalData},
      {"$APPCACHE", BaseDirectory::kAppCache},
      {"$APPLOG", BaseDirectory::kAppLog},
      {"$DESKTOP", BaseDirectory::kDesktop},
      {"$EXE", BaseDirectory::kExecutable},
      {"$FONT", BaseDirectory::kFont},
      {"$HOME", BaseDirectory::kHome},
      {"$RUNTIME", BaseDirectory::kRuntime},
      {"$TEMPLATE", BaseDirectory::kTemplate},
  }};
  for (const auto& [name, dir] : kNames) {
    if (name == variable) return dir;
  }
  return std::nullopt;
}

fs::path normalize_lexically(const fs::path& path) {
  const std::string& s = path.native();
  const bool absolute = !s.empty() && s.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The `<=` also visits the empty part after a trailing slash, and empty parts from repeated or
  // trailing slashes are then dropped.
  while (start <= s.size()) {
    std::size_t slash = s.find('/', start);
    if (slash == std::string::npos) slash = s.size();
    const std::string_view part(s.data() + start, slash - start);
    if (part.empty() || part == ".") {
      // dropped
    } else if (part == "..") {
      // ".." pops a real part; with nothing to pop it is kept in a relative path and dropped in an
      // absolute one, so "a/../../b" gives "../b" and "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  // Only a relative path that reduces to nothing becomes "."; an absolute one stays "/".
  if (out.empty()) out.push_back('.');
  return fs::path(std::move(out));
}

}  // namespace platform
