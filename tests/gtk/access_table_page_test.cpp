// parse_access_table as a page calls it, through a real WebKitGTK web view (run under Xvfb), the main
// script's call module and the real dispatcher: a sound table whose rows predate its columns arrives
// whole, a definition beyond what Access writes rejects the page's promise with the fixed text, and a
// requested name of a million characters comes back with its first 64.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "accessdb/format.h"
#include "platform/gtk/app.h"
#include "src/lib/dispatcher.h"
#include "tests/accessdb/builder.h"
#include "tests/gtk/page_support.h"
#include "tests/platform/test_support.h"

namespace {

namespace tb = accessdb::testing;
namespace format = accessdb::format;

using test_support::compress;
using test_support::read_file;

std::vector<unsigned char> compress(const std::vector<std::uint8_t>& bytes) {
  return compress(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// 255 columns, 3,000 rows stored when the table had one column.
std::vector<std::uint8_t> sound_file() {
  tb::FileBuilder b(1);
  tb::Table t{"Birds", {}};
  for (int c = 0; c < 255; ++c) t.columns.push_back(tb::Column::fixed_col("c" + std::to_string(c), format::kTypeLong));
  const std::vector<tb::Column> first = {t.columns[0]};
  for (std::int64_t i = 0; i < 3000; ++i) t.rows.push_back(b.encode_row(first, {i}));
  b.add_table(t);
  return b.build();
}

// One column whose name has 65 characters.
std::vector<std::uint8_t> long_name_file() {
  tb::FileBuilder b(1);
  tb::Table t{"Birds", {tb::Column::fixed_col(std::string(65, 'k'), format::kTypeBoolean)}};
  t.rows.push_back(b.encode_row(t.columns, {true}));
  b.add_table(t);
  return b.build();
}

TEST(AccessTablePage, RepliesAndRejectionsAsThePageSeesThem) {
  const auto index = compress(read_file(VANDREL_ACCESS_PROBE_PAGE));
  const auto main_script = compress(read_file(VANDREL_MAIN_SCRIPT));
  const auto sound = compress(sound_file());
  const auto long_name = compress(long_name_file());
  const platform::PageAssetEntry entries[] = {
      {"/assets/main.js", main_script}, {"/index.html", index}, {"/long_name.bin", long_name}, {"/sound.bin", sound}};

  platform::AppContext context = test_support::page_context(entries);

  std::optional<std::string> report;
  auto calls = [&](const platform::PageCall& call, const platform::ReplyFn& reply) {
    if (call.cmd == "report") {
      report = call.args_json;
      reply({true, "null"});
      call.host->close_after_reply("main");
    } else if (!vandrel::invoke_handler(call, reply)) {
      reply({true, "null"});  // the main script's own boot calls
    }
  };
  const auto error = test_support::run_bounded(std::move(context), calls);
  ASSERT_FALSE(error) << *error;

  ASSERT_TRUE(report.has_value());
  using nlohmann::json;
  const json out = json::parse(*report);
  EXPECT_EQ(out["sound"]["rows"], 3000);
  EXPECT_EQ(out["sound"]["skipped_rows"], 0);
  EXPECT_EQ(out["sound"]["first"]["c0"], 0);
  EXPECT_EQ(out["sound"]["last"]["c0"], 2999);
  EXPECT_TRUE(out["sound"]["last"]["c254"].is_null());
  EXPECT_EQ(out["long_name"],
            (json{{"rejected", "Birds tablo yapisi okunamadi: invalid table definition: column name longer than 64 characters"},
                  {"type", "string"}}));
  std::string shown;
  for (int i = 0; i < 64; ++i) shown += "ş";
  EXPECT_EQ(out["long_request"],
            (json{{"rejected", "'" + shown + "...' tablosu bulunamadi. Bulunan tablolar: Birds"}, {"type", "string"}}));
}

}  // namespace
