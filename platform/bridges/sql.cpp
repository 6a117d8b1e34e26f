#include "platform/bridges/sql.h"

#include <sqlite3.h>

#include <deque>
#include <map>
#include <utility>

#include "platform/dirs.h"
#include "platform/json.h"
#include "platform/json_args.h"

namespace platform::bridges {

namespace fs = std::filesystem;

namespace {

// Replies larger than this are refused rather than built.
constexpr std::size_t kMaxReplyBytes = std::size_t{512} << 20;
// Operations waiting for the worker beyond this are refused.
constexpr std::size_t kMaxQueued = 10000;
constexpr int kBusyTimeoutMs = 5000;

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
      return sqlite3_bind_text64(stmt, index, value.text.data(), value.text.size(), SQLITE_STATIC, SQLITE_UTF8) ==
             SQLITE_OK;
    }
  }
  return false;
}

// Keeps a page's statements inside the loaded database. ATTACH (and VACUUM INTO, which attaches its
// target) would open or create a database file at any path, past the address rule of load and the file
// bridge's folders; only temporary and in-memory schemas, which plain VACUUM also uses, pass.
// fts3_tokenizer hands out a native pointer and, given one, calls through it.
int guard_statement(void*, int action, const char* arg1, const char* arg2, const char*, const char*) {
  if (action == SQLITE_ATTACH) {
    const std::string_view file = arg1 != nullptr ? arg1 : "?";
    return file.empty() || file == ":memory:" ? SQLITE_OK : SQLITE_DENY;
  }
  if (action == SQLITE_FUNCTION && arg2 != nullptr && sqlite3_stricmp(arg2, "fts3_tokenizer") == 0) {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

void write_column(JsonWriter& out, sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: out.integer(sqlite3_column_int64(stmt, col)); break;
    case SQLITE_FLOAT: out.number(sqlite3_column_double(stmt, col)); break;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      const int n = sqlite3_column_bytes(stmt, col);
      out.string(p == nullptr ? std::string_view{} : std::string_view(p, static_cast<std::size_t>(n)));
      break;
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
      const int n = sqlite3_column_bytes(stmt, col);
      out.begin_array();
      for (int i = 0; i < n; ++i) out.unsigned_integer(p[i]);
      out.end_array();
      break;
    }
    default: out.null(); break;
  }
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

struct SqlBridge::Connections {
  Connections() = default;
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ~Connections() {
    for (auto& [name, db] : open) sqlite3_close_v2(db);
  }
  std::map<std::string, sqlite3*, std::less<>> open;

  sqlite3* find(std::string_view address) const {
    const auto it = open.find(address);
    return it == open.end() ? nullptr : it->second;
  }
};

SqlBridge::SqlBridge(std::function<std::optional<fs::path>()> base_dir)
    : base_dir_(std::move(base_dir)), connections_(std::make_unique<Connections>()) {
  worker_ = std::thread([this] { worker_loop(); });
}

SqlBridge::~SqlBridge() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void SqlBridge::worker_loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything done
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

namespace {

// Runs one operation on the worker. `conns` is touched only here.
template <typename Conns>
Reply run_operation(const std::string& operation, const std::string& args_json, Conns& conns,
                    const std::function<std::optional<fs::path>()>& base_dir) {
  static constexpr std::string_view kLazy[] = {"values"};
  const auto parsed = JsonArgs::parse_call(operation, args_json, kLazy);
  if (!parsed) return error_reply(parsed.error());
  const JsonArgs& args = parsed.value();
  std::string error;

  const auto db_value = args.optional_string("db");
  if (!db_value) return error_reply(db_value.error());
  const std::string address = db_value.value().value_or("");

  if (operation == "close") {
    if (!db_value.value()) {
      for (auto& [name, db] : conns.open) sqlite3_close_v2(db);
      conns.open.clear();
      return ok_reply("true");
    }
    const auto it = conns.open.find(address);
    if (it == conns.open.end()) return error_reply("database " + std::string(address) + " not loaded");
    sqlite3_close_v2(it->second);
    conns.open.erase(it);
    return ok_reply("true");
  }

  if (!db_value.value()) return error_reply(invalid_args(operation, "db", "missing"));

  if (operation == "load") {
    if (conns.find(address) != nullptr) return ok_reply(json_string(address));
    const auto base = base_dir ? base_dir() : std::nullopt;
    if (!base) return error_reply("the application's configuration folder cannot be found");
    const auto path = resolve_database_address(address, *base, error);
    if (!path) return error_reply(error);
    std::string filename = ":memory:";
    if (!path->empty()) {
      std::error_code ec;
      fs::create_directories(*base, ec);
      if (ec) return error_reply("unable to create folder " + base->string() + ": " + ec.message());
      filename = path->string();
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(filename.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string text = db != nullptr ? database_error(db)
                                       : "error returned from database: (code: " + std::to_string(rc) + ") " +
                                             sqlite3_errstr(rc);
      sqlite3_close_v2(db);
      return error_reply(text);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_set_authorizer(db, guard_statement, nullptr);
    conns.open.emplace(std::string(address), db);
    return ok_reply(json_string(address));
  }

  const bool is_select = operation == "select";
  if (!is_select && operation != "execute") return error_reply("Command plugin:sql|" + operation + " is not available");
  sqlite3* db = conns.find(address);
  if (db == nullptr) return error_reply("database " + std::string(address) + " not loaded");

  const auto query_value = args.string("query");
  if (!query_value) return error_reply(query_value.error());
  const std::string_view query = query_value.value();

  // One statement, prepared once; the values are bound to it, never written into the text.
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

  // The parameters of each position; the values are bound in one pass over the list.
  std::vector<std::vector<int>> at_position;
  std::size_t needed = 0;
  const int params = sqlite3_bind_parameter_count(stmt.get());
  for (int i = 1; i <= params; ++i) {
    const auto pos = value_position(stmt.get(), i);
    if (!pos) {
      return error_reply("named parameters are not supported: " +
                         std::string(sqlite3_bind_parameter_name(stmt.get(), i)));
    }
    needed = std::max(needed, *pos);
    if (at_position.size() < *pos) at_position.resize(*pos);
    at_position[*pos - 1].push_back(i);
  }
  std::deque<std::string> kept;
  std::size_t position = 0;
  bool bound = true;
  const auto given = args.for_each_element("values", [&](JsonElement& value) -> std::string {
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
  std::vector<std::pair<std::string, int>> columns;  // distinct names, each with its last column
  bool first_row = true;
  for (;;) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return error_reply(database_error(db));
    if (!is_select) continue;
    if (first_row) {
      const int n = sqlite3_column_count(stmt.get());
      for (int c = 0; c < n; ++c) {
        const char* name = sqlite3_column_name(stmt.get(), c);
        std::string key = JsonWriter::encode_key(name != nullptr ? name : "");
        bool seen = false;
        for (auto& [k, idx] : columns) {
          if (k == key) idx = c, seen = true;
        }
        if (!seen) columns.emplace_back(std::move(key), c);
      }
    }
    first_row = false;
    w.begin_object();
    for (const auto& [key, col] : columns) {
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
  std::string reply;
  JsonWriter r(reply);
  r.begin_array();
  r.integer(affected);
  r.integer(sqlite3_last_insert_rowid(db));
  r.end_array();
  return ok_reply(std::move(reply));
}

}  // namespace

bool SqlBridge::handle(std::string_view operation, PageCall& call, const std::vector<ScopeEntries>&,
                       const ReplyFn& reply) {
  if (operation != "load" && operation != "execute" && operation != "select" && operation != "close") return false;
  auto job = [this, op = std::string(operation), args = std::move(call.args_json), reply] {
    Reply r;
    try {
      r = run_operation(op, args, *connections_, base_dir_);
    } catch (...) {
      r = error_reply("internal error");
    }
    reply(std::move(r));
  };
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() < kMaxQueued) {
      queue_.push_back(std::move(job));
      queued = true;
    }
  }
  if (!queued) {
    reply(error_reply("too many database operations are waiting"));
    return true;
  }
  wake_.notify_one();
  return true;
}

}  // namespace platform::bridges
