/*
 * Builds the application context from the fixed constants and decodes the PNG icon linked into the
 * executable into tightly packed 8-bit RGBA pixels. build_context copies identity, origin and both
 * window definitions (main first), fills the package information, then tries the icon through
 * default_icon_png and decode_icon, and finally takes `assets`. An icon that cannot be decoded
 * leaves the context's icon unset and writes kIconWarning followed by the cause to standard error;
 * the context is still returned.
 */
#include "config/app_context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "config/app_config.h"

extern "C" {
// Two linker symbols that bound the embedded icon bytes; the span's length is the distance between
// them.
extern const unsigned char vandrel_default_icon[];
extern const unsigned char vandrel_default_icon_end[];
}

namespace config {

std::span<const unsigned char> default_icon_png() {
  return {vandrel_default_icon, static_cast<std::size_t>(vandrel_default_icon_end - vandrel_default_icon)};
}

std::variant<platform::RgbaImage, std::string> decode_icon(std::span<const unsigned char> png) {
  // The loader is released through g_object_unref on every return path.
  const std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(
      gdk_pixbuf_loader_new_with_type("png", nullptr), &g_object_unref);
  if (!loader) return std::string("no PNG decoder");
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error);
  // Closed in every case, so that the loader never complains about an unfinished image.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
  if (!written || !closed) {
    // The message is copied before the GError is freed.
    std::string cause = error != nullptr ? error->message : "the image cannot be decoded";
    if (error != nullptr) g_error_free(error);
    return cause;
  }
  // The pixbuf belongs to the loader and is released with it, so it is not unreferenced here.
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (decoded == nullptr) return std::string("the image cannot be decoded");
  // Returns a new pixbuf with an alpha channel; FALSE means no colour is made transparent.
  const std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0),
                                                                    &g_object_unref);
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4) {
    return std::string("the image is not 8-bit RGBA");
  }
  platform::RgbaImage image;
  image.width = gdk_pixbuf_get_width(rgba.get());
  image.height = gdk_pixbuf_get_height(rgba.get());
  // The row stride can exceed width * 4 through padding, so rows are copied one at a time and the
  // padding dropped; a 3-pixel-wide image yields 12-byte rows whatever the stride.
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  const auto row = static_cast<std::size_t>(image.width) * 4;
  image.pixels.resize(row * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    std::copy_n(pixels + static_cast<std::ptrdiff_t>(y) * stride, row, image.pixels.begin() + static_cast<std::ptrdiff_t>(row) * y);
  }
  return image;
}

platform::AppContext build_context(platform::PageAssetSet assets) {
  platform::AppContext context;
  context.config.product_name = std::string(kProductName);
  context.config.version = std::string(kVersion);
  context.config.identifier = std::string(kIdentifier);
  context.config.origin = std::string(kAppOrigin);
  context.config.windows.assign(kWindows.begin(), kWindows.end());

  context.package_info.name = std::string(kProductName);
  // A literal that always parses; checked by a test.
  context.package_info.version = platform::parse_semver(kVersion).value_or(platform::SemVer{});
  context.package_info.authors = "VANDREL";
  context.package_info.description = "VANDREL Windows masaüstü uygulaması";
  context.package_info.package_name = "vandrel";

  auto icon = decode_icon(default_icon_png());
  if (auto* image = std::get_if<platform::RgbaImage>(&icon)) {
    context.default_window_icon = std::move(*image);
  } else {
    // %.*s because the warning is a string_view, printed by its length rather than by a
    // terminating zero.
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kIconWarning.size()), kIconWarning.data(),
                 std::get<std::string>(icon).c_str());
  }
  context.assets = std::move(assets);
  return context;
}

}  // namespace config
