/*
 * Decides whether a page's call of a named operation is let through. admit checks deny grants
 * first, then lets the shell's own commands through for the application's own origin unless the
 * set checks them, then needs at least one matching allow grant. A grant matches when one of its
 * webview or window patterns fits the caller's label and its origin rule agrees. An admitted call
 * gathers scope pointers into the set: the plugin module's scope first, then each matching grant's
 * named scope.
 */
#include "platform/acl.h"

#include "platform/glob.h"

namespace platform {

namespace {

bool origin_matches(const GrantOrigin& origin, std::string_view app_origin, std::string_view page_origin) {
  // A local grant needs a non-empty application origin equal to the page's, so with an empty
  // application origin no local grant ever matches.
  if (origin.kind == GrantOrigin::Kind::kLocal) return !app_origin.empty() && page_origin == app_origin;
  // A remote grant never covers the application's own pages, and needs a pattern.
  if (page_origin.empty() || page_origin == app_origin || origin.url_pattern.empty()) return false;
  return match_label(origin.url_pattern, page_origin);
}

bool grant_matches(const OperationGrant& grant, std::string_view app_origin, const Caller& caller) {
  bool label_match = false;
  // Either list may supply the label match; a grant with both lists empty matches no caller.
  for (const auto& p : grant.webview_patterns) label_match = label_match || match_label(p, caller.webview);
  for (const auto& p : grant.window_patterns) label_match = label_match || match_label(p, caller.window);
  return label_match && origin_matches(grant.origin, app_origin, caller.origin);
}

bool any_grant_matches(const GrantMap& map, std::string_view name, std::string_view app_origin,
                       const Caller& caller) {
  const auto it = map.find(std::string(name));
  if (it == map.end()) return false;
  for (const auto& grant : it->second) {
    if (grant_matches(grant, app_origin, caller)) return true;
  }
  return false;
}

}  // namespace

// The first entry whose key equals `key` decides: if its value is not a string the result is null,
// even when a later entry of the same key holds one.
const std::string* ScopeValue::text_at(std::string_view key) const {
  const auto* map = std::get_if<Map>(&value);
  if (map == nullptr) return nullptr;
  for (const auto& [k, v] : *map) {
    if (k == key) return std::get_if<std::string>(&v.value);
  }
  return nullptr;
}

std::optional<PluginName> split_plugin_name(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kPrefix.size());
  const std::size_t bar = rest.find('|');
  // "plugin:fs|read" splits into "fs" and "read"; "plugin:fs", "plugin:|read" and "plugin:fs|"
  // give nullopt, as does "plugin:a|b|c" below.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  if (rest.find('|', bar + 1) != std::string_view::npos) return std::nullopt;
  return PluginName{rest.substr(0, bar), rest.substr(bar + 1)};
}

Admission admit(const PermissionSet& set, std::string_view app_origin, std::string_view name,
                const Caller& caller) {
  Admission out;
  // Denial is checked before anything else, so it beats both the shell pass and any allow grant.
  if (any_grant_matches(set.denied, name, app_origin, caller)) return out;

  // Only the prefix counts, so "plugin:x" without a bar still needs a grant, and it gets no module
  // scope because it does not split.
  const bool is_plugin = name.starts_with("plugin:");
  if (!is_plugin && !set.checks_shell_commands && !app_origin.empty() && caller.origin == app_origin) {
    // The shell's own commands pass for the application's own pages, from any window; other pages need
    // a grant like any operation.
    out.admitted = true;
    return out;
  }

  const auto it = set.allowed.find(std::string(name));
  if (it == set.allowed.end()) return out;
  std::vector<const OperationGrant*> matching;
  for (const auto& grant : it->second) {
    if (grant_matches(grant, app_origin, caller)) matching.push_back(&grant);
  }
  if (matching.empty()) return out;

  out.admitted = true;
  if (const auto plugin = split_plugin_name(name)) {
    const auto scope = set.module_scopes.find(std::string(plugin->module));
    // The module scope, when present, always comes before the grant scopes; the pointers stay
    // valid only while `set` lives.
    if (scope != set.module_scopes.end()) out.scopes.push_back(&scope->second);
  }
  for (const auto* grant : matching) {
    // A grant without a scope reference, or with one absent from operation_scopes, adds nothing;
    // two grants naming the same scope add it twice.
    if (!grant->scope_ref) continue;
    const auto scope = set.operation_scopes.find(*grant->scope_ref);
    if (scope != set.operation_scopes.end()) out.scopes.push_back(&scope->second);
  }
  return out;
}

std::string not_allowed_text(std::string_view name) {
  // For "op" this gives "Command op not allowed by ACL".
  return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace platform
