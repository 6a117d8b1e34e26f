/*
 * Exercises the asset-serving layer. brotli_decode must accept only a complete stream within a
 * size limit. normalise_request_path and asset_key turn a raw request path into a lookup key,
 * uri_path strips the scheme and host, and content_type prefers a body signature to the extension.
 * serve_asset ties these together over an AssetSource, supplied either as the in-memory MapSource
 * or as a PageAssetSet of brotli streams, and its fall-backs end at /index.html. The compress
 * helper makes the streams every decode test feeds back in.
 */
#include "platform/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace platform {
namespace {

// Encodes `plain` at quality 9 and window 22 into a buffer sized by the encoder's own worst-case
// bound plus slack, then shrinks it to the bytes written; a failed encode is only reported through
// EXPECT_TRUE, and the buffer is still returned.
std::vector<unsigned char> compress(std::string_view plain) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  // `size` goes in as the buffer capacity and comes back as the encoded length, which is why it
  // starts from out.size().
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, plain.size(),
                                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

TEST(BrotliDecode, WholeStreamOnly) {
  const std::string plain(100000, 'x');
  const auto stream = compress(plain + "tail");
  ASSERT_EQ(brotli_decode(stream), plain + "tail");

  // Cut short anywhere, or followed by further bytes: damaged.
  for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, stream.size() / 2, stream.size() - 1}) {
    // The cuts run from the empty span up to all but the final byte, and each of them must be
    // refused.
    EXPECT_EQ(brotli_decode(std::span(stream).first(keep)), std::nullopt) << "kept " << keep;
  }
  auto longer = stream;
  // One zero byte after a complete stream must also be refused, so the decoder has to consume the
  // whole input and nothing more.
  longer.push_back(0);
  EXPECT_EQ(brotli_decode(longer), std::nullopt);

  // Garbage, and a size limit below the content.
  const std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff, 0x12, 0x34};
  EXPECT_EQ(brotli_decode(garbage), std::nullopt);
  // The limit is 1000 against 100004 decoded bytes (100000 'x' plus "tail"), so the call must fail
  // rather than hand back a truncated prefix.
  EXPECT_EQ(brotli_decode(stream, 1000), std::nullopt);
}

TEST(RequestPath, NormalisationAndKeys) {
  // Invalid or incomplete percent escapes such as "%zz", "%4" and a lone "%" are kept literally,
  // while valid ones are decoded even when they produce a slash, a dot or a NUL byte.
  static const struct {
    std::string_view raw;
    std::string_view normalised;
    std::string_view key;
  } kCases[] = {
      {"", "index.html", "/index.html"},
      {"/", "index.html", "/index.html"},
      {"/splash.html", "splash.html", "/splash.html"},
      {"/legacy-scan-engine.js?v=1700000000000", "legacy-scan-engine.js", "/legacy-scan-engine.js"},
      {"/legacy-scan-engine.js#x", "legacy-scan-engine.js", "/legacy-scan-engine.js"},
      {"/a?b#c/d", "a", "/a"},
      {"/ocr/", "ocr", "/ocr"},
      {"/ocr//", "ocr/", "/ocr"},  // only one trailing "/" is removed; the empty part is dropped
      {"//ocr/./lang//x", "/ocr/./lang//x", "/ocr/lang/x"},
      {"/ocr\\lang\\x", "ocr\\lang\\x", "/ocr/lang/x"},
      {"/../etc/passwd", "../etc/passwd", "/../etc/passwd"},  // ".." stays: matches nothing
      {"/ocr/../index.html", "ocr/../index.html", "/ocr/../index.html"},
      {"/%6Fcr/opencv.js", "ocr/opencv.js", "/ocr/opencv.js"},
      {"/ocr%2Fopencv.js", "ocr/opencv.js", "/ocr/opencv.js"},
      {"/%2e%2e/x", "../x", "/../x"},
      {"/100%", "100%", "/100%"},
      {"/a%zz%4", "a%zz%4", "/a%zz%4"},
      {"/%FFa", "\xEF\xBF\xBD" "a", "/\xEF\xBF\xBD" "a"},
      {"/k%C3%BCnye", "k\xC3\xBCnye", "/k\xC3\xBCnye"},
      {"/a%00b", std::string_view("a\0b", 3), std::string_view("/a\0b", 4)},
  };
  for (const auto& c : kCases) {
    const std::string normalised = normalise_request_path(c.raw);
    EXPECT_EQ(normalised, c.normalised) << c.raw;
    // asset_key is fed the normalised string, not the raw path, so each row checks the two
    // functions chained. For example, "//ocr/./lang//x" loses only one leading slash when
    // normalised, and its key then drops the "." and empty parts to give "/ocr/lang/x".
    EXPECT_EQ(asset_key(normalised), c.key) << c.raw;
  }
}

TEST(RequestPath, UriPath) {
  // uri_path drops the scheme and authority and keeps everything after them, query and fragment
  // included; input with no scheme comes back unchanged.
  EXPECT_EQ(uri_path("vandrel://localhost/a/b?x#y"), "/a/b?x#y");
  EXPECT_EQ(uri_path("vandrel://localhost"), "");
  EXPECT_EQ(uri_path("vandrel://localhost?x"), "?x");
  EXPECT_EQ(uri_path("/already/a/path"), "/already/a/path");
}

// A recognised body signature wins over the extension, as with the PNG signature inside a.js.
// Otherwise the extension decides, and an unknown or missing extension falls back to text/html.
TEST(ContentType, SignatureFirstThenExtension) {
  static const struct {
    std::string_view path;
    std::string_view body;
    std::string_view type;
  } kCases[] = {
      {"a.js", "\x89PNG\r\n\x1A\nrest", "image/png"},
      {"a.png", "not a picture", "image/png"},
      {"a.txt", std::string_view("\x1F\x8B\x08\x00", 4), "application/gzip"},
      {"missing.js", "<!doctype html><html>", "text/html"},
      {"missing.js", "  \n<HTML lang=tr>", "text/html"},
      {"a.js", "<bold>", "text/javascript"},  // "<B" must be followed by a blank or ">"
      {"a.js", "const x = 1;", "text/javascript"},
      {"a.mjs", "", "text/javascript"},
      {"a.css", "body{}", "text/css"},
      {"a.html", "hello", "text/html"},
      {"a.txt", "hello", "text/plain"},
      {"a.json", "{}", "application/json"},
      {"a.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},  // no sniffing for .svg
      {"a.xml", "<?xml version=\"1.0\"?>", "text/xml"},
      {"a.unknownext", "data", "text/html"},
      {"noextension", "data", "text/html"},
      {"dir.v2/file", "data", "text/html"},
      {"a.wasm", std::string_view("\0asm\1\0\0\0", 8), "application/wasm"},
      {"a.bin", std::string_view("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
  };
  // Only the final component's extension counts: "dir.v2/file" has its dot in a folder name and
  // still gets the default text/html.
  for (const auto& c : kCases) EXPECT_EQ(content_type(c.path, c.body), c.type) << c.path << " " << c.body;
}

// AssetSource over a std::map with a transparent comparator, so find_asset can look up a
// string_view key without building a std::string; a missing key yields nullopt, which serve_asset
// then treats as not found.
class MapSource final : public AssetSource {
 public:
  explicit MapSource(std::map<std::string, std::string, std::less<>> files) : files_(std::move(files)) {}
  std::optional<std::string> find_asset(std::string_view key) const override {
    const auto it = files_.find(key);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// Every row must end in a response. Existing keys are served directly, "/splash" and "/docs" reach
// "/splash.html" and "/docs/index.html" through fall-backs, and anything unmatched lands on
// "/index.html" as text/html.
TEST(ServeAsset, FallBacksEndAtIndex) {
  const MapSource source({{"/index.html", "<!doctype html>index"},
                          {"/splash.html", "<!doctype html>splash"},
                          {"/docs/index.html", "<html>docs</html>"},
                          {"/app.js", "js"}});
  static const struct {
    std::string_view path;
    std::string_view key;
    std::string_view type;
  } kCases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/splash", "/splash.html", "text/html"},
      {"/splash/", "/splash.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/app.js?v=3", "/app.js", "text/javascript"},
      {"/APP.js", "/index.html", "text/html"},  // keys are case-sensitive
      {"/missing.js", "/index.html", "text/html"},
      {"/../index.html", "/index.html", "text/html"},  // through the last fall-back, not by climbing
      {"/%FF%FE", "/index.html", "text/html"},
  };
  for (const auto& c : kCases) {
    // The third argument must come back unchanged as allow_origin in every response.
    const ServeResult result = serve_asset(source, c.path, "vandrel://localhost");
    ASSERT_TRUE(result.response) << c.path;
    EXPECT_EQ(result.response->key, c.key) << c.path;
    EXPECT_EQ(result.response->content_type, c.type) << c.path;
    EXPECT_EQ(result.response->allow_origin, "vandrel://localhost");
  }

  // A very long path is answered by the rules like any other.
  const std::string long_path = "/" + std::string(1 << 20, 'a') + std::string(1000, '/') + "..";
  const ServeResult long_result = serve_asset(source, long_path, "vandrel://localhost");
  ASSERT_TRUE(long_result.response);
  EXPECT_EQ(long_result.response->key, "/index.html");
}

TEST(ServeAsset, WithoutIndexTheRequestFails) {
  const MapSource source(std::map<std::string, std::string, std::less<>>{{"/a.js", "x"}});
  // With no /index.html in the source the fall-back chain has nowhere to end, so there is no
  // response. The error names the normalised path: "/b%41?q" loses its query and decodes to "bA".
  const ServeResult result = serve_asset(source, "/b%41?q", "vandrel://localhost");
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.error, "asset not found: bA");
}

// PageAssetSet holds brotli streams and hands back decoded text. Keys that differ in case, leading
// slash or trailing slash miss. An entry whose stream is one byte short reads as absent, yet
// list_assets still counts it.
TEST(PageAssetSet, ExactKeysAndDamagedStreams) {
  const auto index = compress("<!doctype html>");
  const auto script = compress("let a = 1;");
  auto cut = script;
  // Dropping the final byte leaves a truncated stream, which brotli_decode refuses as in the first
  // test.
  cut.resize(cut.size() - 1);
  const PageAssetEntry entries[] = {
      {"/a/cut.js", cut},
      {"/index.html", index},
      {"/x.js", script},
  };
  const CspSourceHash hashes[] = {{CspHashKind::script, "'sha256-x'"}};
  const PageAssetSet set(entries, hashes);
  EXPECT_EQ(set.find_asset("/x.js"), "let a = 1;");
  EXPECT_EQ(set.find_asset("/X.js"), std::nullopt);
  EXPECT_EQ(set.find_asset("x.js"), std::nullopt);
  EXPECT_EQ(set.find_asset("/x.js/"), std::nullopt);
  EXPECT_EQ(set.find_asset("/a/cut.js"), std::nullopt);
  EXPECT_EQ(set.list_assets().size(), 3u);
  // The hashes given to the constructor come back for the page key /index.html, in the same order.
  EXPECT_EQ(set.page_csp_hashes("/index.html"), std::vector<CspSourceHash>(std::begin(hashes), std::end(hashes)));

  // A damaged stream counts as missing and takes the fall-backs.
  const ServeResult result = serve_asset(set, "/a/cut.js", "vandrel://localhost");
  ASSERT_TRUE(result.response);
  EXPECT_EQ(result.response->key, "/index.html");
  EXPECT_EQ(result.response->content_type, "text/html");
}

}  // namespace
}  // namespace platform
