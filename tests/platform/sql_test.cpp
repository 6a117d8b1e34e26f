#include "platform/bridges/sql.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::call;

constexpr std::string_view kDb = R"("db":"sqlite:data/vandrel.db")";

std::string args(std::string_view query, std::string_view values = "[]") {
  std::string out = "{";
  out.append(kDb).append(R"(,"query":")").append(query).append(R"(","values":)").append(values).append("}");
  return out;
}

class SqlBridgeTest : public ::testing::Test {
 protected:
  fs::path config_dir() const { return home.home() / ".config/tr.vandrel.desktop"; }
  void load() {
    fs::create_directories(config_dir() / "data");
    const auto a = call(*router, "plugin:sql|load", "{" + std::string(kDb) + "}");
    ASSERT_TRUE(a.ok) << a.json;
    ASSERT_EQ(a.json, "\"sqlite:data/vandrel.db\"");
  }
  test_support::TempHome home;
  std::unique_ptr<platform::Router> router = test_support::configured_router();
};

TEST_F(SqlBridgeTest, LoadCreatesTheConfigurationFolderButNotItsDataFolder) {
  const auto a = call(*router, "plugin:sql|load", "{" + std::string(kDb) + "}");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("unable to open database file"), std::string::npos) << a.json;
  EXPECT_TRUE(fs::is_directory(config_dir()));
  EXPECT_FALSE(fs::exists(config_dir() / "data"));
  // Calls on a database that did not load fail with their own text.
  EXPECT_EQ(call(*router, "plugin:sql|select", args("SELECT 1")).json, "\"database sqlite:data/vandrel.db not loaded\"");
}

TEST_F(SqlBridgeTest, AddressesOutsideTheConfigurationFolderAreRefused) {
  for (const char* db : {"sqlite:/etc/x.db", "sqlite:../x.db", "sqlite:data/../../x.db", "sqlite:", "postgres:x",
                         "data/vandrel.db"}) {
    const auto a = call(*router, "plugin:sql|load", std::string(R"({"db":")") + db + "\"}");
    EXPECT_FALSE(a.ok) << db;
    EXPECT_EQ(a.json, std::string("\"invalid database address: ") + db + "\"");
  }
  EXPECT_FALSE(fs::exists(home.home().parent_path() / "x.db"));
}

TEST_F(SqlBridgeTest, ExecuteAndSelectOnARealFileReadBackBySqlite) {
  load();
  ASSERT_TRUE(call(*router, "plugin:sql|execute",
                   args("CREATE TABLE birds (id INTEGER PRIMARY KEY, ring_no TEXT, gender INTEGER, w REAL, img BLOB)"))
                  .ok);
  auto a = call(*router, "plugin:sql|execute",
                args("INSERT INTO birds (ring_no, gender, w, img) VALUES ($1, $2, $3, x'00ff')",
                     R"(["TR-2024-1'); DROP TABLE birds; --", 1, 0.5])"));
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "[1,1]");
  a = call(*router, "plugin:sql|execute", args("INSERT INTO birds (ring_no, gender) VALUES (?, ?)", R"(["ş\"\\", null])"));
  EXPECT_EQ(a.json, "[1,2]");
  // Positions, not order of appearance.
  a = call(*router, "plugin:sql|execute", args("INSERT INTO birds (gender, ring_no) VALUES ($2, $1)", R"(["B", 0])"));
  EXPECT_EQ(a.json, "[1,3]");
  a = call(*router, "plugin:sql|execute", args("UPDATE birds SET gender = ? WHERE gender IS NOT NULL", "[2]"));
  EXPECT_EQ(a.json, "[2,3]");
  // A statement that changes nothing reports no rows, whatever ran before it.
  a = call(*router, "plugin:sql|execute", args("CREATE INDEX i ON birds (ring_no)"));
  EXPECT_EQ(a.json, "[0,3]");

  a = call(*router, "plugin:sql|select", args("SELECT id, ring_no, gender, w, img FROM birds WHERE id <= ? ORDER BY id", "[2]"));
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json,
            R"([{"id":1,"ring_no":"TR-2024-1'); DROP TABLE birds; --","gender":2,"w":0.5,"img":[0,255]},)"
            R"({"id":2,"ring_no":"ş\"\\","gender":null,"w":null,"img":null}])");
  EXPECT_EQ(call(*router, "plugin:sql|select", args("SELECT * FROM birds WHERE id = 99")).json, "[]");
  // A repeated column name keeps its first place and its last value.
  EXPECT_EQ(call(*router, "plugin:sql|select", args("SELECT 1 AS a, 2 AS b, 3 AS a")).json, R"([{"a":3,"b":2}])");
  // Values are bound in one walk over the list: a value used at two places, escaped text, a long text,
  // a list stored as its JSON text.
  const std::string long_text(200000, 'k');
  EXPECT_EQ(call(*router, "plugin:sql|select",
                 args("SELECT ?1 AS a, ?3 AS l, ?2 AS c, ?1 AS b, length(?3) AS n",
                      R"(["k\"\u015f", [1, {"x": " y"}], ")" + long_text + R"("])")).json,
            R"([{"a":"k\"ş","l":")" + long_text + R"(","c":"[1,{\"x\":\" y\"}]","b":"k\"ş","n":200000}])");
  // A NUL inside a text is part of it; escapes decode before functions read the text.
  EXPECT_EQ(call(*router, "plugin:sql|select",
                 args("SELECT hex(?1) AS h, length(?2) AS n, ?2 AS t", R"(["a\u0000b", "k\n\u015f"])")).json,
            R"([{"h":"610062","n":3,"t":"k\nş"}])");
  // Text that is not UTF-8 still makes valid JSON.
  EXPECT_EQ(call(*router, "plugin:sql|select", args("SELECT CAST(x'41ff42' AS TEXT) AS t")).json,
            "[{\"t\":\"A\xEF\xBF\xBD" "B\"}]");
  EXPECT_EQ(call(*router, "plugin:sql|close", "{" + std::string(kDb) + "}").json, "true");

  // The file is a real SQLite database that another reader sees.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((config_dir() / "data/vandrel.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM birds", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 3);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Text held by SQLite in UTF-16 reaches the page as the same UTF-8 text.
TEST_F(SqlBridgeTest, TextOfAUtf16DatabaseReadsAsUtf8) {
  load();
  ASSERT_TRUE(call(*router, "plugin:sql|execute", args("PRAGMA encoding = 'UTF-16le'")).ok);
  ASSERT_TRUE(call(*router, "plugin:sql|execute", args("CREATE TABLE names (n TEXT)")).ok);
  ASSERT_TRUE(call(*router, "plugin:sql|execute", args("INSERT INTO names VALUES (?), ('Güvercin')", R"(["Kuş"])")).ok);
  EXPECT_EQ(call(*router, "plugin:sql|select", args("PRAGMA encoding")).json, R"([{"encoding":"UTF-16le"}])");
  EXPECT_EQ(call(*router, "plugin:sql|select", args("SELECT n, ? AS b FROM names", R"(["ğ"])")).json,
            R"([{"n":"Kuş","b":"ğ"},{"n":"Güvercin","b":"ğ"}])");
}

TEST_F(SqlBridgeTest, OnlyOneStatementWithPositionalValues) {
  load();
  ASSERT_TRUE(call(*router, "plugin:sql|execute", args("CREATE TABLE t (v)")).ok);
  struct Case {
    const char* query;
    const char* values;
    const char* error;
  };
  static const Case kCases[] = {
      {"INSERT INTO t VALUES (1); DROP TABLE t", "[]", "the query holds more than one statement"},
      {"SELECT 1; SELECT 2", "[]", "the query holds more than one statement"},
      {"INSERT INTO t VALUES (:v)", "[1]", "named parameters are not supported: :v"},
      {"INSERT INTO t VALUES (@v)", "[1]", "named parameters are not supported: @v"},
      {"INSERT INTO t VALUES (?)", "[]", "the query takes 1 values, 0 were given"},
      {"INSERT INTO t VALUES (?)", "[1,2]", "the query takes 1 values, 2 were given"},
      {"INSERT INTO t VALUES ($2)", "[1]", "the query takes 2 values, 1 were given"},
      {"  -- nothing\\n", "[]", "the query holds no statement"},
  };
  for (const auto& c : kCases) {
    const auto a = call(*router, "plugin:sql|execute", args(c.query, c.values));
    EXPECT_FALSE(a.ok) << c.query;
    EXPECT_EQ(a.json, "\"" + std::string(c.error) + "\"") << c.query;
  }
  // Trailing semicolons and comments are not a second statement.
  EXPECT_TRUE(call(*router, "plugin:sql|execute", args("INSERT INTO t VALUES (?); -- done\\n;", "[[1,{\"a\":2}]]")).ok);
  EXPECT_EQ(call(*router, "plugin:sql|select", args("SELECT v FROM t")).json, R"([{"v":"[1,{\"a\":2}]"}])");
  const auto bad = call(*router, "plugin:sql|execute", args("INSERT INTO nope VALUES (1)"));
  EXPECT_EQ(bad.json, "\"error returned from database: (code: 1) no such table: nope\"");
}

TEST_F(SqlBridgeTest, StatementsReachNoFileAndNoMemoryBeyondTheDatabase) {
  load();
  ASSERT_TRUE(call(*router, "plugin:sql|execute", args("CREATE TABLE t (v)")).ok);
  const auto outside = home.outside();
  // ATTACH and VACUUM INTO would create or open a database file anywhere, past the address rule of load
  // and the file bridge's folders (a SQLite file holding a line of text at ~/.ssh/authorized_keys).
  // fts3_tokenizer gives out a native pointer and, with a second argument, calls through any address.
  const std::string cases[] = {
      "ATTACH '" + (outside / "a.db").string() + "' AS a",
      "ATTACH 'file:" + (outside / "u.db").string() + "' AS u",
      "ATTACH 'rel.db' AS r",
      "VACUUM INTO '" + (outside / "copy.db").string() + "'",
      "SELECT hex(fts3_tokenizer('simple')) AS p",
      "SELECT fts3_tokenizer('evil', x'4141414141414141') AS p",
      "SELECT FTS3_TOKENIZER('evil', CAST(? AS BLOB)) AS p",
  };
  for (const auto& query : cases) {
    const bool param = query.find('?') != std::string::npos;
    const auto a = call(*router, "plugin:sql|select", args(query, param ? R"(["AAAAAAAA"])" : "[]"));
    EXPECT_FALSE(a.ok) << query << " -> " << a.json;
    EXPECT_TRUE(a.json.starts_with("\"error returned from database: (code: ")) << a.json;
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::remove(fs::current_path() / "rel.db"));
  // What the pages do use still works: VACUUM, temporary and in-memory schemas, full-text tables.
  for (const char* query : {"VACUUM", "ATTACH ':memory:' AS m", "CREATE TEMP TABLE tt (x)",
                            "CREATE VIRTUAL TABLE f USING fts4(body)", "INSERT INTO f VALUES ('kuş')"}) {
    const auto a = call(*router, "plugin:sql|execute", args(query));
    EXPECT_TRUE(a.ok) << query << " -> " << a.json;
  }
  EXPECT_EQ(call(*router, "plugin:sql|select", args("SELECT count(*) AS n FROM f WHERE f MATCH 'kuş'")).json,
            R"([{"n":1}])");
}

TEST_F(SqlBridgeTest, ConcurrentWritesFromManyThreadsNeverInterleave) {
  load();
  ASSERT_TRUE(call(*router, "plugin:sql|execute", args("CREATE TABLE c (n INTEGER)")).ok);
  ASSERT_TRUE(call(*router, "plugin:sql|execute", args("INSERT INTO c VALUES (0)")).ok);
  // Read-modify-write in one statement each; interleaving would lose increments.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (call(*router, "plugin:sql|execute", args("UPDATE c SET n = (SELECT n FROM c) + 1")).ok) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 160);
  EXPECT_EQ(call(*router, "plugin:sql|select", args("SELECT n FROM c")).json, R"([{"n":160}])");
}

TEST_F(SqlBridgeTest, QueuedCallsAllGetTheirReplyWhenTheBridgeCloses) {
  load();
  std::atomic<int> replies{0};
  {
    auto local = test_support::configured_router();
    const std::string load_args = "{" + std::string(kDb) + "}";
    local->route(platform::PageCall{"plugin:sql|load", load_args, "main", std::string(test_support::kOrigin), nullptr},
                 [&](platform::Reply) { ++replies; });
    for (int i = 0; i < 100; ++i) {
      local->route(platform::PageCall{"plugin:sql|select", args("SELECT 1"), "main",
                                      std::string(test_support::kOrigin), nullptr},
                   [&](platform::Reply) { ++replies; });
    }
  }
  EXPECT_EQ(replies.load(), 101);
}

TEST_F(SqlBridgeTest, PragmasReachOnlyTheConnectionAndItsDatabase) {
  load();
  ASSERT_TRUE(call(*router, "plugin:sql|execute", args("CREATE TABLE t (id INTEGER PRIMARY KEY, v)")).ok);
  const auto outside = home.outside();
  // Settings of the whole process (a heap limit of one byte broke every later statement), of the file
  // system (temporary files in any folder), a mapping of the file into memory, and names SQLite does not
  // know (which it would pass to the file layer) are refused, also as table-valued functions.
  const std::string refused[] = {
      "PRAGMA temp_store_directory = '" + outside.string() + "'",
      "PRAGMA temp_store_directory",
      "PRAGMA data_store_directory = '" + outside.string() + "'",
      "PRAGMA hard_heap_limit = 1",
      "PRAGMA soft_heap_limit = 1",
      "PRAGMA Hard_Heap_Limit = 1",
      "PRAGMA main.mmap_size = 268435456",
      "PRAGMA lock_proxy_file = '" + (outside / "lock").string() + "'",
      "PRAGMA no_such_pragma",
  };
  for (const auto& query : refused) {
    const auto a = call(*router, "plugin:sql|select", args(query));
    EXPECT_EQ(a.json, "\"error returned from database: (code: 23) not authorized\"") << query;
  }
  for (const char* query : {"SELECT * FROM pragma_hard_heap_limit", "SELECT * FROM pragma_soft_heap_limit(1)"}) {
    EXPECT_FALSE(call(*router, "plugin:sql|select", args(query)).ok) << query;
  }
  EXPECT_EQ(sqlite3_hard_heap_limit64(-1), 0);
  EXPECT_EQ(sqlite3_soft_heap_limit64(-1), 0);
  EXPECT_EQ(sqlite3_temp_directory, nullptr);

  // What an application does with its own database keeps working.
  const char* allowed[] = {
      "PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL", "PRAGMA user_version = 7", "PRAGMA synchronous = NORMAL",
      "PRAGMA cache_size = -4000", "PRAGMA busy_timeout = 2000", "PRAGMA table_info(t)", "PRAGMA integrity_check",
      "PRAGMA wal_checkpoint(TRUNCATE)", "PRAGMA optimize", "PRAGMA temp_store = MEMORY", "PRAGMA main.page_count",
  };
  for (const char* query : allowed) {
    const auto a = call(*router, "plugin:sql|select", args(query));
    EXPECT_TRUE(a.ok) << query << " -> " << a.json;
  }
  EXPECT_EQ(call(*router, "plugin:sql|select", args("PRAGMA user_version")).json, R"([{"user_version":7}])");
  EXPECT_EQ(call(*router, "plugin:sql|select", args("PRAGMA journal_mode")).json, R"([{"journal_mode":"wal"}])");
  EXPECT_EQ(call(*router, "plugin:sql|select", args("SELECT name FROM pragma_table_info('t') ORDER BY cid")).json,
            R"([{"name":"id"},{"name":"v"}])");
  EXPECT_EQ(call(*router, "plugin:sql|select", args("SELECT 1 AS one")).json, R"([{"one":1}])");

  // Defensive mode: the schema cannot be rewritten by hand, even with writable_schema on.
  ASSERT_TRUE(call(*router, "plugin:sql|execute", args("PRAGMA writable_schema = ON")).ok);
  const auto forged = call(*router, "plugin:sql|execute", args("UPDATE sqlite_schema SET sql = 'CREATE TABLE t (x)'"));
  EXPECT_FALSE(forged.ok) << forged.json;
  EXPECT_EQ(call(*router, "plugin:sql|select", args("SELECT count(*) AS n FROM pragma_table_info('t')")).json,
            R"([{"n":2}])");
}

TEST_F(SqlBridgeTest, OpenDatabasesAreCapped) {
  fs::create_directories(config_dir() / "data");
  const auto address = [](std::size_t i) { return R"({"db":"sqlite:data/db)" + std::to_string(i) + R"(.db"})"; };
  const std::size_t cap = platform::bridges::SqlBridge::kMaxOpenDatabases;
  for (std::size_t i = 0; i < cap; ++i) ASSERT_TRUE(call(*router, "plugin:sql|load", address(i)).ok) << i;
  EXPECT_EQ(call(*router, "plugin:sql|load", address(cap)).json, "\"too many databases are open\"");
  EXPECT_EQ(call(*router, "plugin:sql|load", R"({"db":"sqlite::memory:"})").json, "\"too many databases are open\"");
  EXPECT_FALSE(fs::exists(config_dir() / ("data/db" + std::to_string(cap) + ".db")));
  // A database already open loads again at the cap; one closed makes room for another.
  EXPECT_TRUE(call(*router, "plugin:sql|load", address(0)).ok);
  ASSERT_EQ(call(*router, "plugin:sql|close", address(3)).json, "true");
  EXPECT_TRUE(call(*router, "plugin:sql|load", address(cap)).ok);
}

TEST_F(SqlBridgeTest, ValuesTooLargeForAReplyAreRefusedBeforeTheyAreBuilt) {
  load();
  // Each would take a gigabyte before the reply's limit could be checked on its text.
  for (const char* query : {"SELECT zeroblob(999999999) AS z", "SELECT randomblob(999999999) AS z",
                            "SELECT length(zeroblob(999999999)) AS n", "SELECT 1 AS a, zeroblob(999999999) AS z"}) {
    EXPECT_EQ(call(*router, "plugin:sql|select", args(query)).json, "\"the result is too large\"") << query;
  }
  // Stored values keep the same bound, and small ones come back whole.
  ASSERT_TRUE(call(*router, "plugin:sql|execute", args("CREATE TABLE b (v BLOB)")).ok);
  EXPECT_FALSE(call(*router, "plugin:sql|execute", args("INSERT INTO b VALUES (zeroblob(999999999))")).ok);
  ASSERT_TRUE(call(*router, "plugin:sql|execute", args("INSERT INTO b VALUES (zeroblob(3))")).ok);
  EXPECT_EQ(call(*router, "plugin:sql|select", args("SELECT v FROM b")).json, R"([{"v":[0,0,0]}])");
}

// The largest single allocation through operator new while `tracking` is set: what the bridge builds
// (its reply, its copies), not SQLite's own values. AddressSanitizer keeps operator new for itself, so
// there nothing is tracked.
std::atomic<bool> tracking{false};
std::atomic<std::size_t> largest_allocation{0};

}  // namespace

#ifndef __SANITIZE_ADDRESS__
// GCC takes free() after an inlined operator new for a mismatch; here both are this file's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (tracking.load(std::memory_order_relaxed)) {
    std::size_t seen = largest_allocation.load(std::memory_order_relaxed);
    while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace {

// A bridge of its own, with the limits a test gives it.
struct OwnBridge {
  explicit OwnBridge(const fs::path& base, platform::bridges::SqlLimits limits = {})
      : bridge([base] { return std::optional(base); }, std::move(limits)) {}
  // Hands the call over; its reply arrives on the worker.
  std::future<platform::Reply> post(std::string_view operation, std::string args) {
    auto promise = std::make_shared<std::promise<platform::Reply>>();
    auto future = promise->get_future();
    platform::PageCall call{"plugin:sql|" + std::string(operation), std::move(args), "main",
                            std::string(test_support::kOrigin), nullptr};
    EXPECT_TRUE(bridge.handle(operation, call, {}, [promise](platform::Reply r) { promise->set_value(std::move(r)); }));
    return future;
  }
  std::string call(std::string_view operation, std::string args) { return post(operation, std::move(args)).get().json; }
  platform::bridges::SqlBridge bridge;
};

// Each shape writes more JSON per byte than its length shows: control characters six bytes, ill-formed
// bytes the three of U+FFFD, a blob's bytes up to four. Under a reply limit of 1 MiB each value is short
// enough to pass a check on its length, and is refused before anything of its size is built.
TEST_F(SqlBridgeTest, TheReplyLimitIsCheckedOnTheTextWrittenBeforeTheValueIsEscaped) {
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  OwnBridge own(config_dir(), {.reply_bytes = kLimit});
  const std::string db = R"({"db":"sqlite::memory:")";
  ASSERT_EQ(own.call("load", db + "}"), "\"sqlite::memory:\"");
  const auto select = [&](std::string query) { return db + R"(,"query":")" + query + R"(","values":[]})"; };
  // (No string or blob exceeds half the limit, 512 KiB here.)
  struct Case {
    const char* query;
    std::size_t built;  // the most the bridge may have allocated at once
  };
  static const Case kCases[] = {
      {"SELECT CAST(zeroblob(180000) AS TEXT) AS t", 64 << 10},                         // 6 bytes a byte
      {"SELECT replace(printf('%.*c', 400000, 'a'), 'a', CAST(x'80' AS TEXT)) AS t", 64 << 10},  // 3
      {"SELECT CAST(printf('%.*c', 300000, 'z') AS BLOB) AS b", 64 << 10},                       // 4
      {"SELECT randomblob(300000) AS b", 64 << 10},                                    // 3.6 on average
      // The sum of a row's values, and of the rows.
      {"SELECT zeroblob(200000) AS z, CAST(zeroblob(140000) AS TEXT) AS t", kLimit},
      {"SELECT CAST(zeroblob(100000) AS TEXT) AS t FROM (VALUES (1), (2))", kLimit},
  };
  for (const Case& c : kCases) {
    largest_allocation = 0;
    tracking = true;
    const std::string reply = own.call("select", select(c.query));
    tracking = false;
    EXPECT_EQ(reply, "\"the result is too large\"") << c.query;
    EXPECT_LT(largest_allocation.load(), c.built) << c.query;
  }
  // What fits is written whole, up to the limit.
  const std::size_t fits = (kLimit - 16) / 6;
  const std::string reply = own.call("select", select("SELECT CAST(zeroblob(" + std::to_string(fits) + ") AS TEXT) AS t"));
  EXPECT_EQ(reply.size(), 10 + 6 * fits) << reply.substr(0, 100);
  EXPECT_LE(reply.size(), kLimit);
  EXPECT_EQ(own.call("select", select("SELECT CAST(printf('%.*c', 200000, 'z') AS BLOB) AS b")).size(),
            std::string_view(R"([{"b":[]}])").size() + 4 * 200000 - 1);
}

// Addresses of one file, also through a link inside the folder or a second name, are one connection: a transaction
// begun through one is the other's, so a statement through the other never waits for it, whatever busy
// time it asks for. Closing one address closes the file's connection under all of them.
TEST_F(SqlBridgeTest, OneFileOneConnectionWhateverItsAddress) {
  load();
  fs::create_directory_symlink("data", config_dir() / "alias");
  const auto db = [](std::string_view address) { return R"({"db":")" + std::string(address) + "\""; };
  const auto statement = [&](std::string_view address, std::string_view query) {
    return db(address) + R"(,"query":")" + std::string(query) + R"(","values":[]})";
  };
  fs::create_hard_link(config_dir() / "data/vandrel.db", config_dir() / "data/second_name.db");
  const char* const kOther = "sqlite:./data/vandrel.db";
  const char* const kLinked = "sqlite:alias/vandrel.db";
  const char* const kHardLinked = "sqlite:data/second_name.db";
  for (const char* address : {kOther, kLinked, kHardLinked}) {
    ASSERT_EQ(call(*router, "plugin:sql|load", db(address) + "}").json, "\"" + std::string(address) + "\"");
  }
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(call(*router, "plugin:sql|execute", args("BEGIN EXCLUSIVE")).ok);
  ASSERT_TRUE(call(*router, "plugin:sql|execute", statement(kOther, "PRAGMA busy_timeout = 2000000000")).ok);
  EXPECT_EQ(call(*router, "plugin:sql|execute", statement(kOther, "CREATE TABLE t (x)")).json, "[0,0]");
  EXPECT_EQ(call(*router, "plugin:sql|execute", statement(kLinked, "INSERT INTO t VALUES (1)")).json, "[1,1]");
  EXPECT_EQ(call(*router, "plugin:sql|select", statement(kHardLinked, "SELECT x FROM t")).json, R"([{"x":1}])");
  EXPECT_TRUE(call(*router, "plugin:sql|execute", statement(kOther, "COMMIT")).ok);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  EXPECT_EQ(call(*router, "plugin:sql|select", args("SELECT x FROM t")).json, R"([{"x":1}])");

  ASSERT_EQ(call(*router, "plugin:sql|close", db(kLinked) + "}").json, "true");
  for (const char* address : {"sqlite:data/vandrel.db", kOther, kLinked, kHardLinked}) {
    EXPECT_EQ(call(*router, "plugin:sql|select", statement(address, "SELECT 1")).json,
              "\"database " + std::string(address) + " not loaded\"");
  }
}

// A database whose real location lies outside the folder is refused as the file bridge refuses such paths,
// before anything is created there: through a linked folder, a link at the name, or one that leads nowhere
// yet. Links that stay inside the folder are followed.
TEST_F(SqlBridgeTest, DatabasesWhoseRealLocationIsOutsideTheFolderAreRefused) {
  fs::create_directories(config_dir() / "data");
  const auto outside = home.outside();
  std::ofstream(outside / "there.db").close();
  fs::create_directory_symlink(outside, config_dir() / "out");
  fs::create_symlink(outside / "there.db", config_dir() / "data/there.db");
  fs::create_symlink(outside / "new.db", config_dir() / "data/new.db");
  fs::create_symlink(config_dir() / "data/inside.db", config_dir() / "data/new_inside.db");
  for (const char* address : {"sqlite:out/x.db", "sqlite:out/there.db", "sqlite:data/there.db", "sqlite:data/new.db",
                              "sqlite:out/missing/x.db", "sqlite:data/new_inside.db"}) {
    EXPECT_EQ(call(*router, "plugin:sql|load", std::string(R"({"db":")") + address + "\"}").json,
              "\"forbidden path: " + std::string(address) + "\"");
  }
  EXPECT_EQ(test_support::read_file(outside / "there.db"), "");
  EXPECT_FALSE(fs::exists(outside / "new.db"));
  EXPECT_FALSE(fs::exists(outside / "x.db"));
  // A link to a file that exists inside is followed.
  std::ofstream(config_dir() / "data/inside.db").close();
  EXPECT_TRUE(call(*router, "plugin:sql|load", R"({"db":"sqlite:data/new_inside.db"})").ok);
}

// A lock held by another program: a statement waits at most five seconds whatever busy time a page asks
// for (the smaller ones are kept), and no longer once the bridge closes.
TEST_F(SqlBridgeTest, ABusyWaitIsBoundedAndEndsWhenTheBridgeCloses) {
  load();
  ASSERT_TRUE(call(*router, "plugin:sql|execute", args("CREATE TABLE t (x)")).ok);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((config_dir() / "data/vandrel.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  constexpr std::string_view kLocked = "\"error returned from database: (code: 5) database is locked\"";

  EXPECT_EQ(call(*router, "plugin:sql|select", args("PRAGMA busy_timeout")).json, R"([{"timeout":5000}])");
  ASSERT_TRUE(call(*router, "plugin:sql|select", args("PRAGMA busy_timeout = 2000000000")).ok);
  EXPECT_EQ(call(*router, "plugin:sql|select", args("PRAGMA busy_timeout")).json, R"([{"timeout":5000}])");
  ASSERT_TRUE(call(*router, "plugin:sql|select", args("PRAGMA busy_timeout = 200")).ok);
  EXPECT_EQ(call(*router, "plugin:sql|select", args("PRAGMA busy_timeout")).json, R"([{"timeout":200}])");
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(call(*router, "plugin:sql|execute", args("INSERT INTO t VALUES (1)")).json, kLocked);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(200));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));

  // The bridge closes while a statement waits for the lock: the wait ends with the statements' grace.
  std::future<platform::Reply> waiting;
  begin = std::chrono::steady_clock::now();
  {
    OwnBridge own(config_dir());
    ASSERT_EQ(own.call("load", "{" + std::string(kDb) + "}"), "\"sqlite:data/vandrel.db\"");
    ASSERT_TRUE(own.post("execute", args("PRAGMA busy_timeout = 2000000000")).get().ok);
    waiting = own.post("execute", args("INSERT INTO t VALUES (2)"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
  EXPECT_EQ(waiting.get().json, kLocked);
  sqlite3_close(other);
}

// Calls waiting for a busy worker hold at most the waiting budget; past it a call is refused at once.
TEST_F(SqlBridgeTest, WaitingCallsAreBoundedByTheirBytes) {
  load();
  std::future<platform::Reply> endless;
  std::vector<std::future<platform::Reply>> queued;
  {
    OwnBridge own(config_dir(), {.waiting = std::make_shared<platform::bridges::WaitingBudget>(4000)});
    own.post("load", "{" + std::string(kDb) + "}");
    endless = own.post("select",
                       args("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) AS n FROM c"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the statement is running
    const std::string padded = args("SELECT length(?) AS n", "[\"" + std::string(1500, 'k') + "\"]");
    for (int i = 0; i < 2; ++i) queued.push_back(own.post("select", padded));
    auto refused = own.post("select", padded);
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(refused.get().json, "\"the database operations waiting hold too much data\"");
  }
  EXPECT_FALSE(endless.get().ok);
  for (auto& f : queued) f.get();  // answered, run or dropped
}

TEST_F(SqlBridgeTest, ManyValuesBindByPosition) {
  load();
  // 250,000 values, the most a statement takes: each reaches its own parameter.
  constexpr int kCount = 250000;
  std::string query =
      "SELECT count(*) AS n, sum(column1) AS s, min(column1) AS lo, max(column1) AS hi FROM (VALUES ";
  std::string values = "[";
  for (int i = 0; i < kCount; ++i) {
    query += i == 0 ? "(?)" : ",(?)";
    values += (i == 0 ? "" : ",") + std::to_string(i + 1);
  }
  query += ")";
  values += "]";
  const std::int64_t sum = std::int64_t{kCount} * (kCount + 1) / 2;
  EXPECT_EQ(call(*router, "plugin:sql|select", args(query, values)).json,
            R"([{"n":250000,"s":)" + std::to_string(sum) + R"(,"lo":1,"hi":250000}])");
  // Numbered parameters take the value at their number, in any order and more than once.
  EXPECT_EQ(call(*router, "plugin:sql|select", args("SELECT $3 AS c, $1 AS a, $3 || $2 AS cb", R"([1,"b","c"])")).json,
            R"([{"c":"c","a":1,"cb":"cb"}])");
}

TEST_F(SqlBridgeTest, AnEndlessStatementDoesNotHoldUpTheBridgesEnd) {
  load();
  std::promise<platform::Reply> endless;
  std::promise<platform::Reply> queued;
  {
    auto local = test_support::configured_router();
    const auto route = [&](std::string cmd, std::string a, std::promise<platform::Reply>* p) {
      local->route(platform::PageCall{std::move(cmd), std::move(a), "main", std::string(test_support::kOrigin), nullptr},
                   [p](platform::Reply r) {
                     if (p != nullptr) p->set_value(std::move(r));
                   });
    };
    route("plugin:sql|load", "{" + std::string(kDb) + "}", nullptr);
    route("plugin:sql|select",
          args("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) AS n FROM c"), &endless);
    route("plugin:sql|execute", args("CREATE TABLE after_close (x)"), &queued);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the statement is running
  }  // closes the bridge
  // The running statement is interrupted; the one queued behind it still gets its reply.
  EXPECT_EQ(endless.get_future().get().json, "\"error returned from database: (code: 9) interrupted\"");
  const auto after = queued.get_future().get();
  EXPECT_TRUE(after.ok || after.json == "\"error returned from database: (code: 9) interrupted\"") << after.json;
}

TEST(SqlAddress, ResolvesUnderTheBase) {
  std::string error;
  EXPECT_EQ(platform::bridges::resolve_database_address("sqlite:data/vandrel.db", "/c/app", error),
            fs::path("/c/app/data/vandrel.db"));
  EXPECT_EQ(platform::bridges::resolve_database_address("sqlite:./data//v.db", "/c/app", error),
            fs::path("/c/app/data/v.db"));
  EXPECT_EQ(platform::bridges::resolve_database_address("sqlite::memory:", "/c/app", error), fs::path());
  EXPECT_FALSE(platform::bridges::resolve_database_address("sqlite:a/../../b", "/c/app", error));
}

}  // namespace
