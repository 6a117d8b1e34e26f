// JSON text helpers shared by the platform and the shell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Appends `text` as a JSON string (RFC 8259): quotes, backslash and bytes below 0x20 escaped, and each
// maximal ill-formed UTF-8 subsequence replaced by one U+FFFD, so that every string a page receives is text.
void append_json_string(std::string& out, std::string_view text);

// The bytes that append_json_string writes for `text`, counted without writing them.
[[nodiscard]] std::size_t json_string_size(std::string_view text);

// `text` as a JSON string.
std::string json_string(std::string_view text);

// The longest prefix of `text` that ends at a character boundary and whose JSON string (as
// append_json_string writes it, quotes left out) takes at most `room` bytes: its length in `text` and its
// length as JSON.
struct JsonCut {
  std::size_t text_bytes = 0;
  std::size_t json_bytes = 0;
};
JsonCut json_string_cut(std::string_view text, std::size_t room);

// Appends `d` in the shortest form that reads back to the same double; NaN and infinities as null.
void append_json_number(std::string& out, double d);

// A compact JSON writer, one call per token. It places commas and colons itself; the caller keeps the
// tokens in a valid order (a key before each member value, matching begin/end calls).
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);
  // A member name already written as a JSON string followed by a colon (see `encoded_key`).
  void encoded_key(std::string_view name_and_colon);
  void string(std::string_view text);
  // `text` as a JSON string while the output stays within `limit` bytes; false when it does not. A text
  // whose bytes and quotes alone pass the limit is not written; a long one is written in pieces of whole
  // characters and stops within a piece past the limit (the output then ends inside the string, and the
  // caller drops it). So a long text is never escaped whole past the limit.
  bool string_within(std::string_view text, std::size_t limit);
  void number(double d);  // NaN and infinities as null
  void integer(std::int64_t n);
  void unsigned_integer(std::uint64_t n);
  void boolean(bool b);
  void null();
  // A value that is already JSON text.
  void raw(std::string_view json);

  // `"name":`, for keys written many times.
  static std::string encode_key(std::string_view name);

 private:
  void value_start() {
    if (need_comma_) out_.push_back(',');
    need_comma_ = true;
  }
  void open(char c) {
    value_start();
    out_.push_back(c);
    need_comma_ = false;
  }
  void close(char c) {
    out_.push_back(c);
    need_comma_ = true;
  }

  std::string& out_;
  bool need_comma_ = false;  // a value has been written at this level, so the next one needs a comma
};

}  // namespace platform
