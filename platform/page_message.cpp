#include "platform/page_message.h"

namespace platform {

std::string origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto authority_end = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, authority_end));
}

std::string page_reply_json(const Reply& reply) {
  std::string out;
  if (reply.ok) {
    out.reserve(reply.json.size() + 20);
    out += "{\"ok\":true,\"value\":";
    out += reply.json.empty() ? std::string_view("null") : std::string_view(reply.json);
  } else {
    out.reserve(reply.json.size() + 20);
    out += "{\"ok\":false,\"error\":";
    out += reply.json.empty() ? std::string_view("\"\"") : std::string_view(reply.json);
  }
  out += '}';
  return out;
}

}  // namespace platform
