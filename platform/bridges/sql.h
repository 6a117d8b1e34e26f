// The SQL bridge: the pages' database over SQLite. Every operation runs on one worker thread, one after
// the other, so writes never interleave and the GUI thread never waits for the disk.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/bridges/bridge.h"

namespace platform::bridges {

class SqlBridge final : public Bridge {
 public:
  // `base_dir` gives the folder under which database addresses are resolved (the application's
  // per-user configuration folder); it is asked on each load.
  explicit SqlBridge(std::function<std::optional<std::filesystem::path>()> base_dir);
  // Finishes the queued operations (each still gets its reply), then closes every database.
  ~SqlBridge() override;
  SqlBridge(const SqlBridge&) = delete;
  SqlBridge& operator=(const SqlBridge&) = delete;

  [[nodiscard]] std::string_view module() const override { return "sql"; }

  // load {db}: opens "sqlite:RELATIVE/PATH" under the base folder (creating that folder, not the ones
  //   inside it) or "sqlite::memory:"; replies with the address.
  // execute {db, query, values}: one statement with positional values; replies [rowsAffected, lastInsertId].
  // select {db, query, values}: one statement; replies its rows as objects keyed by column name.
  // close {db?}: closes that database, or all; replies true.
  bool handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>& scopes,
              const ReplyFn& reply) override;

 private:
  struct Connections;
  void worker_loop();

  std::function<std::optional<std::filesystem::path>()> base_dir_;
  std::unique_ptr<Connections> connections_;  // touched only by the worker
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

// Where "sqlite:..." lies under `base`; nothing, with `error` set, for an address that is not a relative
// path staying inside `base` (absolute paths, "..", other schemes). ":memory:" gives an empty path.
[[nodiscard]] std::optional<std::filesystem::path> resolve_database_address(std::string_view address,
                                                                            const std::filesystem::path& base,
                                                                            std::string& error);

}  // namespace platform::bridges
