// The permission set and the admission rule that the platform applies to every page call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// Where a grant's pages come from: the application's own embedded pages, or remote pages whose URL
// matches `url_pattern`.
struct GrantOrigin {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kLocal;
  std::string url_pattern;  // remote only
};

struct OperationGrant {
  GrantOrigin origin;
  std::vector<std::string> window_patterns;   // globs over window labels
  std::vector<std::string> webview_patterns;  // globs over web-view labels
  std::optional<std::uint64_t> scope_ref;     // a key of PermissionSet::operation_scopes
};

struct ScopeMember;

// A JSON-like value of a scope entry. Maps keep their keys in ascending byte order.
struct ScopeValue {
  using List = std::vector<ScopeValue>;
  using Map = std::vector<ScopeMember>;
  std::variant<std::nullptr_t, bool, double, std::string, List, Map> value;

  // The text under `key` when this is a map holding text there.
  [[nodiscard]] const std::string* text_at(std::string_view key) const;
};

// One member of a map value. Not a std::pair: a pair of the still incomplete ScopeValue is outside what
// the standard library allows, and clang refuses it.
struct ScopeMember {
  std::string first;
  ScopeValue second;
};

struct ScopeEntries {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

using GrantMap = std::map<std::string, std::vector<OperationGrant>>;

struct PermissionSet {
  std::string identifier;
  // False: names without the "plugin:" prefix (the shell's own commands) pass without a grant for the
  // application's own pages.
  bool checks_shell_commands = false;
  GrantMap allowed;
  GrantMap denied;
  std::map<std::uint64_t, ScopeEntries> operation_scopes;
  std::map<std::string, ScopeEntries> module_scopes;
};

// Who is calling: the labels of the calling window and web view, and the origin of the calling page
// ("vandrel://localhost", "https://example.com").
struct Caller {
  std::string_view window;
  std::string_view webview;
  std::string_view origin;
};

// The answer to one call. When admitted, `scopes` holds the scope entries that go with the operation:
// the module scope first, then the scope of each matching grant that has one.
struct Admission {
  bool admitted = false;
  std::vector<const ScopeEntries*> scopes;
};

// The operation name of a `plugin:` call split into module and operation ("plugin:sql|execute" ->
// "sql", "execute"); nothing when the name does not have that form.
struct PluginName {
  std::string_view module;
  std::string_view operation;
};
[[nodiscard]] std::optional<PluginName> split_plugin_name(std::string_view name);

// The admission rule. `app_origin` is the application's own origin: a local grant matches only pages of
// exactly that origin. The returned scope pointers point into `set`.
[[nodiscard]] Admission admit(const PermissionSet& set, std::string_view app_origin, std::string_view name,
                              const Caller& caller);

// The refusal text of a call that the set does not admit.
[[nodiscard]] std::string not_allowed_text(std::string_view name);

}  // namespace platform
