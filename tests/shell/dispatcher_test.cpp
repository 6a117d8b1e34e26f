// The command dispatcher: which names it takes, the argument decoding with its exact rejection texts,
// and exactly one reply for anything a page can send.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <random>
#include <string>
#include <vector>

#include "src/lib/dispatcher.h"

namespace vandrel {
namespace {

// Records what one dispatch produced: whether the name was recognised, how many times the reply
// callback ran, and the last reply it got. Counting replies is how the tests prove there was
// exactly one.
struct Outcome {
  bool handled = false;
  int replies = 0;
  platform::Reply reply;
};

// Wraps invoke_handler with a fixed window and origin, so each test varies only the command name
// and the raw argument text.
Outcome call(const std::string& cmd, const std::string& args) {
  platform::PageCall c;
  c.cmd = cmd;
  c.args_json = args;
  c.window = "main";
  c.origin = "vandrel://localhost";
  Outcome out;
  // The callback keeps only the latest reply, but every call still raises the count, so a second
  // reply shows up in replies.
  out.handled = invoke_handler(c, [&](platform::Reply r) {
    ++out.replies;
    out.reply = std::move(r);
  });
  return out;
}

// The error text that a rejecting reply carries as a JSON string.
std::string error_text(const platform::Reply& r) {
  simdjson::dom::parser parser;
  std::string_view s;
  // A reply whose JSON is not a single string comes back as a marker holding the raw payload, so a
  // failing comparison prints what was actually sent.
  if (parser.parse(r.json).get_string().get(s) != simdjson::SUCCESS) return "<not a JSON string: " + r.json + ">";
  return std::string(s);
}

TEST(Dispatcher, NamesAreComparedWholeAndCaseSensitively) {
  // Each name differs from a handled one only by case, a trailing space or truncation, or is empty
  // or shaped like a plugin call. An unknown name must give handled false and no reply at all.
  for (const char* name : {"Parse_access_table", "parse_access_table ", "parse_access", "", "plugin:sql|load",
                           "PARSE_ACCESS_TABLE"}) {
    const Outcome o = call(name, R"({"bytes":[1],"table":"x"})");
    EXPECT_FALSE(o.handled) << name;
    EXPECT_EQ(o.replies, 0) << name;
  }
}

TEST(Dispatcher, ArgumentsAreDecodedInOrderWithTheirRejectionTexts) {
  struct Case {
    const char* args;
    const char* error;
  };
  // Decoding goes key by key, with bytes checked before table, so a bad bytes hides any table
  // error. A non-object or truncated text gets a message without a key name. Once both keys
  // decode, the command's own refusal of an empty byte list is the reply.
  static const Case kCases[] = {
      {R"({})", "invalid args `bytes` for command `parse_access_table`: command parse_access_table missing "
                "required key bytes"},
      {R"({"table":"Kuslar"})", "invalid args `bytes` for command `parse_access_table`: command "
                                "parse_access_table missing required key bytes"},
      {R"({"bytes":[1,2]})", "invalid args `table` for command `parse_access_table`: command "
                             "parse_access_table missing required key table"},
      // `bytes` fails first; `table` is not looked at.
      {R"({"bytes":"abc"})", "invalid args `bytes` for command `parse_access_table`: invalid type: string "
                             "\"abc\", expected a sequence"},
      {R"({"bytes":"abc","table":5})", "invalid args `bytes` for command `parse_access_table`: invalid "
                                       "type: string \"abc\", expected a sequence"},
      {R"({"bytes":[1,256],"table":"x"})", "invalid args `bytes` for command `parse_access_table`: invalid "
                                           "value: integer `256`, expected u8"},
      {R"({"bytes":[1,-3],"table":"x"})", "invalid args `bytes` for command `parse_access_table`: invalid "
                                          "value: integer `-3`, expected u8"},
      {R"({"bytes":[0.5],"table":"x"})", "invalid args `bytes` for command `parse_access_table`: invalid "
                                         "type: floating point `0.5`, expected u8"},
      {R"({"bytes":null,"table":"x"})", "invalid args `bytes` for command `parse_access_table`: invalid "
                                        "type: null, expected a sequence"},
      {R"({"bytes":[1],"table":5})", "invalid args `table` for command `parse_access_table`: invalid type: "
                                     "integer `5`, expected a string"},
      {R"({"bytes":[1],"table":["x"]})", "invalid args `table` for command `parse_access_table`: invalid "
                                         "type: sequence, expected a string"},
      {R"({"bytes":[1],"table":null})", "invalid args `table` for command `parse_access_table`: invalid "
                                        "type: null, expected a string"},
      // Not a JSON object at all.
      {R"([1,2])", "invalid args for command `parse_access_table`: the arguments are not a JSON object"},
      {R"({"bytes":[1,2)", "invalid args for command `parse_access_table`: unexpected end of JSON text"},
      // The arguments decode; the command itself then answers.
      {R"({"bytes":[],"table":"Kuslar"})", "Access dosyasi bos."},
      {R"({"zzz":{"deep":[1,{"a":"]"}]},"bytes":[],"table":"Kuslar","extra":true})", "Access dosyasi bos."},
      // The last member of a name counts, as in JavaScript.
      {R"({"bytes":"no","bytes":[],"table":"x"})", "Access dosyasi bos."},
  };
  // Every case, including those the command itself answers, must be handled with exactly one
  // failing reply.
  for (const Case& c : kCases) {
    const Outcome o = call("parse_access_table", c.args);
    ASSERT_TRUE(o.handled) << c.args;
    ASSERT_EQ(o.replies, 1) << c.args;
    EXPECT_FALSE(o.reply.ok) << c.args;
    EXPECT_EQ(error_text(o.reply), c.error) << c.args;
  }
}

TEST(Dispatcher, ACommandWithoutArgumentsIgnoresUnrelatedMembers) {
  // Without windows, finishing the splash has nothing to do and replies null.
  for (const char* args : {"", "{}", R"({"bytes":"x","table":5,"deep":{"a":[1,2,{"b":null}]}})"}) {
    // Empty argument text counts as no arguments, and members the command does not take are
    // skipped, however deeply nested.
    const Outcome o = call("vandrel_finish_splash", args);
    ASSERT_TRUE(o.handled);
    ASSERT_EQ(o.replies, 1);
    EXPECT_TRUE(o.reply.ok) << args;
    EXPECT_EQ(o.reply.json, "null");
  }
  // Text that is not a JSON object is still refused.
  const Outcome bad = call("vandrel_finish_splash", "[1");
  EXPECT_FALSE(bad.reply.ok);
  EXPECT_EQ(error_text(bad.reply), "invalid args for command `vandrel_finish_splash`: the arguments are not a JSON object");
}

TEST(Dispatcher, AnyTextAsArgumentsGetsExactlyOneReply) {
  // The fixed seed makes the 3000 inputs identical on every run, so a failure can be reproduced
  // from the args printed with it.
  std::mt19937 rng(9);
  const char alphabet[] = "{}[],:\"\\ 0123456789-.etrufalsnbytesable\xFF";
  for (int i = 0; i < 3000; ++i) {
    std::string args(rng() % 40, '\0');
    // Subtracting one from sizeof leaves out the terminating NUL, so only listed characters are
    // drawn; lengths run from 0 to 39.
    for (char& ch : args) ch = alphabet[rng() % (sizeof alphabet - 1)];
    // Every third input gets a well-formed prefix, so the decoder gets past the opening brace into
    // the bytes array before hitting noise.
    if (i % 3 == 0) args = R"({"bytes":[)" + args;
    const Outcome o = call("parse_access_table", args);
    EXPECT_TRUE(o.handled);
    EXPECT_EQ(o.replies, 1) << args;
    EXPECT_FALSE(o.reply.ok) << args;
    // The error text must hold at least one character that is not a space.
    EXPECT_NE(error_text(o.reply).find_first_not_of(' '), std::string::npos) << args;
  }
}

TEST(Dispatcher, AnExceptionFromTheReplyPathStillLeavesTheHandlerNoexcept) {
  platform::PageCall c;
  c.cmd = "parse_access_table";
  c.args_json = R"({"bytes":[],"table":"x"})";
  int calls = 0;
  // The reply callback throws. invoke_handler must still return handled true and must not send a
  // second reply after the throw.
  const bool handled = invoke_handler(c, [&](platform::Reply) {
    ++calls;
    throw std::runtime_error("page gone");
  });
  EXPECT_TRUE(handled);
  EXPECT_EQ(calls, 1);  // never a second reply
}

}  // namespace
}  // namespace vandrel
