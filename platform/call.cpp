/*
 * Error replies and the one-reply guard: every copy of the function that guard returns shares one
 * ReplyOnce, and when the last copy goes, its destructor sends kNoReplyText unless a reply went
 * out.
 */
#include "platform/call.h"

#include <memory>

#include "platform/json.h"

namespace platform {

Reply error_reply(std::string_view text) { return Reply{false, json_string(text)}; }

ReplyFn ReplyOnce::guard(ReplyFn sink) {
  auto once = std::make_shared<ReplyOnce>(std::move(sink));
  return [once](Reply r) { once->send(std::move(r)); };
}

void ReplyOnce::send(Reply reply) {
  if (sent_.exchange(true)) return;  // a second answer is dropped
  sink_(std::move(reply));
}

ReplyOnce::~ReplyOnce() {
  if (sent_.exchange(true)) return;
  // The exception is swallowed because a destructor that lets one escape terminates the program.
  try {
    sink_(error_reply(kNoReplyText));
  } catch (...) {
  }
}

}  // namespace platform
