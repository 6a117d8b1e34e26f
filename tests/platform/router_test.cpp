/*
 * Drives Router::route with PageCall values and checks the replies it produces. Calls are refused
 * by window, origin or command with a message naming the command. Admitted operations without a
 * bridge are reported as unavailable, and shell commands reach the handler given to
 * set_command_handler. The ReplyOnce guard is tested directly: the first reply from any thread
 * wins, and a dropped guard sends a failure.
 */
#include "platform/router.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/json.h"
#include "test_support.h"

namespace {

using test_support::call;

// Every reply a call produced, in order.
std::vector<platform::Reply> replies_of(const platform::Router& router, const std::string& cmd,
                                        const std::string& window = "main",
                                        const std::string& origin = std::string(test_support::kOrigin)) {
  std::vector<platform::Reply> got;
  // Collecting every reply, not only the first, lets the tests below check that one call yields
  // exactly one reply.
  router.route(platform::PageCall{cmd, "{}", window, origin, nullptr},
               [&got](platform::Reply r) { got.push_back(std::move(r)); });
  return got;
}

TEST(Router, RefusalsNameTheOperation) {
  test_support::TempHome home;
  auto router = test_support::configured_router();
  struct Case {
    const char* window;
    const char* origin;
    const char* cmd;
  };
  // Each row is refused for its window, its origin or its command, and all share one message
  // shape.
  static const Case kCases[] = {
      {"splashscreen", "vandrel://localhost", "plugin:sql|select"},
      {"main", "vandrel://localhost", "plugin:window|show"},
      {"main", "vandrel://localhost", "plugin:fs|read_file"},
      {"main", "https://example.com", "plugin:sql|execute"},
      {"main", "https://example.com", "vandrel_system_info"},
      {"main", "vandrel://localhost", "plugin:nothing"},
  };
  for (const auto& c : kCases) {
    const auto a = call(*router, c.cmd, "{}", c.window, c.origin);
    EXPECT_FALSE(a.ok) << c.cmd;
    EXPECT_EQ(a.json, "\"Command " + std::string(c.cmd) + " not allowed by ACL\"") << c.cmd;
  }
}

TEST(Router, ShellCommandsReachTheHandlerFromAnyWindowOfTheOwnOrigin) {
  auto router = test_support::configured_router();
  std::vector<std::string> seen;
  router->set_command_handler([&seen](const platform::PageCall& c, const platform::ReplyFn& reply) {
    // Returning false hands the call back to the router, which answers an unclaimed command with
    // the "not found" text checked below.
    if (c.cmd != "vandrel_finish_splash") return false;
    seen.push_back(c.window);
    reply(platform::Reply{true, "null"});
    return true;
  });
  EXPECT_TRUE(call(*router, "vandrel_finish_splash", "{}", "splashscreen").ok);
  EXPECT_TRUE(call(*router, "vandrel_finish_splash", "{}", "main").ok);
  EXPECT_EQ(seen, (std::vector<std::string>{"splashscreen", "main"}));
  const auto unknown = call(*router, "no_such_command", "{}");
  EXPECT_EQ(unknown.json, "\"command no_such_command not found\"");
}

TEST(Router, AdmittedOperationsWithoutABridgeAreNotAvailable) {
  auto router = test_support::configured_router();
  // These get past the permission check but no bridge serves them here, so the refusal wording
  // differs from the ACL one.
  for (const char* cmd : {"plugin:menu|new", "plugin:fs|open", "plugin:app|version", "plugin:fs|write"}) {
    const auto a = call(*router, cmd, "{}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, "\"Command " + std::string(cmd) + " is not available\"");
  }
}

TEST(Router, WithoutAPermissionSetEverythingIsRefused) {
  // A default Router has no permission set, so the call is refused before the handler is ever
  // reached.
  platform::Router router;
  bool ran = false;
  router.set_command_handler([&ran](const platform::PageCall&, const platform::ReplyFn& r) {
    ran = true;
    r(platform::Reply{true, "null"});
    return true;
  });
  const auto got = replies_of(router, "vandrel_system_info");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_FALSE(ran);
}

TEST(Router, EveryCallGetsExactlyOneReply) {
  auto router = test_support::configured_router();
  router->set_command_handler([](const platform::PageCall& c, const platform::ReplyFn& reply) {
    if (c.cmd == "twice") {
      reply(platform::Reply{true, "1"});
      reply(platform::Reply{true, "2"});
      return true;
    }
    if (c.cmd == "never") return true;  // claims the call, forgets to answer
    if (c.cmd == "throws_after") {
      reply(platform::Reply{true, "1"});
      throw std::runtime_error("x");
    }
    if (c.cmd == "throws") throw std::runtime_error("x");
    return false;
  });
  struct Case {
    const char* cmd;
    bool ok;
  };
  // Whether the handler answers twice, never, then throws, or only throws, the caller sees one
  // reply: the first one sent, or a failure when none was. throws_after therefore ends ok with
  // "1".
  for (const auto& c : {Case{"twice", true}, Case{"never", false}, Case{"throws_after", true}, Case{"throws", false},
                        Case{"unknown", false}}) {
    const auto got = replies_of(*router, c.cmd);
    ASSERT_EQ(got.size(), 1u) << c.cmd;
    EXPECT_EQ(got[0].ok, c.ok) << c.cmd;
  }
  // A claimed but unanswered call fails with kNoReplyText as a JSON string.
  EXPECT_EQ(replies_of(*router, "never")[0].json, platform::json_string(platform::kNoReplyText));
}

TEST(ReplyOnce, FirstReplyFromAnyThreadAndTheFallbackWhenDropped) {
  std::vector<platform::Reply> got;
  std::thread worker;
  {
    // Both replies come from another thread through a copy of the guard, and only "1" reaches the
    // sink.
    const platform::ReplyFn reply = platform::ReplyOnce::guard([&got](platform::Reply r) { got.push_back(std::move(r)); });
    worker = std::thread([copy = reply] {
      copy(platform::Reply{true, "1"});
      copy(platform::Reply{true, "2"});
    });
    worker.join();
  }
  {
    // Neither copy replies, so destroying both makes the guard send its failure once.
    const platform::ReplyFn dropped = platform::ReplyOnce::guard([&got](platform::Reply r) { got.push_back(std::move(r)); });
    const platform::ReplyFn copy = dropped;
  }
  // got holds "1" from the first guard and the no-reply failure from the second; the second reply
  // "2" was discarded.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].json, "1");
  EXPECT_FALSE(got[1].ok);
  EXPECT_EQ(got[1].json, "\"internal error: no reply\"");
}

TEST(Router, MalformedArgumentsAreRejectedByEachBridge) {
  test_support::TempHome home;
  auto router = test_support::configured_router();
  for (const char* cmd : {"plugin:sql|load", "plugin:sql|select", "plugin:fs|write_file", "plugin:fs|write_text_file",
                          "plugin:path|join", "plugin:path|resolve_directory", "plugin:dialog|save"}) {
    // Empty text, a list, truncated JSON, a bare string and members of the wrong type must each
    // fail with a JSON string error.
    for (const char* args : {"", "[1]", "{\"db\":", "\"x\"", "{\"path\":7,\"db\":7,\"paths\":7,\"directory\":\"x\"}"}) {
      const auto a = call(*router, cmd, args);
      EXPECT_FALSE(a.ok) << cmd << " " << args;
      EXPECT_TRUE(a.json.starts_with('"')) << cmd << " " << args;
    }
    // Malformed JSON inside a member is refused alike by every bridge, before anything is done.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // The error names only the part after the bar, for example "select" for plugin:sql|select.
    const std::string operation = std::string(cmd).substr(std::string(cmd).find('|') + 1);
    for (const std::string& args : {std::string(R"({"db":"sqlite::memory:","path":"/tmp/x","data":[1,,2]})"),
                                    std::string(R"({"db":"sqlite::memory:","path":"/tmp/x","data":"\q"})"),
                                    R"({"db":"sqlite::memory:","path":"/tmp/x","data":)" + deep + "}"}) {
      const auto a = call(*router, cmd, args);
      EXPECT_FALSE(a.ok) << cmd << " " << args.substr(0, 60);
      EXPECT_TRUE(a.json.starts_with("\"invalid args ")) << cmd << " " << a.json;
      EXPECT_NE(a.json.find(" for command `" + operation + "`: "), std::string::npos) << cmd << " " << a.json;
    }
  }
}

}  // namespace
