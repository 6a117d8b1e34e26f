#include "platform/bridges/sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "platform/call.h"
#include "platform/dirs.h"
#include "platform/json.h"
#include "platform/json_args.h"

namespace platform::bridges {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Replies larger than this are refused rather than built.
constexpr std::size_t kMaxReplyBytes = std::size_t{512} << 20;
// No string or blob may grow beyond this, in a statement's work as in a table: a longer blob never fits
// in a reply (a digit and a comma per byte), and a statement such as SELECT zeroblob(999999999) is then
// refused before its value is built rather than after.
constexpr int kMaxValueBytes = static_cast<int>(kMaxReplyBytes / 2);
// Operations waiting for the worker beyond this are refused.
constexpr std::size_t kMaxQueued = 10000;
constexpr int kBusyTimeoutMs = 5000;
// Once the bridge closes, statements may run this long before they are interrupted, and the worker is
// waited for this long in all; together they keep the program's end within a second.
constexpr auto kStatementGrace = std::chrono::milliseconds(500);
constexpr auto kEndWait = std::chrono::milliseconds(1000);
// How many virtual machine steps a statement takes between two looks at the interruption time.
constexpr int kProgressSteps = 1000;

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

// The least JSON text that column `col` of the current row takes: a blob at least one digit and a comma
// per byte, text at least its bytes and the quotes. Read without fetching the value, so that a value
// too large for a reply is never brought into memory (zeroblob(N) is only a length until fetched).
std::uint64_t least_json_size(sqlite3_stmt* stmt, int col) {
  const auto bytes = static_cast<std::uint64_t>(std::max(sqlite3_column_bytes(stmt, col), 0));
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_BLOB: return 2 * bytes + 1;
    case SQLITE_TEXT: return bytes + 2;
    default: return 1;
  }
}

// Writes one value.
void write_column(JsonWriter& w, sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: w.integer(sqlite3_column_int64(stmt, col)); break;
    case SQLITE_FLOAT: w.number(sqlite3_column_double(stmt, col)); break;
    case SQLITE_TEXT: {
      // UTF-8 text is read as it is held: asking for it as C text would copy a value that lacks a
      // terminator (a bound value given back, say) only to add one.
      const bool utf8 = sqlite3_value_encoding(sqlite3_column_value(stmt, col)) == SQLITE_UTF8;
      const auto* p = utf8 ? static_cast<const char*>(sqlite3_column_blob(stmt, col))
                           : reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      const int n = sqlite3_column_bytes(stmt, col);
      w.string(p == nullptr ? std::string_view{} : std::string_view(p, static_cast<std::size_t>(n)));
      break;
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
      const int n = sqlite3_column_bytes(stmt, col);
      w.begin_array();
      for (int i = 0; i < n && p != nullptr; ++i) w.unsigned_integer(p[i]);
      w.end_array();
      break;
    }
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

// Keeps a page's statements inside the loaded database. ATTACH (and VACUUM INTO, which attaches its
// target) would open or create a database file at any path, past the address rule of load and the file
// bridge's folders; only temporary and in-memory schemas, which plain VACUUM also uses, pass.
// fts3_tokenizer hands out a native pointer and, given one, calls through it. Pragmas: see kPagePragmas.
int guard_statement(void*, int action, const char* arg1, const char* arg2, const char*, const char*) {
  if (action == SQLITE_ATTACH) {
    const std::string_view file = arg1 != nullptr ? arg1 : "?";
    return file.empty() || file == ":memory:" ? SQLITE_OK : SQLITE_DENY;
  }
  if (action == SQLITE_FUNCTION && arg2 != nullptr && sqlite3_stricmp(arg2, "fts3_tokenizer") == 0) {
    return SQLITE_DENY;
  }
  if (action == SQLITE_PRAGMA && !page_pragma(arg1)) return SQLITE_DENY;
  return SQLITE_OK;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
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
  explicit State(std::function<std::optional<fs::path>()> dir) : base_dir(std::move(dir)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    for (auto& [name, db] : open) sqlite3_close_v2(db);
  }

  sqlite3* find(std::string_view address) const {
    const auto it = open.find(address);
    return it == open.end() ? nullptr : it->second;
  }

  // Progress handler of every connection: nonzero (interrupt) once the interruption time has come.
  static int interrupt_due(void* self) {
    const std::int64_t at = static_cast<const State*>(self)->interrupt_at.load(std::memory_order_relaxed);
    return at != kNever && now_ns() >= at ? 1 : 0;  // the clock is read only once the bridge closes
  }
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

  const std::function<std::optional<fs::path>()> base_dir;
  std::map<std::string, sqlite3*, std::less<>> open;  // touched only by the worker
  // Steady-clock time (ns) from which statements are interrupted: never, until the bridge closes.
  std::atomic<std::int64_t> interrupt_at{kNever};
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
  std::string filename = ":memory:";
  if (!path->empty()) {
    std::error_code ec;
    fs::create_directories(*base, ec);
    if (ec) return error_reply("unable to create folder " + base->string() + ": " + ec.message());
    filename = path->string();
  }
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(filename.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db != nullptr ? database_error(db)
                                     : "error returned from database: (code: " + std::to_string(rc) + ") " +
                                           sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return error_reply(text);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  // Defensive mode: no writes to the schema table, to shadow tables or to raw pages, no journal_mode=OFF.
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK) {
    std::string text = database_error(db);
    sqlite3_close_v2(db);
    return error_reply(text);
  }
  sqlite3_set_authorizer(db, guard_statement, nullptr);
  sqlite3_progress_handler(db, kProgressSteps, &State::interrupt_due, &state);
  state.open.emplace(address.value(), db);
  return address_reply(address.value());
}

Reply close_database(State& state, std::string_view, const JsonArgs& args) {
  const auto given = args.optional_string("db");
  if (!given) return error_reply(given.error());
  const std::optional<std::string>& address = given.value();
  if (!address) {
    for (auto& [name, db] : state.open) sqlite3_close_v2(db);
    state.open.clear();
    return ok_reply("true");
  }
  const auto it = state.open.find(*address);
  if (it == state.open.end()) return error_reply("database " + std::string(*address) + " not loaded");
  sqlite3_close_v2(it->second);
  state.open.erase(it);
  return ok_reply("true");
}

// execute and select: one statement, prepared once; the values are bound to it, never written into the text.
Reply run_statement(State& state, std::string_view operation, JsonArgs& args, bool is_select) {
  const auto address = required_address(args, operation);
  if (!address) return error_reply(address.error());
  sqlite3* db = state.find(address.value());
  if (db == nullptr) return error_reply("database " + address.value() + " not loaded");
  const auto query_value = args.string("query");
  if (!query_value) return error_reply(query_value.error());
  const std::string_view query = query_value.value();

  std::deque<std::string> kept;  // bound text that is not a view of the request: outlives the statement
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (query.size() > static_cast<std::size_t>(INT32_MAX)) return error_reply("the query is too long");
  if (sqlite3_prepare_v2(db, query.data(), static_cast<int>(query.size()), &raw, &tail) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return error_reply(database_error(db));
  }
  Stmt stmt(raw);
  if (!stmt) return error_reply("the query holds no statement");
  if (!only_blanks_and_comments(query.substr(static_cast<std::size_t>(tail - query.data())))) {
    return error_reply("the query holds more than one statement");
  }

  // The parameters of each position (1-based, less one), so that the values are bound in one walk over
  // the list, in time linear in its length; values past the last position are only counted.
  // A named parameter starts with '$', ':', '@' or '#'. Without any of them in the text, each parameter
  // sits at its own position ("?NNN" takes index NNN), so the names are not looked up: SQLite finds a
  // name in time linear in the number of names, which would make this loop quadratic.
  const bool positions_are_indexes = query.find_first_of("$:@#") == std::string_view::npos;
  const int params = sqlite3_bind_parameter_count(stmt.get());
  std::vector<std::vector<int>> at_position;
  std::size_t needed = 0;
  for (int i = 1; i <= params; ++i) {
    const auto pos =
        positions_are_indexes ? std::optional(static_cast<std::size_t>(i)) : value_position(stmt.get(), i);
    if (!pos) {
      return error_reply("named parameters are not supported: " +
                         std::string(sqlite3_bind_parameter_name(stmt.get(), i)));
    }
    needed = std::max(needed, *pos);
    if (at_position.size() < *pos) at_position.resize(*pos);
    at_position[*pos - 1].push_back(i);
  }
  std::size_t position = 0;
  bool bound = true;
  const auto given = args.take_elements("values", [&](JsonElement& value) -> std::string {
    if (position < at_position.size()) {
      for (const int i : at_position[position]) bound = bound && bind_value(stmt.get(), i, value, kept);
    }
    ++position;
    return bound ? std::string() : database_error(db);
  });
  if (!given) return error_reply(given.error());
  if (needed != given.value()) {
    return error_reply("the query takes " + std::to_string(needed) + " values, " + std::to_string(given.value()) +
                       " were given");
  }

  const sqlite3_int64 changes_before = sqlite3_total_changes64(db);
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  std::vector<std::pair<std::string, int>> keys;
  bool first_row = true;
  for (;;) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      if (is_select && (rc & 0xff) == SQLITE_TOOBIG) return error_reply("the result is too large");
      return error_reply(database_error(db));
    }
    if (!is_select) continue;
    if (first_row) keys = row_keys(stmt.get());
    first_row = false;
    w.begin_object();
    for (const auto& [key, col] : keys) {
      if (out.size() + key.size() + least_json_size(stmt.get(), col) > kMaxReplyBytes) {
        return error_reply("the result is too large");
      }
      w.encoded_key(key);
      write_column(w, stmt.get(), col);
    }
    w.end_object();
    if (out.size() > kMaxReplyBytes) return error_reply("the result is too large");
  }
  if (is_select) {
    w.end_array();
    return ok_reply(std::move(out));
  }
  const sqlite3_int64 affected = sqlite3_total_changes64(db) == changes_before ? 0 : sqlite3_changes64(db);
  return affected_reply(affected, sqlite3_last_insert_rowid(db));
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

SqlBridge::SqlBridge(std::function<std::optional<fs::path>()> base_dir)
    : state_(std::make_shared<State>(std::move(base_dir))), worker_(kMaxQueued) {}

SqlBridge::~SqlBridge() {
  const auto closing = Clock::now();
  state_->interrupt_at.store(now_ns() + std::chrono::nanoseconds(kStatementGrace).count(), std::memory_order_relaxed);
  worker_.finish(closing + kEndWait);
}

bool SqlBridge::handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>&,
                       const ReplyFn& reply) {
  const Operation* op = find_operation(operation);
  if (op == nullptr) return false;
  // The job shares the state: a job still running when the bridge has gone on keeps what it uses.
  // A job that throws is dropped by the worker, and the call's reply guard answers for it.
  auto job = [state = state_, op, args = std::move(call.args_json), reply]() mutable {
    reply(run_operation(*op, args, *state));
  };
  if (!worker_.post(std::move(job))) reply(error_reply("too many database operations are waiting"));
  return true;
}

}  // namespace platform::bridges
