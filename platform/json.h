// JSON text helpers shared by the platform and the shell.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends `text` as a JSON string (RFC 8259): quotes, backslash and bytes below 0x20 escaped.
void append_json_string(std::string& out, std::string_view text);

// `text` as a JSON string.
std::string json_string(std::string_view text);

}  // namespace platform
