#include "platform/bridges/sql.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bridges/fs.h"
#include "platform/call.h"
#include "platform/dirs.h"
#include "platform/json.h"
#include "platform/json_args.h"

namespace platform::bridges {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Operations waiting for the worker beyond this are refused (and beyond the waiting budget, see worker.h).
constexpr std::size_t kMaxQueued = 10000;
// The longest a statement waits for a lock held by another connection, also when a page asks for longer
// with PRAGMA busy_timeout; the wait is looked at every few milliseconds, and ends when the bridge closes.
constexpr int kBusyTimeoutMs = 5000;
constexpr auto kBusyStep = std::chrono::milliseconds(5);
// Once the bridge closes, statements may run this long before they are interrupted, and the worker is
// waited for this long in all; together they keep the program's end within a second.
constexpr auto kStatementGrace = std::chrono::milliseconds(500);
constexpr auto kEndWait = std::chrono::milliseconds(1000);
// How many virtual machine steps a statement takes between two looks at the interruption time.
constexpr int kProgressSteps = 1000;

constexpr std::string_view kTooLarge = "the result is too large";

std::string database_error(sqlite3* db) {
  return "error returned from database: (code: " + std::to_string(sqlite3_extended_errcode(db)) + ") " +
         sqlite3_errmsg(db);
}

struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// True when `tail` holds nothing but blanks, semicolons and comments.
bool only_blanks_and_comments(std::string_view tail) {
  std::size_t i = 0;
  while (i < tail.size()) {
    const char c = tail[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
      ++i;
    } else if (tail.substr(i, 2) == "--") {
      const std::size_t nl = tail.find('\n', i);
      if (nl == std::string_view::npos) return true;
      i = nl + 1;
    } else if (tail.substr(i, 2) == "/*") {
      const std::size_t end = tail.find("*/", i + 2);
      if (end == std::string_view::npos) return true;
      i = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

// The position (1-based) in the values list of parameter `index`: "?" takes its own index, "?NNN" and
// "$NNN" the number NNN; named parameters have none.
std::optional<std::size_t> value_position(sqlite3_stmt* stmt, int index) {
  const char* name = sqlite3_bind_parameter_name(stmt, index);
  if (name == nullptr) return static_cast<std::size_t>(index);
  const std::string_view n(name);
  if (n.size() < 2 || n.size() > 10 || (n[0] != '?' && n[0] != '$')) return std::nullopt;
  std::size_t pos = 0;
  for (const char c : n.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    pos = pos * 10 + static_cast<std::size_t>(c - '0');
  }
  if (pos == 0) return std::nullopt;
  return pos;
}

// --- Binding the values ---

// Text values are bound without a copy: they view the call's argument text or the element's storage,
// which `kept` holds until the statement is done.
bool bind_value(sqlite3_stmt* stmt, int index, JsonElement& value, std::deque<std::string>& kept) {
  switch (value.kind) {
    case JsonElement::Kind::kNull: return sqlite3_bind_null(stmt, index) == SQLITE_OK;
    case JsonElement::Kind::kBool: return sqlite3_bind_int(stmt, index, value.boolean ? 1 : 0) == SQLITE_OK;
    case JsonElement::Kind::kInteger: return sqlite3_bind_int64(stmt, index, value.integer) == SQLITE_OK;
    case JsonElement::Kind::kUnsigned:
      return sqlite3_bind_double(stmt, index, static_cast<double>(value.unsigned_integer)) == SQLITE_OK;
    case JsonElement::Kind::kDouble: return sqlite3_bind_double(stmt, index, value.number) == SQLITE_OK;
    case JsonElement::Kind::kString:
    case JsonElement::Kind::kJson: {
      // Lists and objects are stored as their JSON text.
      if (!value.storage.empty() && value.text.data() == value.storage.data()) {
        kept.push_back(std::move(value.storage));
        value.text = kept.back();  // also for a second parameter of the same position
      }
      // A string followed by a NUL byte and without one inside is handed over as C text: SQLite then
      // never copies it to add a terminator (as it does each time a function such as length() reads it).
      const std::string_view t = value.text;
      if (value.kind == JsonElement::Kind::kString && t.data() != nullptr && t.data()[t.size()] == '\0' &&
          std::memchr(t.data(), 0, t.size()) == nullptr) {
        return sqlite3_bind_text(stmt, index, t.data(), -1, SQLITE_STATIC) == SQLITE_OK;
      }
      return sqlite3_bind_text64(stmt, index, t.data(), t.size(), SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK;
    }
  }
  return false;
}

// --- Writing the replies ---

// The row's member names, each written once as `"name":` (text that is not UTF-8 gets U+FFFD), with the
// column whose value it takes: a repeated name keeps its first place and its last column.
std::vector<std::pair<std::string, int>> row_keys(sqlite3_stmt* stmt) {
  std::vector<std::pair<std::string, int>> keys;
  std::map<std::string, std::size_t, std::less<>> place;
  const int n = sqlite3_column_count(stmt);
  for (int c = 0; c < n; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    std::string key = JsonWriter::encode_key(name != nullptr ? name : "");
    const auto [it, added] = place.emplace(key, keys.size());
    if (added) {
      keys.emplace_back(std::move(key), c);
    } else {
      keys[it->second].second = c;
    }
  }
  return keys;
}

// Text of column `col` as it is held, when UTF-8: asking for it as C text would copy a value that lacks a
// terminator (a bound value given back, say) only to add one.
std::string_view column_text(sqlite3_stmt* stmt, int col) {
  const bool utf8 = sqlite3_value_encoding(sqlite3_column_value(stmt, col)) == SQLITE_UTF8;
  const auto* p = utf8 ? static_cast<const char*>(sqlite3_column_blob(stmt, col))
                       : reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  const int n = sqlite3_column_bytes(stmt, col);
  return p == nullptr ? std::string_view{} : std::string_view(p, static_cast<std::size_t>(n));
}

std::span<const unsigned char> column_bytes(sqlite3_stmt* stmt, int col) {
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
  const int n = sqlite3_column_bytes(stmt, col);
  return p == nullptr ? std::span<const unsigned char>{} : std::span(p, static_cast<std::size_t>(n));
}

// The JSON text of a list of bytes: its digits, a comma between two bytes, the brackets.
std::uint64_t byte_list_size(std::span<const unsigned char> bytes) {
  std::uint64_t size = bytes.empty() ? 2 : bytes.size() + 1;
  for (const unsigned char b : bytes) size += b < 10 ? 1 : b < 100 ? 2 : 3;
  return size;
}

// Whether the JSON text of column `col` of the current row fits in `room` bytes. Counted before the value
// is escaped, on what is written (a control character takes six bytes, an ill-formed byte the three of
// U+FFFD, a blob's byte up to four); a value whose length alone rules it out is not even fetched
// (zeroblob(N) is only a length until then), and one that fits even at the most a byte can take is not
// counted. A number or null takes a few bytes, which the row's check covers.
bool column_fits(sqlite3_stmt* stmt, int col, std::uint64_t room) {
  const auto bytes = static_cast<std::uint64_t>(std::max(sqlite3_column_bytes(stmt, col), 0));
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_TEXT:
      if (bytes + 2 > room) return false;
      return 6 * bytes + 2 <= room || json_string_size(column_text(stmt, col)) <= room;
    case SQLITE_BLOB:
      if (2 * bytes + 1 > room) return false;
      return 4 * bytes + 2 <= room || byte_list_size(column_bytes(stmt, col)) <= room;
    default: return true;
  }
}

// Writes one value.
void write_column(JsonWriter& w, sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: w.integer(sqlite3_column_int64(stmt, col)); break;
    case SQLITE_FLOAT: w.number(sqlite3_column_double(stmt, col)); break;
    case SQLITE_TEXT: w.string(column_text(stmt, col)); break;
    case SQLITE_BLOB:
      w.begin_array();
      for (const unsigned char b : column_bytes(stmt, col)) w.unsigned_integer(b);
      w.end_array();
      break;
    default: w.null(); break;
  }
}

Reply affected_reply(std::int64_t affected, std::int64_t last_insert_id) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  w.integer(affected);
  w.integer(last_insert_id);
  w.end_array();
  return ok_reply(std::move(out));
}

Reply address_reply(std::string_view address) { return ok_reply(json_string(address)); }

// --- What a statement may reach ---

// Pragmas that act on the connection or on the loaded database only. The others reach the whole process
// (hard_heap_limit, soft_heap_limit), the file system (temp_store_directory, data_store_directory,
// lock_proxy_file) or map the file into memory, where a change made to it from outside would end the
// program (mmap_size); they, and any pragma not listed, are refused.
constexpr std::string_view kPagePragmas[] = {
    "analysis_limit", "application_id", "auto_vacuum", "automatic_index", "busy_timeout", "cache_size",
    "cache_spill", "case_sensitive_like", "cell_size_check", "checkpoint_fullfsync", "collation_list",
    "compile_options", "count_changes", "data_version", "database_list", "default_cache_size",
    "defer_foreign_keys", "empty_result_callbacks", "encoding", "foreign_key_check", "foreign_key_list",
    "foreign_keys", "freelist_count", "full_column_names", "fullfsync", "function_list",
    "ignore_check_constraints", "incremental_vacuum", "index_info", "index_list", "index_xinfo",
    "integrity_check", "journal_mode", "journal_size_limit", "legacy_alter_table", "legacy_file_format",
    "locking_mode", "max_page_count", "module_list", "optimize", "page_count", "page_size", "pragma_list",
    "query_only", "quick_check", "read_uncommitted", "recursive_triggers", "reverse_unordered_selects",
    "schema_version", "secure_delete", "short_column_names", "shrink_memory", "synchronous", "table_info",
    "table_list", "table_xinfo", "temp_store", "threads", "trusted_schema", "user_version", "wal_autocheckpoint",
    "wal_checkpoint", "writable_schema",
};

bool page_pragma(const char* name) {
  if (name == nullptr) return false;
  const std::string_view given(name);
  return std::ranges::any_of(kPagePragmas, [given](std::string_view p) {
    return p.size() == given.size() && sqlite3_strnicmp(p.data(), given.data(), static_cast<int>(p.size())) == 0;
  });
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The steady-clock time (ns) from which statements are interrupted: never, until the bridge closes.
class EndTime {
 public:
  void set(std::chrono::nanoseconds from_now) { at_.store(now_ns() + from_now.count(), std::memory_order_relaxed); }
  [[nodiscard]] bool come() const {
    const std::int64_t at = at_.load(std::memory_order_relaxed);
    return at != kNever && now_ns() >= at;  // the clock is read only once the bridge closes
  }

 private:
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
  std::atomic<std::int64_t> at_{kNever};
};

// One open database, shared by every address of its file.
struct Connection {
  Connection(sqlite3* handle, const EndTime& end_time) : db(handle), end(end_time) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { sqlite3_close_v2(db); }

  sqlite3* const db;
  const EndTime& end;  // the bridge's, which holds every connection
  std::optional<std::pair<dev_t, ino_t>> file;  // the file's device and inode; none in memory
  int busy_ms = kBusyTimeoutMs;                  // how long a statement waits for a lock
  Clock::time_point busy_since;                  // when the present wait began
  bool names_busy_timeout = false;               // the guard has seen PRAGMA busy_timeout
};

// Keeps a page's statements inside the loaded database. ATTACH (and VACUUM INTO, which attaches its
// target) would open or create a database file at any path, past the address rule of load and the file
// bridge's folders; only temporary and in-memory schemas, which plain VACUUM also uses, pass.
// fts3_tokenizer hands out a native pointer and, given one, calls through it. Pragmas: see kPagePragmas;
// busy_timeout is noted, for the statement that names it replaces the connection's busy handler.
int guard_statement(void* connection, int action, const char* arg1, const char* arg2, const char*, const char*) {
  if (action == SQLITE_ATTACH) {
    const std::string_view file = arg1 != nullptr ? arg1 : "?";
    return file.empty() || file == ":memory:" ? SQLITE_OK : SQLITE_DENY;
  }
  if (action == SQLITE_FUNCTION && arg2 != nullptr && sqlite3_stricmp(arg2, "fts3_tokenizer") == 0) {
    return SQLITE_DENY;
  }
  if (action == SQLITE_PRAGMA) {
    if (!page_pragma(arg1)) return SQLITE_DENY;
    if (sqlite3_stricmp(arg1, "busy_timeout") == 0) static_cast<Connection*>(connection)->names_busy_timeout = true;
  }
  return SQLITE_OK;
}

// Progress handler of every connection: nonzero (interrupt) once the bridge's end has come.
int interrupt_due(void* connection) { return static_cast<const Connection*>(connection)->end.come() ? 1 : 0; }

// Busy handler of every connection: waits for a lock in short steps, up to the connection's time, and
// no longer once the bridge's end has come. (SQLite's own handler sleeps through both.)
int busy_wait(void* connection, int count) {
  auto& c = *static_cast<Connection*>(connection);
  const auto now = Clock::now();
  if (count == 0) c.busy_since = now;
  const auto left = c.busy_since + std::chrono::milliseconds(c.busy_ms) - now;
  if (left <= Clock::duration::zero() || c.end.come()) return 0;
  std::this_thread::sleep_for(std::min<Clock::duration>(left, kBusyStep));
  return 1;
}

// With SQLite's own busy handler in place: takes its time, at most kBusyTimeoutMs, and puts the bridge's
// handler back.
void take_busy_timeout(Connection& c) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(c.db, "PRAGMA busy_timeout", -1, &raw, nullptr) == SQLITE_OK &&
      sqlite3_step(raw) == SQLITE_ROW) {
    c.busy_ms = std::clamp(sqlite3_column_int(raw, 0), 0, kBusyTimeoutMs);
  }
  sqlite3_finalize(raw);
  c.names_busy_timeout = false;
  sqlite3_busy_handler(c.db, &busy_wait, &c);
}

// The file's device and inode, once it exists.
std::optional<std::pair<dev_t, ino_t>> file_identity(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// Where `path`, below `base`, really lies: links followed as far as the path exists, the rest as written.
// Nothing when that is not inside the real location of `base`, or cannot be told.
std::optional<fs::path> real_location_inside(const fs::path& base, const fs::path& path) {
  std::error_code ec;
  const fs::path real_base = fs::canonical(base, ec);
  if (ec) return std::nullopt;
  fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  const fs::path below = real.lexically_relative(real_base);
  if (below.empty() || below == "." || *below.begin() == "..") return std::nullopt;
  return real;
}

}  // namespace

std::optional<fs::path> resolve_database_address(std::string_view address, const fs::path& base,
                                                 std::string& error) {
  constexpr std::string_view kScheme = "sqlite:";
  error = "invalid database address: " + std::string(address);
  if (!address.starts_with(kScheme)) return std::nullopt;
  const std::string_view rest = address.substr(kScheme.size());
  if (rest == ":memory:") return fs::path();
  if (rest.empty() || rest.front() == '/' || rest.find('\0') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    if (rest.substr(start, slash - start) == "..") return std::nullopt;
    start = slash + 1;
  }
  const fs::path relative = normalize_lexically(fs::path(std::string(rest)));
  if (relative == ".") return std::nullopt;
  error.clear();
  return base / relative;
}

struct SqlBridge::State {
  State(std::function<std::optional<fs::path>()> dir, std::size_t reply_bytes)
      : base_dir(std::move(dir)), reply_limit(reply_bytes) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Connection* find(std::string_view address) const {
    const auto it = open.find(address);
    return it == open.end() ? nullptr : it->second.get();
  }
  std::shared_ptr<Connection> connection_of(const std::pair<dev_t, ino_t>& file) const {
    for (const auto& [address, c] : open) {
      if (c->file == file) return c;
    }
    return nullptr;
  }

  const std::function<std::optional<fs::path>()> base_dir;
  const std::size_t reply_limit;
  EndTime end;
  // The loaded addresses, each with its file's connection. Touched only by the worker.
  std::map<std::string, std::shared_ptr<Connection>, std::less<>> open;
};

namespace {

using State = SqlBridge::State;

// The operations, each run on the worker with the call's parsed arguments.

// The member "db" of execute, select and load.
Expected<std::string> required_address(const JsonArgs& args, std::string_view operation) {
  auto address = args.optional_string("db");
  if (!address) return Expected<std::string>::failure(address.error());
  if (!address.value()) return Expected<std::string>::failure(invalid_args(operation, "db", "missing"));
  return std::move(*address.value());
}

// Opens `filename` with the bridge's settings, or gives the error text.
Expected<std::shared_ptr<Connection>> open_connection(const State& state, const std::string& filename, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(filename.c_str(), &db, flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                            SQLITE_OPEN_NOMUTEX, nullptr);
  auto c = std::make_shared<Connection>(db, state.end);  // closes `db` on every way out
  if (rc != SQLITE_OK) {
    return Expected<std::shared_ptr<Connection>>::failure(
        db != nullptr ? database_error(db)
                      : "error returned from database: (code: " + std::to_string(rc) + ") " + sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, &busy_wait, c.get());
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(std::min<std::size_t>(state.reply_limit / 2, INT32_MAX)));
  // Defensive mode: no writes to the schema table, to shadow tables or to raw pages, no journal_mode=OFF.
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK) {
    return Expected<std::shared_ptr<Connection>>::failure(database_error(db));
  }
  sqlite3_set_authorizer(db, guard_statement, c.get());
  sqlite3_progress_handler(db, kProgressSteps, &interrupt_due, c.get());
  return c;
}

Reply load_database(State& state, std::string_view operation, const JsonArgs& args) {
  const auto address = required_address(args, operation);
  if (!address) return error_reply(address.error());
  if (state.find(address.value()) != nullptr) return address_reply(address.value());
  if (state.open.size() >= SqlBridge::kMaxOpenDatabases) return error_reply("too many databases are open");
  const auto base = state.base_dir ? state.base_dir() : std::nullopt;
  if (!base) return error_reply("the application's configuration folder cannot be found");
  std::string error;
  const auto path = resolve_database_address(address.value(), *base, error);
  if (!path) return error_reply(error);
  if (path->empty()) {
    auto c = open_connection(state, ":memory:", 0);
    if (!c) return error_reply(c.error());
    state.open.emplace(address.value(), std::move(c.value()));
    return address_reply(address.value());
  }

  std::error_code ec;
  fs::create_directories(*base, ec);
  if (ec) return error_reply("unable to create folder " + base->string() + ": " + ec.message());
  // The file is opened at its real location, checked first. What is left there as a link leads nowhere
  // yet, and would lead the new file anywhere: refused, and SQLite is told to open no link
  // (SQLITE_OPEN_NOFOLLOW) should one appear meanwhile.
  const auto real = real_location_inside(*base, *path);
  if (!real || fs::is_symlink(*real, ec)) return error_reply(forbidden(address.value()));
  std::optional file = file_identity(*real);
  std::shared_ptr<Connection> c = file ? state.connection_of(*file) : nullptr;
  if (c == nullptr) {
    auto opened = open_connection(state, real->string(), SQLITE_OPEN_NOFOLLOW);
    if (!opened) return error_reply(opened.error());
    c = std::move(opened.value());
    c->file = file ? file : file_identity(*real);
  }
  state.open.emplace(address.value(), std::move(c));
  return address_reply(address.value());
}

Reply close_database(State& state, std::string_view, const JsonArgs& args) {
  const auto given = args.optional_string("db");
  if (!given) return error_reply(given.error());
  const std::optional<std::string>& address = given.value();
  if (!address) {
    state.open.clear();
    return ok_reply("true");
  }
  const Connection* c = state.find(*address);
  if (c == nullptr) return error_reply("database " + std::string(*address) + " not loaded");
  // Every address of the file goes with its connection.
  std::erase_if(state.open, [c](const auto& entry) { return entry.second.get() == c; });
  return ok_reply("true");
}

Expected<Stmt> prepare_once(sqlite3* db, std::string_view query) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, query.data(), static_cast<int>(query.size()), &raw, &tail);
  Stmt stmt(raw);
  if (rc != SQLITE_OK) return Expected<Stmt>::failure(database_error(db));
  if (!stmt) return Expected<Stmt>::failure("the query holds no statement");
  if (!only_blanks_and_comments(query.substr(static_cast<std::size_t>(tail - query.data())))) {
    return Expected<Stmt>::failure("the query holds more than one statement");
  }
  return stmt;
}

// The first step of execute and select: the one statement of the query, prepared once.
Expected<Stmt> prepare_statement(Connection& c, std::string_view query) {
  if (query.size() > static_cast<std::size_t>(INT32_MAX)) return Expected<Stmt>::failure("the query is too long");
  c.names_busy_timeout = false;
  auto stmt = prepare_once(c.db, query);
  if (!c.names_busy_timeout) return stmt;
  // PRAGMA busy_timeout reads or sets the time of SQLite's own handler as it is prepared, and setting it
  // puts that handler in place of the bridge's. So it is prepared again over SQLite's handler holding the
  // connection's time, and the bridge's handler then takes the time that stands.
  stmt = Expected<Stmt>::failure({});
  sqlite3_busy_timeout(c.db, c.busy_ms);
  stmt = prepare_once(c.db, query);
  take_busy_timeout(c);
  return stmt;
}

// The second: the values bound by position, never written into the text. Nothing, or the error text.
std::optional<std::string> bind_values(sqlite3* db, sqlite3_stmt* stmt, std::string_view query,
                                       JsonArgs& args, std::deque<std::string>& kept) {
  // The parameters of each position (1-based, less one), so that the values are bound in one walk over
  // the list, in time linear in its length; values past the last position are only counted.
  // A named parameter starts with '$', ':', '@' or '#'. Without any of them in the text, each parameter
  // sits at its own position ("?NNN" takes index NNN), so the names are not looked up: SQLite finds a
  // name in time linear in the number of names, which would make this loop quadratic.
  const bool positions_are_indexes = query.find_first_of("$:@#") == std::string_view::npos;
  const int params = sqlite3_bind_parameter_count(stmt);
  std::vector<std::vector<int>> at_position;
  std::size_t needed = 0;
  for (int i = 1; i <= params; ++i) {
    const auto pos = positions_are_indexes ? std::optional(static_cast<std::size_t>(i)) : value_position(stmt, i);
    if (!pos) return "named parameters are not supported: " + std::string(sqlite3_bind_parameter_name(stmt, i));
    needed = std::max(needed, *pos);
    if (at_position.size() < *pos) at_position.resize(*pos);
    at_position[*pos - 1].push_back(i);
  }
  std::size_t position = 0;
  bool bound = true;
  const auto given = args.take_elements("values", [&](JsonElement& value) -> std::string {
    if (position < at_position.size()) {
      for (const int i : at_position[position]) bound = bound && bind_value(stmt, i, value, kept);
    }
    ++position;
    return bound ? std::string() : database_error(db);
  });
  if (!given) return given.error();
  if (needed != given.value()) {
    return "the query takes " + std::to_string(needed) + " values, " + std::to_string(given.value()) + " were given";
  }
  return std::nullopt;
}

// The third: runs the statement and writes the reply, a select's rows or an execute's count. A value
// whose JSON would take the reply past `limit` is refused before it is escaped.
Reply write_result(sqlite3* db, sqlite3_stmt* stmt, bool is_select, std::size_t limit) {
  const sqlite3_int64 changes_before = sqlite3_total_changes64(db);
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  std::vector<std::pair<std::string, int>> keys;
  bool first_row = true;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      if (is_select && (rc & 0xff) == SQLITE_TOOBIG) return error_reply(kTooLarge);
      return error_reply(database_error(db));
    }
    if (!is_select) continue;
    if (first_row) keys = row_keys(stmt);
    first_row = false;
    w.begin_object();
    for (const auto& [key, col] : keys) {
      const std::uint64_t used = out.size() + key.size() + 1;  // and a comma
      if (used > limit || !column_fits(stmt, col, limit - used)) return error_reply(kTooLarge);
      w.encoded_key(key);
      write_column(w, stmt, col);
    }
    w.end_object();
    if (out.size() > limit) return error_reply(kTooLarge);
  }
  if (is_select) {
    w.end_array();
    return ok_reply(std::move(out));
  }
  const sqlite3_int64 affected = sqlite3_total_changes64(db) == changes_before ? 0 : sqlite3_changes64(db);
  return affected_reply(affected, sqlite3_last_insert_rowid(db));
}

// execute and select: prepare, bind, write.
Reply run_statement(State& state, std::string_view operation, JsonArgs& args, bool is_select) {
  const auto address = required_address(args, operation);
  if (!address) return error_reply(address.error());
  Connection* c = state.find(address.value());
  if (c == nullptr) return error_reply("database " + address.value() + " not loaded");
  const auto query = args.string("query");
  if (!query) return error_reply(query.error());

  std::deque<std::string> kept;  // bound text that is not a view of the request: outlives the statement
  const auto stmt = prepare_statement(*c, query.value());
  if (!stmt) return error_reply(stmt.error());
  if (const auto unbound = bind_values(c->db, stmt.value().get(), query.value(), args, kept)) {
    return error_reply(*unbound);
  }
  return write_result(c->db, stmt.value().get(), is_select, state.reply_limit);
}

struct Operation {
  std::string_view name;
  Reply (*run)(State&, std::string_view operation, JsonArgs& args);  // the values are taken in place
};

// The bridge's operations. Names are compared whole, byte for byte.
constexpr std::array kOperations = {
    Operation{"load", [](State& s, std::string_view op, JsonArgs& a) { return load_database(s, op, a); }},
    Operation{"execute",
              [](State& s, std::string_view op, JsonArgs& a) { return run_statement(s, op, a, false); }},
    Operation{"select",
              [](State& s, std::string_view op, JsonArgs& a) { return run_statement(s, op, a, true); }},
    Operation{"close", [](State& s, std::string_view op, JsonArgs& a) { return close_database(s, op, a); }},
};

const Operation* find_operation(std::string_view name) {
  for (const Operation& op : kOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

Reply run_operation(const Operation& op, std::string& args_json, State& state) {
  // The values are read once, while binding, and decoded over the argument text: the text views
  // that SQLite is given then stay in it, and a long value with escapes is never held twice.
  static constexpr std::string_view kLazy[] = {"values"};
  auto args = JsonArgs::parse_call_in_place(op.name, args_json, kLazy);
  if (!args) return error_reply(args.error());
  return op.run(state, op.name, args.value());
}

}  // namespace

SqlBridge::SqlBridge(std::function<std::optional<fs::path>()> base_dir, SqlLimits limits)
    : state_(std::make_shared<State>(std::move(base_dir), limits.reply_bytes)),
      worker_(kMaxQueued, std::move(limits.waiting)) {}

SqlBridge::~SqlBridge() {
  const auto closing = Clock::now();
  state_->end.set(kStatementGrace);
  worker_.finish(closing + kEndWait);
}

bool SqlBridge::handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>&,
                       const ReplyFn& reply) {
  const Operation* op = find_operation(operation);
  if (op == nullptr) return false;
  // The job shares the state: a job still running when the bridge has gone on keeps what it uses.
  // A job that throws is dropped by the worker, and the call's reply guard answers for it.
  const std::size_t bytes = call.args_json.size();
  auto job = [state = state_, op, args = std::move(call.args_json), reply]() mutable {
    reply(run_operation(*op, args, *state));
  };
  const auto posted = worker_.post(std::move(job), bytes);
  if (posted != SerialWorker::Posted::kQueued) {
    reply(error_reply(posted == SerialWorker::Posted::kTooMany ? "too many database operations are waiting"
                                                               : "the database operations waiting hold too much data"));
  }
  return true;
}

}  // namespace platform::bridges
