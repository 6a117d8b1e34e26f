// The SQL bridge: the pages' database over SQLite. Every operation runs on one worker thread, one after
// the other, so writes never interleave and the GUI thread never waits for the disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/bridge.h"
#include "platform/bridges/worker.h"

namespace platform::bridges {

struct SqlLimits {
  // The JSON text of a select's reply; a value that would take it further is refused before it is
  // escaped. No string or blob grows beyond half of it (a blob takes at least two bytes a byte).
  std::size_t reply_bytes = std::size_t{512} << 20;
  // What the calls waiting for the worker may hold, with the other bridges' waiting calls.
  std::shared_ptr<WaitingBudget> waiting = WaitingBudget::program();
};

class SqlBridge final : public Bridge {
 public:
  // `base_dir` gives the folder under which database addresses are resolved (the application's
  // per-user configuration folder); it is asked on each load.
  explicit SqlBridge(std::function<std::optional<std::filesystem::path>()> base_dir, SqlLimits limits = {});
  // Lets the queued operations run, then closes every database. Bounded in time whatever a statement
  // does: statements still running half a second after the close began are interrupted, operations not
  // started after a second are dropped (their calls get the router's error reply), and a worker still busy
  // then is left to end on its own. Each call gets one reply either way.
  ~SqlBridge() override;
  SqlBridge(const SqlBridge&) = delete;
  SqlBridge& operator=(const SqlBridge&) = delete;

  [[nodiscard]] std::string_view module() const override { return "sql"; }

  // load {db}: opens "sqlite:RELATIVE/PATH" under the base folder (creating that folder, not the ones
  //   inside it) or "sqlite::memory:"; replies with the address. A file whose real location (links
  //   followed) lies outside the base folder is refused. Every address of one file shares one connection.
  //   At most `kMaxOpenDatabases` addresses are loaded.
  // execute {db, query, values}: one statement with positional values; replies [rowsAffected, lastInsertId].
  // select {db, query, values}: one statement; replies its rows as objects keyed by column name.
  // close {db?}: closes that database (under every address it was loaded by), or all; replies true.
  bool handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>& scopes,
              const ReplyFn& reply) override;

  static constexpr std::size_t kMaxOpenDatabases = 32;

  // What the operations share: the open databases, the reply's limit and the time at which statements are
  // interrupted.
  // Shared with the jobs, since a job can outlive the bridge (see the destructor).
  struct State;

 private:
  std::shared_ptr<State> state_;
  SerialWorker worker_;  // last: ends before the members above
};

// Where "sqlite:..." lies under `base`; nothing, with `error` set, for an address that is not a relative
// path staying inside `base` (absolute paths, "..", other schemes). ":memory:" gives an empty path.
[[nodiscard]] std::optional<std::filesystem::path> resolve_database_address(std::string_view address,
                                                                            const std::filesystem::path& base,
                                                                            std::string& error);

}  // namespace platform::bridges
