// The embedded page assets: a constant table of Brotli streams keyed by page path, and the rules by which
// a page request is answered from it. Plain C++; the GTK backend only adapts it to its URI scheme.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One entry: the key (a path under the application's origin, beginning with "/") and the file's content
// as one complete Brotli stream.
struct PageAssetEntry {
  std::string_view key;
  std::span<const unsigned char> data;
};

enum class CspHashKind { script, style };

// A Content Security Policy hash source: "'sha256-" + Base64 of the SHA-256 digest + "'".
struct CspSourceHash {
  CspHashKind kind = CspHashKind::script;
  std::string_view text;
  friend bool operator==(const CspSourceHash&, const CspSourceHash&) = default;
};

// Decodes one complete Brotli stream into a new buffer. Nothing when the stream is damaged, cut short,
// followed by further bytes, or would decode to more than `max_size` bytes.
[[nodiscard]] std::optional<std::string> brotli_decode(std::span<const unsigned char> stream,
                                                       std::size_t max_size = std::size_t{1} << 30);

// Where page requests find their content: plain bytes by exact key, or nothing.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  [[nodiscard]] virtual std::optional<std::string> find_asset(std::string_view key) const = 0;
};

// The table handed to the platform at start. It refers to constant data and owns none of it; look-ups
// may come from any thread.
class PageAssetSet final : public AssetSource {
 public:
  PageAssetSet() = default;
  // `entries` sorted by key (byte order), keys unique.
  PageAssetSet(std::span<const PageAssetEntry> entries, std::span<const CspSourceHash> script_hashes);

  // The platform's set-up call; there is nothing to set up.
  void setup_assets() const noexcept {}
  // The decoded content of the entry whose key equals `key` byte for byte; nothing when there is no
  // such entry or its stream does not decode.
  [[nodiscard]] std::optional<std::string> find_asset(std::string_view key) const override;
  // Every entry, undecoded, in table order.
  [[nodiscard]] std::span<const PageAssetEntry> list_assets() const noexcept { return entries_; }
  // The script hashes followed by the page's own hashes (none in this program).
  [[nodiscard]] std::vector<CspSourceHash> page_csp_hashes(std::string_view page_key) const;

 private:
  std::span<const PageAssetEntry> entries_;
  std::span<const CspSourceHash> script_hashes_;
  std::map<std::string, std::vector<CspSourceHash>, std::less<>> page_hashes_;
};

// ---- Serving a page request ----

// The part of a request URI from its path on (path, query, fragment), without scheme and authority.
// "vandrel://localhost/a/b?x" gives "/a/b?x"; a URI without a path gives "".
[[nodiscard]] std::string_view uri_path(std::string_view uri);

// Decodes "%" followed by two hexadecimal digits; any other "%" stays as it is. Bytes, not text.
[[nodiscard]] std::string percent_decode(std::string_view text);

// The request path made ready for key formation: query and fragment dropped, one trailing "/" removed,
// percent-escapes decoded (ill-formed UTF-8 becomes U+FFFD), an empty path made "index.html", and one
// leading "/" removed.
[[nodiscard]] std::string normalise_request_path(std::string_view raw_path);

// The key of a path: split at "/" and "\", empty and "." parts dropped, ".." kept, joined behind "/".
[[nodiscard]] std::string asset_key(std::string_view path);

// The keys tried for a normalised path, in order: the path, path + ".html", path + "/index.html",
// "/index.html".
[[nodiscard]] std::vector<std::string> candidate_keys(std::string_view normalised_path);

// A file signature recognised in `bytes` ("image/png", "application/gzip", "text/html", ...), or nothing.
[[nodiscard]] std::optional<std::string_view> sniff_content_type(std::string_view bytes);

// The content type of a response: the signature of the served bytes unless the path ends in ".svg",
// else the type named by the path's extension, else "text/html".
[[nodiscard]] std::string_view content_type(std::string_view request_path, std::string_view body);

struct AssetResponse {
  std::string key;  // the entry that answered
  std::string body;
  std::string content_type;
  std::string allow_origin;  // the value of Access-Control-Allow-Origin
};

struct ServeResult {
  std::optional<AssetResponse> response;
  std::string error;  // set when there is no response: "asset not found: " + path
};

// Answers a request for `raw_path` (a URI's path with query and fragment) made by a page of `origin`.
[[nodiscard]] ServeResult serve_asset(const AssetSource& source, std::string_view raw_path,
                                      std::string_view origin);

}  // namespace platform
