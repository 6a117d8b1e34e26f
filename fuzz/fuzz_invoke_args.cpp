// The dispatcher's argument decoding. The input is the arguments object of a parse_access_table call as
// the page sends it. Every call gets exactly one reply; the reply agrees with a plain JSON parser on
// whether the arguments decode (a rejection names the first bad key); an unexpected exception never
// reaches the reply; the windowed reader gives the same values whatever its window size; and the walk
// over a list one element at a time agrees with a whole parse.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/call.h"
#include "platform/json_args.h"
#include "src/lib/dispatcher.h"

namespace {

constexpr std::string_view kCommand = "parse_access_table";

enum class Expect { BadJson, BadBytes, BadTable, Decodes, Unknown };

// What a plain JSON parser says of the arguments: which key (if any) must be rejected.
Expect reference(std::string_view text) {
  static simdjson::dom::parser parser;
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Expect::BadBytes;  // {}: no bytes
  simdjson::dom::element doc;
  if (parser.parse(text.data(), text.size(), true).get(doc) != simdjson::SUCCESS) return Expect::BadJson;
  simdjson::dom::object obj;
  if (doc.get_object().get(obj) != simdjson::SUCCESS) return Expect::BadJson;
  std::optional<simdjson::dom::element> bytes, table;
  for (const auto field : obj) {  // the last member of a name counts
    if (field.key == "bytes") bytes = field.value;
    if (field.key == "table") table = field.value;
  }
  if (!bytes) return Expect::BadBytes;
  simdjson::dom::array array;
  if (bytes->get_array().get(array) != simdjson::SUCCESS) return Expect::BadBytes;
  for (const auto e : array) {
    if (e.is_double()) return Expect::Unknown;  // how 1.0 or -0.0 decode is the decoder's own wording
    std::uint64_t v = 0;
    if (e.get_uint64().get(v) != simdjson::SUCCESS || v > 255) return Expect::BadBytes;
  }
  if (!table || !table->is_string()) return Expect::BadTable;
  return Expect::Decodes;
}

bool same(const platform::Expected<std::vector<std::uint8_t>>& a, const platform::Expected<std::vector<std::uint8_t>>& b) {
  return a.ok() == b.ok() && (!a.ok() || a.value() == b.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Through the dispatcher, as the platform hands a page call over.
  platform::PageCall call{std::string(kCommand), text, "main", "vandrel://localhost", nullptr};
  int replies = 0;
  platform::Reply reply;
  const bool handled = vandrel::invoke_handler(call, [&](platform::Reply r) {
    ++replies;
    reply = std::move(r);
  });
  if (!handled || replies != 1) std::abort();

  static simdjson::dom::parser parser;
  simdjson::dom::element parsed;
  if (parser.parse(reply.json).get(parsed) != simdjson::SUCCESS) std::abort();  // the reply is JSON
  std::string_view error;
  if (!reply.ok) {
    if (parsed.get_string().get(error) != simdjson::SUCCESS) std::abort();
    if (error.starts_with("Beklenmeyen hata")) std::abort();  // an exception escaped a decoder
  }
  const bool rejected = !reply.ok && error.starts_with("invalid args");
  switch (reference(text)) {
    case Expect::BadJson: if (!rejected) std::abort(); break;
    case Expect::BadBytes: if (!error.starts_with("invalid args `bytes`")) std::abort(); break;
    case Expect::BadTable: if (!error.starts_with("invalid args `table`")) std::abort(); break;
    case Expect::Decodes: if (rejected) std::abort(); break;
    case Expect::Unknown: break;
  }

  // A name that differs in case is not a command: no reply at all.
  call.cmd = "Parse_access_table";
  if (vandrel::invoke_handler(call, [&](platform::Reply) { std::abort(); })) std::abort();

  // The windowed reader: a window of a few bytes gives what the default window gives.
  static constexpr std::string_view kLazy[] = {"bytes", "table"};
  const auto wide = platform::JsonArgs::parse(text, kLazy);
  const auto narrow = platform::JsonArgs::parse(text, kLazy, 7);
  if (wide.ok() != narrow.ok()) std::abort();
  if (wide.ok()) {
    const auto raw_wide = wide.value().find("bytes");
    const auto raw_narrow = narrow.value().find("bytes");
    if (raw_wide != raw_narrow) std::abort();
    if (raw_wide && !same(platform::decode_u8_array(*raw_wide), platform::decode_u8_array(*raw_wide, 5))) std::abort();

    // The walk over a list one element at a time agrees with a whole parse on its verdict and length,
    // and the walk that decodes strings over the text itself gives the same elements and verdict.
    std::vector<std::string> strings;
    const auto walked = wide.value().for_each_element("bytes", [&strings](platform::JsonElement& e) {
      if (e.kind == platform::JsonElement::Kind::kString) strings.emplace_back(e.text);
      return std::string();
    });
    std::string writable(text);
    auto in_place = platform::JsonArgs::parse_call_in_place("op", writable, kLazy);
    if (!in_place.ok()) std::abort();
    std::size_t at = 0;
    bool same_strings = true;
    const auto walked_in_place = in_place.value().take_elements("bytes", [&](platform::JsonElement& e) {
      if (e.kind == platform::JsonElement::Kind::kString) {
        same_strings = same_strings && at < strings.size() && strings[at] == e.text;
        ++at;
      }
      return std::string();
    });
    if (walked.ok() != walked_in_place.ok() || !same_strings) std::abort();
    if (walked.ok() && (walked.value() != walked_in_place.value() || at != strings.size())) std::abort();
    static simdjson::dom::parser whole;
    simdjson::dom::element doc;
    simdjson::dom::object obj;
    if (whole.parse(text.data(), text.size(), true).get(doc) == simdjson::SUCCESS &&
        doc.get_object().get(obj) == simdjson::SUCCESS) {
      std::optional<simdjson::dom::element> bytes;
      for (const auto field : obj) {
        if (field.key == "bytes") bytes = field.value;
      }
      simdjson::dom::array list;
      if (!bytes || bytes->is_null()) {
        if (!walked.ok() || walked.value() != 0) std::abort();
      } else if (bytes->get_array().get(list) == simdjson::SUCCESS) {
        if (!walked.ok() || walked.value() != list.size()) std::abort();
      } else if (walked.ok()) {
        std::abort();
      }
    }
  }
  return 0;
}
