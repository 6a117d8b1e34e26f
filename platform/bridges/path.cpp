#include "platform/bridges/path.h"

#include <unistd.h>

#include <filesystem>

#include "platform/bridges/json_io.h"
#include "platform/dirs.h"
#include "platform/json.h"

namespace platform::bridges {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> string_member(simdjson::dom::element args, std::string_view key) {
  std::string_view s;
  const auto v = member(args, key);
  if (!v || v->get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
  return std::string(s);
}

// Later absolute parts replace what comes before them, as in joining paths on the command line.
std::optional<fs::path> join_paths(simdjson::dom::element args) {
  simdjson::dom::array list;
  const auto v = member(args, "paths");
  if (!v || v->get_array().get(list) != simdjson::SUCCESS) return std::nullopt;
  fs::path out;
  for (const auto item : list) {
    std::string_view s;
    if (item.get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
    if (s.empty()) continue;
    out /= fs::path(std::string(s));
  }
  return normalize_lexically(out);
}

Reply path_reply(const fs::path& p) {
  std::string out;
  append_text(out, p.string());
  return ok_json(std::move(out));
}

Reply run(std::string_view op, simdjson::dom::element args, const std::string& identifier) {
  if (op == "resolve_directory") {
    int64_t n = 0;
    const auto d = member(args, "directory");
    const auto dir = d && d->get_int64().get(n) == simdjson::SUCCESS ? base_directory_from_int(n) : std::nullopt;
    if (!dir) return error_reply(invalid_args(op, "directory", "expected a base directory number"));
    auto folder = base_directory(*dir, identifier);
    if (!folder) return error_reply("unknown path");
    if (const auto sub = string_member(args, "path"); sub && !sub->empty()) *folder /= *sub;
    return path_reply(*folder);
  }
  if (op == "join" || op == "resolve") {
    auto joined = join_paths(args);
    if (!joined) return error_reply(invalid_args(op, "paths", "expected a list of strings"));
    if (op == "resolve" && joined->is_relative()) {
      std::error_code ec;
      joined = normalize_lexically(fs::current_path(ec) / *joined);
      if (ec) return error_reply("the current folder cannot be found");
    }
    return path_reply(*joined);
  }
  const auto path = string_member(args, "path");
  if (!path) return error_reply(invalid_args(op, "path", "expected a string"));
  const fs::path p(*path);
  if (op == "normalize") return path_reply(normalize_lexically(p));
  if (op == "is_absolute") return ok_json(p.is_absolute() ? "true" : "false");
  const fs::path clean = normalize_lexically(p);
  if (op == "dirname") {
    if (!clean.has_parent_path() || clean == clean.root_path()) return error_reply("the path has no parent");
    return path_reply(clean.parent_path());
  }
  if (op == "basename") {
    std::string name = clean.filename().string();
    if (name.empty() || name == "." || name == "..") return error_reply("the path has no name");
    if (const auto ext = string_member(args, "ext"); ext && !ext->empty() && name.ends_with(*ext) &&
                                                     name.size() > ext->size()) {
      name.resize(name.size() - ext->size());
    }
    std::string out;
    append_text(out, name);
    return ok_json(std::move(out));
  }
  if (op == "extname") {
    const std::string ext = clean.extension().string();
    if (ext.size() < 2) return error_reply("the path has no extension");
    std::string out;
    append_text(out, std::string_view(ext).substr(1));
    return ok_json(std::move(out));
  }
  return error_reply("Command plugin:path|" + std::string(op) + " is not available");
}

}  // namespace

bool PathBridge::handle(std::string_view operation, const PageCall& call, const std::vector<ScopeEntries>&,
                        const ReplyFn& reply) {
  static constexpr std::string_view kOps[] = {"resolve_directory", "join",    "resolve", "normalize",
                                              "dirname",           "basename", "extname", "is_absolute"};
  if (std::find(std::begin(kOps), std::end(kOps), operation) == std::end(kOps)) return false;
  simdjson::dom::parser parser;
  std::string error;
  const auto args = parse_args(parser, call.args_json, operation, error);
  reply(args ? run(operation, *args, identifier_) : error_reply(error));
  return true;
}

}  // namespace platform::bridges
