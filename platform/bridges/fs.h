// The file bridge: writes whole files (bytes or text) for the pages, only where the scope admits.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.h"
#include "platform/bridges/worker.h"

namespace platform::bridges {

// Files the user picked in the save dialog. Each may be written though it lies outside the scope: the
// user named it. Bounded: the oldest picks are forgotten first.
class PickedPaths {
 public:
  // Remembers `path` (absolute) as written (normalised) and by its real location: the real folder it lies
  // in plus its name.
  void add(std::string_view path);
  // Whether `path` is one of the picks, as written or by its real location.
  [[nodiscard]] bool contains(std::string_view path) const;

 private:
  struct Pick {
    std::string written, real;
  };
  static constexpr std::size_t kMax = 64;
  mutable std::mutex mutex_;
  std::deque<Pick> paths_;
};

// The pattern of a scope entry with its leading base-folder variable ("$HOME/**/*") replaced by that
// folder, escaped so its characters match only themselves: once as the path service names it
// (normalised) and once by its real location when that differs. Empty when the variable is unknown or its
// folder cannot be found.
[[nodiscard]] std::vector<std::string> expand_scope_pattern(std::string_view pattern, std::string_view identifier);

// Whether `path` (absolute, normalised) lies within the scopes: some `allow` entry of some scope
// matches it and no `deny` entry of any scope does.
[[nodiscard]] bool path_in_scope(std::string_view path, const std::vector<ScopeEntries>& scopes,
                                 std::string_view identifier);

// The refusal of a path that lies, or may lie, outside the scope; also of a database file outside the SQL
// bridge's folder.
[[nodiscard]] std::string forbidden(std::string_view path);

struct WriteOptions {
  bool append = false;
};

// Writes `bytes` to `path` (absolute). The path as written, with "." and ".." applied to its text, must
// be in scope or picked by the user before anything on it is opened; otherwise, and whenever the reply
// could tell what exists outside the scope, the text is "forbidden path: " and the path. Then the folder
// part is opened and its real location (following links) checked the same way, and the file is created
// or replaced inside that folder; a link, anything but a regular file, or a file with another hard link
// at the name is refused. Returns nothing on success, else the error text.
[[nodiscard]] std::optional<std::string> write_in_scope(std::string_view path, std::span<const char> bytes,
                                                        const WriteOptions& options,
                                                        const std::vector<ScopeEntries>& scopes,
                                                        std::string_view identifier, const PickedPaths* picked);

class FsBridge final : public Bridge {
 public:
  FsBridge(std::string identifier, std::shared_ptr<const PickedPaths> picked)
      : identifier_(std::move(identifier)), picked_(std::move(picked)), worker_(kMaxQueued) {}

  [[nodiscard]] std::string_view module() const override { return "fs"; }

  // write_file {path, data: [bytes], options?: {baseDir?, append?}} and write_text_file {path, data: text,
  // options?}: reply null once written. The arguments are read and the file written on the bridge's own
  // thread, one write after the other, so a large file never holds up the GUI.
  bool handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>& scopes,
              const ReplyFn& reply) override;

  // One of the operations, in the bridge's table.
  struct Operation;

 private:
  [[nodiscard]] Reply write(const Operation& op, std::string& json, const std::vector<ScopeEntries>& scopes) const;

  static constexpr std::size_t kMaxQueued = 64;
  std::string identifier_;
  std::shared_ptr<const PickedPaths> picked_;
  SerialWorker worker_;  // last: its jobs use the members above until it has ended
};

}  // namespace platform::bridges
