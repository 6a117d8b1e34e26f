/*
 * Serves the path operations to the pages: handle finds the operation by name in kOperations,
 * parses the call's arguments once with JsonArgs, and runs the matching function with the bridge's
 * identifier, replying with a JSON string, a boolean or the error text. Only resolve_directory and
 * resolve consult the system, for a base folder and the current folder; the others work on the
 * text of paths, normalized lexically. Operations on "path" go through with_path, so a bad "path"
 * is reported before any other member is read.
 */
#include "platform/bridges/path.h"

#include <unistd.h>

#include <algorithm>
#include <array>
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
  // One message serves both a missing list and an element that is not a string.
  const std::string not_strings = invalid_args(op, "paths", "expected a list of strings");
  if (!args.find("paths")) return Result::failure(not_strings);
  fs::path out;
  const auto walked = args.for_each_element("paths", [&](JsonElement& e) -> std::string {
    if (e.kind != JsonElement::Kind::kString) return not_strings;
    // Empty strings are skipped, and an absolute part resets the result: ["a", "/b", "c"] gives
    // "/b/c".
    if (!e.text.empty()) out /= fs::path(e.text);
    return {};
  });
  if (!walked) return Result::failure(walked.error());
  return normalize_lexically(out);
}

// The operations, each run with the call's parsed arguments and the identifier that names the
// application's folders.

Reply resolve_directory(std::string_view op, const JsonArgs& args, const std::string& identifier) {
  const auto n = args.optional_integer("directory");
  // A missing member, one of the wrong kind and a number naming no base folder all get the same
  // error.
  const auto dir = n && n.value() ? base_directory_from_int(*n.value()) : std::nullopt;
  if (!dir) return error_reply(invalid_args(op, "directory", "expected a base directory number"));
  auto folder = base_directory(*dir, identifier);
  if (!folder) return error_reply("unknown path");
  // An optional part of the wrong kind counts as left out, as it always has.
  const auto sub = args.optional_string("path");
  // Joining with /= means an absolute `path` replaces the folder rather than going below it.
  if (sub && sub.value() && !sub.value()->empty()) *folder /= *sub.value();
  return path_reply(*folder);
}

Reply join(std::string_view op, const JsonArgs& args, const std::string&) {
  const auto joined = join_paths(args, op);
  if (!joined) return error_reply(joined.error());
  return path_reply(joined.value());
}

// As join, with a relative result taken from the current folder.
Reply resolve(std::string_view op, const JsonArgs& args, const std::string&) {
  const auto joined = join_paths(args, op);
  if (!joined) return error_reply(joined.error());
  if (joined.value().is_absolute()) return path_reply(joined.value());
  std::error_code ec;
  // current_path gives an empty path on failure, so ec is checked before the result is used.
  const fs::path absolute = normalize_lexically(fs::current_path(ec) / joined.value());
  if (ec) return error_reply("the current folder cannot be found");
  return path_reply(absolute);
}

// The operations on the member "path", read before any other member.
template <Reply (*on_path)(const fs::path&, const JsonArgs&)>
Reply with_path(std::string_view, const JsonArgs& args, const std::string&) {
  const auto path = args.string("path");
  if (!path) return error_reply(path.error());
  return on_path(fs::path(path.value()), args);
}

Reply normalize(const fs::path& p, const JsonArgs&) { return path_reply(normalize_lexically(p)); }

Reply is_absolute(const fs::path& p, const JsonArgs&) { return ok_reply(p.is_absolute() ? "true" : "false"); }

Reply dirname(const fs::path& p, const JsonArgs&) {
  const fs::path clean = normalize_lexically(p);
  // The root is its own parent ("/" has parent "/"), hence the second test; "a" has none at all,
  // while "/a" gives "/".
  if (!clean.has_parent_path() || clean == clean.root_path()) return error_reply("the path has no parent");
  return path_reply(clean.parent_path());
}

Reply basename(const fs::path& p, const JsonArgs& args) {
  std::string name = normalize_lexically(p).filename().string();
  if (name.empty() || name == "." || name == "..") return error_reply("the path has no name");
  const auto ext = args.optional_string("ext");
  // The suffix is cut only when something is left: "file.txt" with ".txt" gives "file", but ".txt"
  // with ".txt" stays whole.
  if (const auto e = ext ? ext.value() : std::nullopt; e && !e->empty() && name.ends_with(*e) && name.size() > e->size()) {
    name.resize(name.size() - e->size());
  }
  return ok_reply(json_string(name));
}

Reply extname(const fs::path& p, const JsonArgs&) {
  const std::string ext = normalize_lexically(p).extension().string();
  // extension() keeps the dot and only the last suffix: "a.tar.gz" replies "gz", while a name
  // ending in "." or without a dot is refused.
  if (ext.size() < 2) return error_reply("the path has no extension");
  return ok_reply(json_string(std::string_view(ext).substr(1)));
}

struct Operation {
  std::string_view name;
  Reply (*run)(std::string_view operation, const JsonArgs& args, const std::string& identifier);
};

// The service's operations. Names are compared whole, byte for byte.
constexpr std::array kOperations = {
    Operation{"resolve_directory", &resolve_directory},
    Operation{"join", &join},
    Operation{"resolve", &resolve},
    Operation{"normalize", &with_path<&normalize>},
    Operation{"dirname", &with_path<&dirname>},
    Operation{"basename", &with_path<&basename>},
    Operation{"extname", &with_path<&extname>},
    Operation{"is_absolute", &with_path<&is_absolute>},
};

}  // namespace

bool PathBridge::handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>&,
                        const ReplyFn& reply) {
  // Names must match whole; an unknown one returns false with no reply sent.
  const auto op = std::ranges::find(kOperations, operation, &Operation::name);
  if (op == kOperations.end()) return false;
  const auto args = JsonArgs::parse_call(op->name, call.args_json);
  // Each known operation replies exactly once, with the parse error when the arguments are not an
  // object.
  reply(args ? op->run(op->name, args.value(), identifier_) : error_reply(args.error()));
  return true;
}

}  // namespace platform::bridges
