// Helpers of the tests that run real web views: page assets made from plain text, and the platform run
// for a bounded time.
#pragma once

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/app.h"

namespace test_support {

// `plain` as one complete Brotli stream, as the asset table holds its entries.
inline std::vector<unsigned char> compress(std::string_view plain) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                        &size, out.data());
  out.resize(size);
  return out;
}

// A classic script for test pages, served as /post.js: post(message) hands {cmd, args} to the platform's
// call relay as they stand (also shapes that the call module never sends) and resolves with the reply's
// JSON text. Its call numbers lie far above those of the call module, so the two share a page.
inline constexpr std::string_view kPostScript = R"(
var lastPostId = 1e12;
function post(message) {
  return new Promise((resolve, reject) => {
    const id = ++lastPostId;
    const m = message !== null && typeof message === "object" ? message : {};
    addEventListener("vandrel:reply:" + id, (event) => resolve(event.detail), { once: true });
    const call = new CustomEvent("vandrel:call", { cancelable: true, detail: { id, cmd: m.cmd, args: m.args } });
    if (dispatchEvent(call)) reject("native bridge unavailable");
  });
}
)";

// The application's context for test pages: one window of 320 x 200 showing "index.html" for each label,
// under the application's own origin and identifier, serving `entries`.
inline platform::AppContext page_context(std::span<const platform::PageAssetEntry> entries,
                                         std::initializer_list<const char*> labels = {"main"}) {
  platform::AppContext context;
  context.config.product_name = "VANDREL";
  context.config.identifier = "tr.vandrel.desktop";
  context.config.origin = "vandrel://localhost";
  for (const char* label : labels) {
    platform::WindowDef def;
    def.label = label;
    def.url = "index.html";
    def.title = label;
    def.width = 320;
    def.height = 200;
    context.config.windows.push_back(def);
  }
  context.assets = platform::PageAssetSet(entries, {});
  return context;
}

// Runs the platform until its last window has closed; after `seconds` the test fails and the run ends
// all the same.
inline std::optional<std::string> run_bounded(platform::AppContext context, platform::gtk::CallSink calls,
                                              guint seconds = 90) {
  bool fired = false;
  const guint timeout = g_timeout_add_seconds(seconds, [](gpointer data) -> gboolean {
    ADD_FAILURE() << "timed out";
    *static_cast<bool*>(data) = true;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, &fired);
  auto error = platform::gtk::run(std::move(context), std::move(calls));
  if (!fired) g_source_remove(timeout);
  return error;
}

}  // namespace test_support
