/*
 * Decodes the embedded Brotli page assets and answers page requests from them. serve_asset
 * normalises the request path, turns it into candidate keys and tries them in order against an
 * AssetSource. PageAssetSet finds each key by binary search over its sorted table and decodes the
 * stream on every hit, so nothing decoded is kept between calls. The first hit is labelled with a
 * content type taken from the body's byte signature or from the path's extension.
 */
#include "platform/assets.h"

#include "platform/utf8.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

std::optional<std::string> brotli_decode(std::span<const unsigned char> stream, std::size_t max_size) {
  // The decoder is owned with its destroy function as deleter, so every return below frees it.
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  // A decoder that cannot be created gives nothing.
  if (!state) return std::nullopt;

  // Decoded straight into the result, which starts at four times the stream (about what scripts shrink
  // to) and doubles when full.
  std::string out;
  // The bytes the decoder has written so far; the part of out beyond this is spare room handed to
  // the decoder.
  std::size_t produced = 0;
  const auto grow = [&]() -> bool {
    if (out.size() >= max_size) return false;
    // For a 1000-byte stream the first growth gives max(0, max(4000, 4096)) = 4096 bytes, then
    // 8192, 16384 and so on, each capped at max_size; once out has reached max_size, growth fails.
    const std::size_t wanted = std::max<std::size_t>(out.size() * 2, std::max<std::size_t>(stream.size() * 4, 4096));
    out.resize(std::min(wanted, max_size));
    return true;
  };
  // With max_size 0 the first growth already fails, so even an empty file decodes to nothing.
  if (!grow()) return std::nullopt;
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  for (;;) {
    // Recomputed on every pass because growing may move the buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
    std::size_t available_out = out.size() - produced;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder moves next_out forward and lowers available_out, so what it wrote is what is no
    // longer available.
    produced = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // One complete stream that ends at the last byte: anything after it is damage.
        if (available_in != 0) return std::nullopt;
        // Drops the unused room left from the last growth.
        out.resize(produced);
        if (out.capacity() > 2 * produced) out.shrink_to_fit();  // little-compressed content
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        if (!grow()) return std::nullopt;  // larger than max_size
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // cut short
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

PageAssetSet::PageAssetSet(std::span<const PageAssetEntry> entries,
                           std::span<const CspSourceHash> script_hashes)
    : entries_(entries), script_hashes_(script_hashes) {}

std::optional<std::string> PageAssetSet::find_asset(std::string_view key) const {
  // Relies on entries sorted by key; lower_bound gives the first entry not less than key, so
  // equality is checked next.
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const PageAssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return std::nullopt;
  // A stream that does not decode gives nothing, like a missing key, so serve_asset goes on to its
  // next candidate.
  return brotli_decode(it->data);
}

std::vector<CspSourceHash> PageAssetSet::page_csp_hashes(std::string_view page_key) const {
  std::vector<CspSourceHash> out(script_hashes_.begin(), script_hashes_.end());
  if (const auto it = page_hashes_.find(page_key); it != page_hashes_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

// ---- Serving ----

std::string_view uri_path(std::string_view uri) {
  // Text without "://" is taken as a path already and returned whole.
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return uri;  // already a path
  const std::string_view rest = uri.substr(scheme_end + 3);
  const auto path_start = rest.find_first_of("/?#");
  if (path_start == std::string_view::npos) return {};
  return rest.substr(path_start);
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two bytes must follow the "%": a "%4" at the end and "%zz" are copied unchanged.
    if (text[i] == '%' && text.size() - i > 2) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2*16+15 = 47, a "/", so "a%2Fb" becomes "a/b" and later the key "/a/b".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string normalise_request_path(std::string_view raw_path) {
  // "/docs/?x#y" is cut to "/docs/", then loses its trailing "/" and its leading "/" below, giving
  // "docs".
  std::string_view path = raw_path.substr(0, raw_path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = utf8_lossy(percent_decode(path));
  // "/" and "" both end here: "/" loses its trailing "/" and is left empty.
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string asset_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t start = 0;
  // The "<=" lets the part after the last separator be taken too; start then becomes size + 1 and
  // the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  // A path made only of separators and "." parts gives the root key "/".
  if (key.empty()) key.push_back('/');
  return key;
}

std::vector<std::string> candidate_keys(std::string_view normalised_path) {
  std::vector<std::string> keys;
  keys.reserve(4);
  keys.push_back(asset_key(normalised_path));
  // For "docs" the keys are "/docs", "/docs.html", "/docs/index.html" and "/index.html"; for
  // "index.html" some repeat, which only costs another look-up.
  keys.push_back(asset_key(std::string(normalised_path) + ".html"));
  keys.push_back(asset_key(std::string(normalised_path) + "/index.html"));
  // Last, so any request that matches nothing else is answered with "/index.html" when that entry
  // exists.
  keys.emplace_back("/index.html");
  return keys;
}

namespace {

// The first test keeps the subtraction from wrapping when at lies past the end.
bool starts_with_bytes(std::string_view bytes, std::string_view signature, std::size_t at = 0) {
  return bytes.size() >= at && bytes.size() - at >= signature.size() &&
         bytes.compare(at, signature.size(), signature) == 0;
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// An HTML document by the patterns of the MIME sniffing standard: after leading white space, one of the
// tags below (case-insensitive) followed by a blank or ">".
bool looks_like_html(std::string_view bytes) {
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR", "<P",   "<!--"};
  std::size_t pos = 0;
  while (pos < bytes.size() && (bytes[pos] == ' ' || bytes[pos] == '\t' || bytes[pos] == '\n' ||
                                bytes[pos] == '\r' || bytes[pos] == '\f')) {
    ++pos;
  }
  for (const std::string_view tag : kTags) {
    // pos never passes the end, so this cannot wrap; it also makes sure the byte read after the
    // tag exists.
    if (bytes.size() - pos <= tag.size()) continue;  // the terminating byte must follow
    bool match = true;
    // Only the input is upper-cased; the tags are written in upper case.
    for (std::size_t k = 0; k < tag.size() && match; ++k) match = ascii_upper(bytes[pos + k]) == tag[k];
    const char next = bytes[pos + tag.size()];
    if (match && (next == ' ' || next == '>')) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> sniff_content_type(std::string_view bytes) {
  using namespace std::string_view_literals;
  struct Signature {
    std::string_view magic;
    std::size_t offset;
    std::string_view type;
  };
  static constexpr std::array<Signature, 16> kSignatures = {{
      {"\x89PNG\r\n\x1A\n"sv, 0, "image/png"},
      {"\xFF\xD8\xFF"sv, 0, "image/jpeg"},
      {"GIF87a"sv, 0, "image/gif"},
      {"GIF89a"sv, 0, "image/gif"},
      {"WEBP"sv, 8, "image/webp"},  // after "RIFF" and a length, checked below
      {"\x00\x00\x01\x00"sv, 0, "image/x-icon"},
      {"II*\x00"sv, 0, "image/tiff"},
      {"MM\x00*"sv, 0, "image/tiff"},
      {"%PDF-"sv, 0, "application/pdf"},
      {"\x1F\x8B\x08"sv, 0, "application/gzip"},
      {"PK\x03\x04"sv, 0, "application/zip"},
      {"\x00" "asm"sv, 0, "application/wasm"},
      {"wOFF"sv, 0, "font/woff"},
      {"wOF2"sv, 0, "font/woff2"},
      {"OTTO"sv, 0, "font/otf"},
      {"<?xml"sv, 0, "text/xml"},
  }};
  for (const Signature& s : kSignatures) {
    // The entry at offset 8 counts only when the bytes start with "RIFF".
    if (s.offset == 8 && !starts_with_bytes(bytes, "RIFF")) continue;
    // The first signature that matches, in table order, decides the type.
    if (starts_with_bytes(bytes, s.magic, s.offset)) return s.type;
  }
  // HTML is tried only after every fixed signature has failed.
  if (looks_like_html(bytes)) return "text/html";
  return std::nullopt;
}

std::string_view content_type(std::string_view request_path, std::string_view body) {
  // An SVG file may start with "<?xml" and would otherwise be sniffed as "text/xml".
  if (!request_path.ends_with(".svg")) {
    if (const auto sniffed = sniff_content_type(body); sniffed && *sniffed != "text/plain") return *sniffed;
  }
  struct Extension {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Extension, 20> kExtensions = {{
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"css", "text/css"},
      {"html", "text/html"},     {"htm", "text/html"},       {"txt", "text/plain"},
      {"json", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
      {"webp", "image/webp"},    {"ico", "image/x-icon"},    {"wasm", "application/wasm"},
      {"gz", "application/gzip"}, {"csv", "text/csv"},       {"woff", "font/woff"},
      {"woff2", "font/woff2"},   {"ttf", "font/ttf"},
  }};
  // The extension is what follows the last "." of the whole path and is compared case-sensitively,
  // so "a.PNG" matches no entry.
  const auto dot = request_path.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = request_path.substr(dot + 1);
    for (const Extension& e : kExtensions) {
      if (e.ext == ext) return e.type;
    }
  }
  // Also the answer for a path without a dot, such as "docs".
  return "text/html";
}

ServeResult serve_asset(const AssetSource& source, std::string_view raw_path, std::string_view origin) {
  const std::string path = normalise_request_path(raw_path);
  // Candidates are tried in order; the key that answers is moved into the response.
  for (std::string& key : candidate_keys(path)) {
    if (auto body = source.find_asset(key)) {
      AssetResponse response;
      // The type comes from the normalised path, not from the key that answered: "docs" served by
      // "/docs.html" is sniffed from its body or falls back to "text/html", since "docs" has no
      // extension.
      response.content_type = std::string(content_type(path, *body));
      response.key = std::move(key);
      response.body = std::move(*body);
      // The caller's origin is sent back as given.
      response.allow_origin = std::string(origin);
      return {std::move(response), {}};
    }
  }
  // The error names the normalised path, so a request for "/" reports "asset not found:
  // index.html".
  return {std::nullopt, "asset not found: " + path};
}

}  // namespace platform
