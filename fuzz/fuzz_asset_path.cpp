// The resolution of a page request to an embedded asset. The input is the request URI's path with its
// query and fragment, as the URI scheme handler hands it over. Every request must be answered from the
// table (the fall-backs end at /index.html), by one of the keys the rules form from the path, with the
// entry's own bytes; a key is never anything but "/"-joined parts without empty or "." parts.
#include <brotli/encode.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets.h"

namespace {

// A small table of real Brotli streams, one of them cut short (it must count as missing).
struct Table {
  std::map<std::string, std::string> plain;  // what each key decodes to (absent: damaged entry)
  std::vector<std::string> keys;
  std::vector<std::vector<unsigned char>> streams;
  std::vector<platform::PageAssetEntry> entries;
  platform::PageAssetSet set;

  Table() {
    const std::pair<std::string, std::string> files[] = {
        {"/assets/main-CW69ou6d.js", "export const x = 1;\n"},
        {"/damaged.js", "the stream of this entry is cut short"},
        {"/index.html", "<!DOCTYPE html><html lang=\"tr\"><body><div id=\"app\"></div></body></html>"},
        {"/legacy-scan-engine.js", "window.engine = {};\n"},
        {"/ocr/lang/deu.traineddata.gz", std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8)},
        {"/ocr/LOCAL-OCR-READY.txt", "VANDREL LOCAL OCR\n"},
        {"/splash.html", "<html><head><title>VANDREL</title></head></html>"},
        {"/vandrel-icon.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)},
    };
    for (const auto& [key, content] : files) {
      std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
      std::size_t size = out.size();
      if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, content.size(),
                                 reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data())) {
        std::abort();
      }
      out.resize(key == "/damaged.js" ? size - 1 : size);
      if (key != "/damaged.js") plain[key] = content;
      keys.push_back(key);
      streams.push_back(std::move(out));
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      entries.push_back({keys[i], std::span<const unsigned char>(streams[i])});
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    set = platform::PageAssetSet(entries, {});
  }
};

bool well_formed_key(std::string_view key) {
  if (key.empty() || key.front() != '/') return false;
  if (key == "/") return true;
  if (key.find('\\') != std::string_view::npos) return false;
  std::size_t start = 1;
  while (start <= key.size()) {
    std::size_t end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    const std::string_view part = key.substr(start, end - start);
    if (part.empty() || part == ".") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Table table;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  (void)platform::uri_path(raw);
  const std::string path = platform::normalise_request_path(raw);
  const std::vector<std::string> keys = platform::candidate_keys(path);
  for (const std::string& key : keys) {
    if (!well_formed_key(key)) std::abort();
    // Forming a key twice changes nothing.
    if (platform::asset_key(std::string_view(key).substr(1)) != key) std::abort();
  }

  const platform::ServeResult served = platform::serve_asset(table.set, raw, "vandrel://localhost");
  if (!served.response) std::abort();  // the fall-backs end at /index.html, which is in the table
  const platform::AssetResponse& r = *served.response;
  if (std::find(keys.begin(), keys.end(), r.key) == keys.end()) std::abort();
  const auto it = table.plain.find(r.key);
  if (it == table.plain.end() || it->second != r.body) std::abort();  // never a damaged or foreign entry
  if (r.content_type.empty() || r.allow_origin != "vandrel://localhost") std::abort();
  return 0;
}
