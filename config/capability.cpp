/*
 * Builds the main window's permission set from two tables: the granted operations by module and
 * the folder patterns of the file bridge. Every operation becomes a command name of the form
 * "plugin:MODULE|OP" mapped to one grant for the application's own pages in the window "main". The
 * file module gets one path entry per pattern as its allowed scope. configure_router installs this
 * set with the application origin before registering the bridges, so the permissions are in place
 * before any bridge operation can be routed.
 */
#include "config/capability.h"

#include <array>
#include <string_view>

#include "platform/bridges/bridges.h"
#include "platform/router.h"

namespace config {

namespace {

struct Module {
  std::string_view name;
  std::initializer_list<std::string_view> operations;
};

// The granted operations by module. The app module's `platform_version` is its query of the web-view
// platform's own version.
const std::array<Module, 12>& granted_modules() {
  // Built once, on the first call, and shared by every later call.
  static const std::array<Module, 12> modules{{
      {"app",
       {"bundle_type", "identifier", "name", "platform_version", "register_listener", "remove_listener",
        "supports_multiple_windows", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"open", "write", "write_file", "write_text_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"sql", {"close", "execute", "load", "select"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  }};
  return modules;
}

// The file bridge's module scope: each folder itself and everything beneath it.
constexpr std::array<std::string_view, 10> kFsScope{
    "$APPDATA", "$APPDATA/**/*", "$HOME",     "$HOME/**/*",     "$DOWNLOAD",
    "$DOWNLOAD/**/*", "$DOCUMENT", "$DOCUMENT/**/*", "$DESKTOP", "$DESKTOP/**/*",
};

// A scope entry is a map with the single key "path".
platform::ScopeValue path_entry(std::string_view path) {
  return platform::ScopeValue{platform::ScopeValue::Map{{"path", platform::ScopeValue{std::string(path)}}}};
}

}  // namespace

platform::PermissionSet main_capability() {
  platform::PermissionSet set;
  set.identifier = "main-capability";
  set.checks_shell_commands = false;
  // One grant, copied for every operation: local origin, window label "main", no web-view patterns
  // and no scope reference.
  const platform::OperationGrant grant{
      .origin = {platform::GrantOrigin::Kind::kLocal, {}},
      .window_patterns = {"main"},  // the main window's label
      .webview_patterns = {},
      .scope_ref = std::nullopt,
  };
  for (const auto& module : granted_modules()) {
    for (const auto op : module.operations) {
      // Builds names such as "plugin:sql|select", the command the SQL bind benchmark routes; an
      // operation name shared by several modules stays distinct through its module prefix.
      set.allowed.emplace("plugin:" + std::string(module.name) + "|" + std::string(op),
                          std::vector<platform::OperationGrant>{grant});
    }
  }
  platform::ScopeEntries fs;
  // The patterns are added in table order, each folder followed by its recursive pattern.
  for (const auto path : kFsScope) fs.allow.push_back(path_entry(path));
  set.module_scopes.emplace("fs", std::move(fs));
  return set;
}

void configure_router(platform::Router& router, std::string_view app_origin, std::string_view identifier,
                      std::shared_ptr<platform::Dialogs> dialogs) {
  // Permissions are set before the bridges register, with the main capability as the only
  // permission set passed here.
  router.set_permissions(main_capability(), std::string(app_origin));
  platform::register_bridges(router, platform::BridgeSetup{std::string(identifier), std::move(dialogs)});
}

}  // namespace config
