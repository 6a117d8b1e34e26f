/*
 * Checks two page-message helpers. origin_of keeps the scheme and authority of an address, port
 * included, drops path, query and fragment, and gives empty text when there is no authority.
 * page_reply_json wraps a Reply's text as the value or error member of a JSON object.
 */
#include "platform/page_message.h"

#include <gtest/gtest.h>

#include "platform/json.h"

namespace platform {
namespace {

TEST(PageMessage, OriginOfAnAddress) {
  EXPECT_EQ(origin_of("vandrel://localhost/index.html"), "vandrel://localhost");
  EXPECT_EQ(origin_of("vandrel://localhost"), "vandrel://localhost");
  EXPECT_EQ(origin_of("vandrel://localhost?x=1"), "vandrel://localhost");
  EXPECT_EQ(origin_of("http://127.0.0.1:5238/#/a"), "http://127.0.0.1:5238");
  EXPECT_EQ(origin_of("about:blank"), "");
  EXPECT_EQ(origin_of(""), "");
}

TEST(PageMessage, ReplyResolvesOrRejectsWithTheTextItself) {
  EXPECT_EQ(page_reply_json(Reply{true, "null"}), R"({"ok":true,"value":null})");
  // An empty success text is written as null, so the page always gets a value.
  EXPECT_EQ(page_reply_json(Reply{true, ""}), R"({"ok":true,"value":null})");
  EXPECT_EQ(page_reply_json(Reply{true, R"({"a":[1,2]})"}), R"({"ok":true,"value":{"a":[1,2]}})");
  EXPECT_EQ(page_reply_json(Reply{false, json_string("Ana pencere gosterilemedi: \"x\"")}),
            R"({"ok":false,"error":"Ana pencere gosterilemedi: \"x\""})");
  EXPECT_EQ(page_reply_json(Reply{false, ""}), R"({"ok":false,"error":""})");
}

}  // namespace
}  // namespace platform
