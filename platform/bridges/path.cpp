#include "platform/bridges/path.h"

#include <unistd.h>

#include <filesystem>

#include "platform/json_args.h"
#include "platform/dirs.h"
#include "platform/json.h"

namespace platform::bridges {

namespace fs = std::filesystem;

namespace {

Reply path_reply(const fs::path& p) { return ok_reply(json_string(p.string())); }

// Later absolute parts replace what comes before them, as in joining paths on the command line.
Expected<fs::path> join_paths(const JsonArgs& args, std::string_view op) {
  using Result = Expected<fs::path>;
  const std::string not_strings = invalid_args(op, "paths", "expected a list of strings");
  if (!args.find("paths")) return Result::failure(not_strings);
  fs::path out;
  const auto walked = args.for_each_element("paths", [&](JsonElement& e) -> std::string {
    if (e.kind != JsonElement::Kind::kString) return not_strings;
    if (!e.text.empty()) out /= fs::path(e.text);
    return {};
  });
  if (!walked) return Result::failure(walked.error());
  return normalize_lexically(out);
}

Reply run(std::string_view op, const JsonArgs& args, const std::string& identifier) {
  if (op == "resolve_directory") {
    const auto n = args.optional_integer("directory");
    const auto dir = n && n.value() ? base_directory_from_int(*n.value()) : std::nullopt;
    if (!dir) return error_reply(invalid_args(op, "directory", "expected a base directory number"));
    auto folder = base_directory(*dir, identifier);
    if (!folder) return error_reply("unknown path");
    // An optional part of the wrong kind counts as left out, as it always has.
    const auto sub = args.optional_string("path");
    if (sub && sub.value() && !sub.value()->empty()) *folder /= *sub.value();
    return path_reply(*folder);
  }
  if (op == "join" || op == "resolve") {
    auto joined = join_paths(args, op);
    if (!joined) return error_reply(joined.error());
    if (op == "resolve" && joined.value().is_relative()) {
      std::error_code ec;
      const fs::path absolute = normalize_lexically(fs::current_path(ec) / joined.value());
      if (ec) return error_reply("the current folder cannot be found");
      return path_reply(absolute);
    }
    return path_reply(joined.value());
  }
  const auto path = args.string("path");
  if (!path) return error_reply(path.error());
  const fs::path p(path.value());
  if (op == "normalize") return path_reply(normalize_lexically(p));
  if (op == "is_absolute") return ok_reply(p.is_absolute() ? "true" : "false");
  const fs::path clean = normalize_lexically(p);
  if (op == "dirname") {
    if (!clean.has_parent_path() || clean == clean.root_path()) return error_reply("the path has no parent");
    return path_reply(clean.parent_path());
  }
  if (op == "basename") {
    std::string name = clean.filename().string();
    if (name.empty() || name == "." || name == "..") return error_reply("the path has no name");
    const auto ext = args.optional_string("ext");
    if (const auto e = ext ? ext.value() : std::nullopt; e && !e->empty() && name.ends_with(*e) && name.size() > e->size()) {
      name.resize(name.size() - e->size());
    }
    return ok_reply(json_string(name));
  }
  if (op == "extname") {
    const std::string ext = clean.extension().string();
    if (ext.size() < 2) return error_reply("the path has no extension");
    return ok_reply(json_string(std::string_view(ext).substr(1)));
  }
  return error_reply("Command plugin:path|" + std::string(op) + " is not available");
}

}  // namespace

bool PathBridge::handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>&,
                        const ReplyFn& reply) {
  static constexpr std::string_view kOps[] = {"resolve_directory", "join",    "resolve", "normalize",
                                              "dirname",           "basename", "extname", "is_absolute"};
  if (std::find(std::begin(kOps), std::end(kOps), operation) == std::end(kOps)) return false;
  const auto args = JsonArgs::parse_call(operation, call.args_json);
  reply(args ? run(operation, args.value(), identifier_) : error_reply(args.error()));
  return true;
}

}  // namespace platform::bridges
