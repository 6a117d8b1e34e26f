/*
 * Takes a page's origin from its address and frames each reply as the page's ok/value or ok/error
 * JSON envelope, either whole or as three views.
 */
#include "platform/page_message.h"

namespace platform {

std::string origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto authority_end = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, authority_end));
}

PageReplyParts page_reply_parts(const Reply& reply) {
  if (reply.ok) {
    return {"{\"ok\":true,\"value\":", reply.json.empty() ? std::string_view("null") : std::string_view(reply.json), "}"};
  }
  return {"{\"ok\":false,\"error\":", reply.json.empty() ? std::string_view("\"\"") : std::string_view(reply.json), "}"};
}

std::string page_reply_json(const Reply& reply) {
  const PageReplyParts parts = page_reply_parts(reply);
  std::string out;
  out.reserve(parts.head.size() + parts.body.size() + parts.tail.size());
  out += parts.head;
  out += parts.body;
  out += parts.tail;
  return out;
}

}  // namespace platform
