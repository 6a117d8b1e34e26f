// A window as the platform creates it, free of any GUI toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// An RGB colour, 8 bits per channel.
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One window definition. Sizes are device-independent pixels; the defaults are the platform's own for a
// setting that a definition does not give.
struct WindowDef {
  std::string_view label;
  std::string_view url;  // page path under the application's own origin
  std::string_view title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width = std::nullopt;
  std::optional<double> min_height = std::nullopt;
  std::optional<double> max_width = std::nullopt;
  std::optional<double> max_height = std::nullopt;
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool create = true;
  bool focus = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  // Painted behind the page until its first frame; absent: the toolkit's default.
  std::optional<Rgb> background = std::nullopt;
};

}  // namespace platform
