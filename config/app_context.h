// Builds the application context from the fixed configuration.
#pragma once

#include <span>
#include <string>
#include <variant>

#include "platform/context.h"

namespace config {

// The warning written when the default window icon cannot be loaded; the cause follows it.
inline constexpr std::string_view kIconWarning =
    "failed to load the default window icon from the application icon resource: ";

// The default window icon built into the executable (a PNG file).
[[nodiscard]] std::span<const unsigned char> default_icon_png();

// Decodes a PNG image into RGBA pixels; the decoder's error text when it cannot.
[[nodiscard]] std::variant<platform::RgbaImage, std::string> decode_icon(std::span<const unsigned char> png);

// The application context: configuration with both windows, package information, the default window
// icon (absent, with the warning above on standard error, when it cannot be loaded) and `assets`.
[[nodiscard]] platform::AppContext build_context(platform::PageAssetSet assets);

}  // namespace config
