// Reading the arguments object of a page call without building a node per element of the whole text.
//
// A request can carry a whole file as an array of numbers (hundreds of megabytes of text). A light
// scanner that tracks only strings and brackets splits the text into members and long arrays or objects
// into windows: runs of whole elements or members of about `window` bytes. simdjson parses and checks
// each window on its own (its tape is reused from one window to the next), so working memory stays near
// the window size whatever the size of the text; only a single element larger than a window is parsed
// in one piece. Every byte is still checked as JSON, with simdjson's own reasons for what it rejects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/expected.h"

namespace platform {

inline constexpr std::size_t kDefaultJsonWindow = std::size_t{1} << 20;

// The argument error of every command and bridge operation: "invalid args `{key}` for command
// `{command}`: {reason}".
[[nodiscard]] std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// One element of an argument list, decoded (see JsonArgs::for_each_element).
struct JsonElement {
  enum class Kind { kNull, kBool, kInteger, kUnsigned, kDouble, kString, kJson };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;  // an integer above the signed range
  double number = 0;
  // kString: the text, unescaped; kJson (a list or an object): its JSON text without insignificant blanks.
  // A view into the arguments text when that already is the value (no escapes, no blanks), so a long
  // value is not copied; else into `storage`. Valid during the call of `each` only. A string taken in place
  // (see `take_elements`), and one in `storage`, is followed by a NUL byte, as C text is.
  std::string_view text;
  std::string storage;
};

// The members of one JSON object, each kept as the raw text of its value (a view into the text, which
// must outlive this object).
class JsonArgs {
 public:
  // Checks that `text` is exactly one JSON object (blank text counts as `{}`) and splits it into
  // members. Every value is checked here except the last value of each key in `lazy_keys`: those are
  // checked when they are decoded, so that a large argument is read once and not twice.
  static Expected<JsonArgs> parse(std::string_view text,
                                 std::span<const std::string_view> lazy_keys = {},
                                 std::size_t window = kDefaultJsonWindow);

  // The same for the arguments of a call of `command`: the rejection text is the whole argument error
  // ("invalid args for command `{command}`: {reason}"), and the getters below name `command` in theirs.
  static Expected<JsonArgs> parse_call(std::string_view command, std::string_view text,
                                      std::span<const std::string_view> lazy_keys = {},
                                      std::size_t window = kDefaultJsonWindow);

  // The same for a text that the caller hands over, writable, for the life of this object: the value at a
  // lazy key, read by `take_text` or `take_elements`, is then decoded over its own text, so that a long
  // value with escapes is not copied. Such a value can be taken once only; after that every read of it
  // fails with "the value was already read".
  static Expected<JsonArgs> parse_call_in_place(std::string_view command, std::string& text,
                                               std::span<const std::string_view> lazy_keys = {},
                                               std::size_t window = kDefaultJsonWindow);

  // The raw text of the value of `key` (the last member of that name, as in JavaScript), or nothing.
  [[nodiscard]] std::optional<std::string_view> find(std::string_view key) const;

  [[nodiscard]] std::size_t window() const { return window_; }

  // Typed getters. Each failure is the whole argument error (`invalid_args`) with the decoder's reason.
  // Required values: a missing key gives the reason "command {command} missing required key {key}".
  [[nodiscard]] Expected<std::vector<std::uint8_t>> bytes(std::string_view key) const;
  [[nodiscard]] Expected<std::string> string(std::string_view key) const;
  // The same without a copy where it can: a view of the argument text (when it has no escapes), or of
  // `storage`.
  [[nodiscard]] Expected<std::string_view> text(std::string_view key, std::string& storage) const;
  // The same, but at a lazy key of arguments parsed in place the string is decoded over the argument text
  // (a view of it, followed by a NUL byte): no copy, whatever its escapes. Any other key reads as `text`.
  [[nodiscard]] Expected<std::string_view> take_text(std::string_view key, std::string& storage);
  // Optional values: nothing when the key is absent or null.
  [[nodiscard]] Expected<std::optional<std::string>> optional_string(std::string_view key) const;
  [[nodiscard]] Expected<std::optional<bool>> optional_bool(std::string_view key) const;
  [[nodiscard]] Expected<std::optional<std::int64_t>> optional_integer(std::string_view key) const;
  // A member object, read as arguments of the same command.
  [[nodiscard]] Expected<std::optional<JsonArgs>> optional_object(std::string_view key) const;
  // Calls `each` with every element of the list at `key`, in order, one at a time, so that a long list
  // is never held decoded; a non-empty text returned by `each` stops the walk and is the failure.
  // Absent or null: no call. Returns the number of elements.
  [[nodiscard]] Expected<std::size_t> for_each_element(
      std::string_view key, const std::function<std::string(JsonElement&)>& each) const;
  // The same, but at a lazy key of arguments parsed in place the strings of the list are decoded over the
  // argument text (see `take_text`). Any other key walks as `for_each_element`.
  [[nodiscard]] Expected<std::size_t> take_elements(std::string_view key,
                                                    const std::function<std::string(JsonElement&)>& each);

 private:
  [[nodiscard]] std::string invalid(std::string_view key, std::string_view reason) const {
    return invalid_args(command_, key, reason);
  }
  // For a lazy key of arguments parsed in place: marks its value `raw` read and gives where it lies in the
  // writable text; for any other key nothing (nullptr). Fails when the value was already taken.
  Expected<char*> take(std::string_view key, std::string_view raw);
  // The failure text when the value of `key` was taken, else "".
  [[nodiscard]] std::string taken(std::string_view key) const;
  // The readers behind the getters; with `writable` (where `raw` lies in the writable text) strings are
  // decoded over it.
  [[nodiscard]] Expected<std::string_view> decode_text(std::string_view key, std::string_view raw,
                                                       std::string& storage, char* writable) const;
  [[nodiscard]] Expected<std::size_t> walk_elements(std::string_view key, std::string_view raw,
                                                    const std::function<std::string(JsonElement&)>& each,
                                                    char* writable) const;
  // The raw value of `key`, or nothing when absent or null.
  [[nodiscard]] std::optional<std::string_view> present(std::string_view key) const;

  std::vector<std::pair<std::string, std::string_view>> members_;
  // Arguments parsed in place: the caller's writable text (the one `members_` view), the lazy keys whose
  // values are decoded over it, and whether each has been taken.
  char* writable_ = nullptr;
  std::vector<std::pair<std::string, bool>> in_place_;
  std::size_t window_ = kDefaultJsonWindow;
  std::string command_;
};

// Decoders of one raw JSON value. Their reasons follow the common wording of JSON decoders:
// "invalid type: string \"a\", expected u8", "invalid value: integer `256`, expected u8",
// "invalid type: map, expected a sequence"; text that is not valid JSON gives the parser's own reason.

// An array of integers 0 to 255, straight into bytes.
Expected<std::vector<std::uint8_t>> decode_u8_array(std::string_view raw,
                                                   std::size_t window = kDefaultJsonWindow);
namespace detail {
// The two roads of decode_u8_array, apart (for tests): a single pass over the plain form a page sends
// (nothing for any other text), and the windowed decoder that reads every valid form and gives the reasons.
std::optional<std::vector<std::uint8_t>> decode_u8_array_plain(std::string_view raw);
Expected<std::vector<std::uint8_t>> decode_u8_array_general(std::string_view raw,
                                                           std::size_t window = kDefaultJsonWindow);
}  // namespace detail
// A string, unescaped (UTF-8). A string in the plain form (valid escapes and UTF-8, no control bytes) is
// read in one pass, of any length; anything else gets the parser's reason.
Expected<std::string> decode_string(std::string_view raw);
// Checks that `raw` is one valid JSON value (any kind), window by window.
Expected<std::monostate> validate_json(std::string_view raw, std::size_t window = kDefaultJsonWindow);

}  // namespace platform
