// The portable root: the folder under which the program keeps its data folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vandrel {

// The environment variable that names the portable root.
inline constexpr char kPortableRootVariable[] = "VANDREL_PORTABLE_ROOT";

// The root folder, worked out afresh on every call: the value of VANDREL_PORTABLE_ROOT trimmed of
// Unicode white space when that is well-formed UTF-8 and not blank (taken as written: a relative path
// stays relative, nothing is normalised or checked), else the folder of the running executable, else ".".
// Never fails and changes nothing.
[[nodiscard]] std::filesystem::path portable_root();

// The root named by a value of VANDREL_PORTABLE_ROOT (null when unset); nothing when the value is
// unset, blank or not well-formed UTF-8.
[[nodiscard]] std::optional<std::string> root_from_variable(const char* value);

}  // namespace vandrel
