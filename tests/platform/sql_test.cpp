#include "platform/bridges/sql.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <filesystem>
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
