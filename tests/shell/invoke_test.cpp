// vandrel-invoke end to end: a real Access file through the router, the dispatcher and the reader, and
// the tool's exit statuses.
#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;

using test_support::ToolRun;

// Runs the tool with `args` and `input` as standard input.
ToolRun invoke(const std::string& args, const std::string& input) {
  return test_support::run_tool(VANDREL_INVOKE, args, input);
}

std::string request_for(const fs::path& file, const std::string& table_json) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return test_support::access_table_request(bytes, table_json);
}

TEST(VandrelInvoke, ReadsARealTableLikeAnIndependentReader) {
  const fs::path root = fs::path(VANDREL_TESTDATA) / "access";
  const fs::path file = root / "files" / "formatcorpus__reviews.mdb";
  if (!fs::exists(file)) GTEST_SKIP() << "no shared test data";

  const ToolRun run = invoke("parse_access_table", request_for(file, R"(" reviews ")"));
  ASSERT_EQ(run.status, 0) << run.out.substr(0, 500);

  simdjson::dom::parser parser;
  simdjson::dom::element reply;
  ASSERT_EQ(parser.parse(run.out).get(reply), simdjson::SUCCESS);
  EXPECT_EQ(std::string_view(reply["name"]), "Reviews");
  EXPECT_EQ(uint64_t(reply["skipped_rows"]), 0u);

  // The oracle prints one object per row, leaving out NULL fields and printing dates as text; every
  // text column must agree, and a row's members must stand in byte order of the names.
  std::ifstream oracle(root / "oracle" / "formatcorpus__reviews.mdb" / "Reviews.json");
  simdjson::dom::parser oracle_parser;
  std::size_t index = 0;
  simdjson::dom::array rows = reply["rows"];
  ASSERT_EQ(rows.size(), 297u);
  for (std::string line; std::getline(oracle, line); ++index) {
    ASSERT_LT(index, rows.size());
    simdjson::dom::object expected = oracle_parser.parse(line);
    simdjson::dom::object got = rows.at(index);
    std::string previous;
    for (auto [key, value] : got) {
      EXPECT_LT(previous, std::string(key));
      previous = key;
      simdjson::dom::element want;
      if (expected[key].get(want) != simdjson::SUCCESS) {
        EXPECT_TRUE(value.is_null()) << "row " << index << " " << key;
      } else if (key == "Issue") {
        EXPECT_TRUE(value.is_double() || value.is_int64()) << "row " << index;
      } else {
        EXPECT_EQ(std::string_view(value), std::string_view(want)) << "row " << index << " " << key;
      }
    }
  }
  EXPECT_EQ(index, rows.size());
}

TEST(VandrelInvoke, ExitStatusesAndReplies) {
  struct Case {
    const char* args;
    const char* input;
    int status;
    const char* out;  // null: not checked
  };
  static const Case kCases[] = {
      {"parse_access_table", R"({"bytes":[],"table":"x"})", 1, "\"Access dosyasi bos.\"\n"},
      {"parse_access_table", "", 1,
       "\"invalid args `bytes` for command `parse_access_table`: command parse_access_table missing "
       "required key bytes\"\n"},
      {"--window splashscreen --origin vandrel://localhost parse_access_table", R"({"bytes":[],"table":"x"})", 1,
       "\"Access dosyasi bos.\"\n"},
      {"no_such_command", "{}", 1, nullptr},
      // The same admission as the program: shell commands only from the application's own pages,
      // bridge operations only from the window "main".
      {"--origin https://evil.example parse_access_table", R"({"bytes":[],"table":"x"})", 1,
       "\"Command parse_access_table not allowed by ACL\"\n"},
      {"--window splashscreen 'plugin:sql|load'", "{}", 1, "\"Command plugin:sql|load not allowed by ACL\"\n"},
      {"--window=main --origin=vandrel://localhost 'plugin:path|join'", R"({"paths":["a","b"]})", 0,
       "\"a/b\"\n"},
      {"", "{}", 2, ""},
      {"--window", "{}", 2, ""},
      {"--bogus parse_access_table", "{}", 2, ""},
      {"a b", "{}", 2, ""},
  };
  for (const Case& c : kCases) {
    const ToolRun run = invoke(c.args, c.input);
    EXPECT_EQ(run.status, c.status) << c.args;
    if (c.out != nullptr) {
      EXPECT_EQ(run.out, c.out) << c.args;
    }
  }
}

}  // namespace
