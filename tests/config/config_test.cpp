/*
 * Tests that the application's configuration, its window definitions, the semantic-version parser,
 * the default icon decoder and the embedded page asset table agree with one another and with the
 * files on disk. Most tests build a fresh context with config::build_context or a fresh table with
 * config::page_assets, so no state passes from one test to the next. The asset tests read the
 * build's manifest of entries and compare each decoded entry with its source file. They also serve
 * real and randomly generated request paths through platform::serve_asset, and recompute SHA-256
 * hashes of the scripts with GLib.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/app_context.h"
#include "config/page_assets.h"
#include "platform/context.h"

namespace {

// Reads the whole file in binary mode, so bytes are compared without newline translation; a file
// that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The version appears in four places: the config, the parsed package version, the main window's
// title and the main script's own constant. A release has to change all four together.
TEST(Config, VersionAgreesEverywhere) {
  const platform::AppContext context = config::build_context(config::page_assets());
  EXPECT_EQ(context.config.version, "0.18.1");
  EXPECT_EQ(context.package_info.version, (platform::SemVer{0, 18, 1}));
  ASSERT_EQ(context.config.windows.size(), 2u);
  EXPECT_EQ(context.config.windows[0].title, "VANDREL v0.18.1");
  EXPECT_EQ(context.config.windows[1].title, "VANDREL");

  // The main script carries the pages' own version constant.
  const auto script = context.assets.find_asset("/assets/main-CW69ou6d.js");
  ASSERT_TRUE(script);
  EXPECT_NE(script->find("APP_VERSION = \"0.18.1\""), std::string::npos);
}

TEST(Config, IdentityAndPackageInformation) {
  // Built from an empty asset set, since none of the identity fields depend on the pages.
  const platform::AppContext context = config::build_context(platform::PageAssetSet{});
  EXPECT_EQ(context.config.product_name, "VANDREL");
  EXPECT_EQ(context.config.identifier, "tr.vandrel.desktop");
  EXPECT_EQ(context.config.origin, "vandrel://localhost");
  EXPECT_FALSE(context.config.csp);
  EXPECT_EQ(context.package_info.name, "VANDREL");
  EXPECT_EQ(context.package_info.authors, "VANDREL");
  EXPECT_EQ(context.package_info.description, "VANDREL Windows masa\xC3\xBCst\xC3\xBC uygulamas\xC4\xB1");
  EXPECT_EQ(context.package_info.package_name, "vandrel");
}

TEST(Config, WindowDefinitions) {
  const platform::WindowDef& main = config::kWindows[0];
  const platform::WindowDef& splash = config::kWindows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  // Comparing one tuple reports all four sizes in a single failure message.
  EXPECT_EQ(std::make_tuple(main.width, main.height, main.min_width, main.min_height), std::make_tuple(1360.0, 840.0, std::optional(1000.0), std::optional(680.0)));
  EXPECT_FALSE(main.max_width);
  EXPECT_FALSE(main.max_height);
  EXPECT_TRUE(main.center && main.resizable && main.decorations && main.create && main.focus);
  EXPECT_FALSE(main.visible || main.always_on_top || main.skip_taskbar);

  EXPECT_EQ(splash.label, "splashscreen");
  EXPECT_EQ(splash.url, "splash.html");
  // Minimum and maximum are both 520 wide and 455 high, which pins the splash window to its own
  // size.
  for (const auto size : {splash.min_width, splash.max_width}) EXPECT_EQ(size, 520.0);
  for (const auto size : {splash.min_height, splash.max_height}) EXPECT_EQ(size, 455.0);
  EXPECT_EQ(std::make_pair(splash.width, splash.height), std::make_pair(520.0, 455.0));
  EXPECT_TRUE(splash.center && splash.visible && splash.always_on_top && splash.skip_taskbar);
  EXPECT_FALSE(splash.resizable || splash.decorations);
  EXPECT_EQ(splash.background, (platform::Rgb{0x06, 0x19, 0x2b}));
}

TEST(Config, SemanticVersionParsing) {
  EXPECT_EQ(platform::parse_semver("0.18.1"), (platform::SemVer{0, 18, 1}));
  // The largest 64-bit value is still accepted as a part.
  EXPECT_EQ(platform::parse_semver("10.0.18446744073709551615"), (platform::SemVer{10, 0, 18446744073709551615u}));
  // Rejected inputs, in order: empty, two parts, four parts, a pre-release suffix, a prefix, a
  // leading zero, an empty part, a patch one past the 64-bit maximum, and a leading space.
  for (const char* bad : {"", "0.18", "0.18.1.2", "0.18.1-beta", "v0.18.1", "00.1.2", "0..1", "0.18.18446744073709551616", " 0.18.1"}) {
    EXPECT_EQ(platform::parse_semver(bad), std::nullopt) << bad;
  }
}

TEST(Config, DefaultWindowIcon) {
  const auto icon = config::decode_icon(config::default_icon_png());
  // The streamed message is only evaluated when the assertion fails, so std::get<std::string> runs
  // only when the result really holds the decoder's error text.
  ASSERT_TRUE(std::holds_alternative<platform::RgbaImage>(icon)) << std::get<std::string>(icon);
  const auto& image = std::get<platform::RgbaImage>(icon);
  EXPECT_GT(image.width, 0);
  // Four bytes per pixel: a 32 x 32 icon would need 4096 bytes.
  EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 4);
  EXPECT_TRUE(config::build_context(platform::PageAssetSet{}).default_window_icon);

  // A damaged icon gives the decoder's cause; the context is still built, without an icon.
  auto png = std::vector<unsigned char>(config::default_icon_png().begin(), config::default_icon_png().end());
  // Byte 1 lies inside the PNG signature, so decoding fails before any image data is read.
  png[1] = 'X';  // no longer a PNG signature
  const auto damaged = config::decode_icon(png);
  ASSERT_TRUE(std::holds_alternative<std::string>(damaged));
  EXPECT_FALSE(std::get<std::string>(damaged).empty());
  // Empty input is an error as well, not an empty image.
  EXPECT_TRUE(std::holds_alternative<std::string>(config::decode_icon({})));
}

// One manifest line: the asset key and source path split by tabs, then the plain and stored sizes
// split by whitespace.
struct ManifestEntry {
  std::string key, source;
  std::size_t plain = 0, stored = 0;
};

// Each line of the manifest file becomes one entry, so a blank line would add an entry with an
// empty key.
std::vector<ManifestEntry> read_manifest() {
  std::vector<ManifestEntry> out;
  std::istringstream in(read_file(VANDREL_PAGE_ASSET_MANIFEST));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ManifestEntry e;
    std::getline(fields, e.key, '\t');
    std::getline(fields, e.source, '\t');
    fields >> e.plain >> e.stored;
    out.push_back(e);
  }
  return out;
}

// Every entry decodes to exactly the bytes of its source file.
TEST(PageAssets, EveryEntryMatchesItsSource) {
  const platform::PageAssetSet set = config::page_assets();
  const auto manifest = read_manifest();
  // Eighteen entries, the same count as the key set expected in KeysAndHashes.
  ASSERT_EQ(manifest.size(), 18u);
  ASSERT_EQ(set.list_assets().size(), manifest.size());
  for (const ManifestEntry& m : manifest) {
    SCOPED_TRACE(m.key);
    const auto plain = set.find_asset(m.key);
    ASSERT_TRUE(plain);
    // EXPECT_TRUE on the comparison keeps the large bodies out of the failure output; only the
    // source path is printed.
    EXPECT_TRUE(*plain == read_file(m.source)) << "differs from " << m.source;
    EXPECT_EQ(plain->size(), m.plain);
  }
  // Each stream declares a 22-bit window: the first byte's low bit set and window bits 1011 (lgwin 22
  // is coded as 0b0111 in bits 1..3 after the leading 1).
  for (const platform::PageAssetEntry& e : set.list_assets()) {
    ASSERT_FALSE(e.data.empty()) << e.key;
    // Only the low four bits of the first stored byte are checked.
    EXPECT_EQ(e.data[0] & 0x0F, 0x0B) << e.key;
  }
}

TEST(PageAssets, KeysAndHashes) {
  const platform::PageAssetSet set = config::page_assets();
  const std::set<std::string> expected = {
      "/index.html", "/splash.html", "/assets/main-CW69ou6d.js", "/assets/main-vEVN6ipy.css",
      "/vandrel-splash.png", "/vandrel-icon.png", "/legacy-scan-engine.js", "/ocr/tesseract.min.js",
      "/ocr/worker.min.js", "/ocr/core/tesseract-core-simd-lstm.wasm.js", "/ocr/core/tesseract-core-lstm.wasm.js",
      "/ocr/core/tesseract-core-simd.wasm.js", "/ocr/core/tesseract-core.wasm.js", "/ocr/lang/eng.traineddata.gz",
      "/ocr/lang/deu.traineddata.gz", "/ocr/opencv.js", "/vendor/jszip.min.js", "/ocr/LOCAL-OCR-READY.txt"};
  std::set<std::string> keys;
  std::size_t longest = 0;
  for (const auto& e : set.list_assets()) {
    keys.insert(std::string(e.key));
    // The longest key is "/ocr/core/tesseract-core-simd-lstm.wasm.js": 10 characters of folders
    // plus 32 of file name, 42 in all.
    longest = std::max(longest, e.key.size());
  }
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(longest, 42u);

  const auto hashes = set.page_csp_hashes("/index.html");
  // Each text is 53 characters: 8 for the opening quote and "sha256-", 44 for the base64 of a
  // 32-byte digest, and 1 for the closing quote.
  ASSERT_EQ(hashes.size(), 10u);
  for (const auto& h : hashes) {
    EXPECT_EQ(h.kind, platform::CspHashKind::script);
    EXPECT_EQ(h.text.size(), 53u);
    EXPECT_TRUE(h.text.starts_with("'sha256-") && h.text.ends_with("='")) << h.text;
  }

  // The main page names both build-tagged files exactly.
  const auto index = set.find_asset("/index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("src=\"/assets/main-CW69ou6d.js\""), std::string::npos);
  EXPECT_NE(index->find("href=\"/assets/main-vEVN6ipy.css\""), std::string::npos);

  const auto marker = set.find_asset("/ocr/LOCAL-OCR-READY.txt");
  // The optional result is compared directly with the expected text, so a missing entry fails here
  // as well.
  EXPECT_EQ(marker, "VANDREL LOCAL OCR\nTesseract.js 5.0.5\nTesseract.js Core 5.0.0\n"
                    "Languages: eng + deu (best_int)\nOpenCV.js 4.10.0\nRuntime CDN dependency: NONE\n");
}

// The picture formats: PNG, 320 x 280 8-bit RGB and 60 x 57 8-bit RGBA (bytes 16..25 of the IHDR).
TEST(PageAssets, Pictures) {
  const platform::PageAssetSet set = config::page_assets();
  // Expected width, height and PNG colour type for each picture.
  static const struct {
    const char* key;
    unsigned width, height, colour_type;
  } kCases[] = {{"/vandrel-splash.png", 320, 280, 2}, {"/vandrel-icon.png", 60, 57, 6}};
  for (const auto& c : kCases) {
    const auto png = set.find_asset(c.key);
    // At least 27 bytes, so every byte from 16 to 25 read below is in range.
    ASSERT_TRUE(png && png->size() > 26) << c.key;
    // Reads four bytes as a big-endian number. Each byte is cast through unsigned char so that
    // bytes of 0x80 and above do not sign-extend into the upper bits.
    const auto u32 = [&](std::size_t at) {
      return (unsigned{static_cast<unsigned char>((*png)[at])} << 24) | (unsigned{static_cast<unsigned char>((*png)[at + 1])} << 16) |
             (unsigned{static_cast<unsigned char>((*png)[at + 2])} << 8) | unsigned{static_cast<unsigned char>((*png)[at + 3])};
    };
    EXPECT_EQ(u32(16), c.width) << c.key;
    EXPECT_EQ(u32(20), c.height) << c.key;
    // Byte 24 is the bit depth.
    EXPECT_EQ((*png)[24], 8) << c.key;
    EXPECT_EQ(static_cast<unsigned char>((*png)[25]), c.colour_type) << c.key;
  }
}

// Requests of every kind against the real table.
TEST(PageAssets, ServingTheRealTable) {
  const platform::PageAssetSet set = config::page_assets();
  const auto index = set.find_asset("/index.html");
  ASSERT_TRUE(index);
  // The cases strip a query or fragment before lookup and match keys case-sensitively, so
  // "/OCR/opencv.js" finds nothing. Unknown files, folder paths and encoded parent steps all fall
  // back to index.html as text/html.
  static const struct {
    const char* path;
    const char* key;
    const char* type;
  } kCases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/splash", "/splash.html", "text/html"},
      {"/legacy-scan-engine.js?v=1", "/legacy-scan-engine.js", "text/javascript"},
      {"/legacy-scan-engine.js#x", "/legacy-scan-engine.js", "text/javascript"},
      {"/OCR/opencv.js", "/index.html", "text/html"},
      {"/ocr/missing.js", "/index.html", "text/html"},
      {"/ocr/", "/index.html", "text/html"},
      {"/assets", "/index.html", "text/html"},
      {"/ocr/lang/deu.traineddata.gz", "/ocr/lang/deu.traineddata.gz", "application/gzip"},
      {"/vandrel-icon.png", "/vandrel-icon.png", "image/png"},
      {"/vendor/jszip.min.js", "/vendor/jszip.min.js", "text/javascript"},
      {"/ocr/LOCAL-OCR-READY.txt", "/ocr/LOCAL-OCR-READY.txt", "text/plain"},
      {"/assets/main-vEVN6ipy.css", "/assets/main-vEVN6ipy.css", "text/css"},
      {"/ocr/core/tesseract-core.wasm.js", "/ocr/core/tesseract-core.wasm.js", "text/javascript"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
  };
  for (const auto& c : kCases) {
    const platform::ServeResult result = platform::serve_asset(set, c.path, "vandrel://localhost");
    ASSERT_TRUE(result.response) << c.path;
    EXPECT_EQ(result.response->key, c.key) << c.path;
    EXPECT_EQ(result.response->content_type, c.type) << c.path;
    // A fall-back must carry exactly the bytes of index.html, not just its key.
    if (std::string(c.key) == "/index.html") {
      EXPECT_TRUE(result.response->body == *index) << c.path;
    }
  }
  const auto deu = set.find_asset("/ocr/lang/deu.traineddata.gz");
  ASSERT_TRUE(deu);
  // Size and the gzip magic bytes confirm that the large language file is served undamaged and not
  // decompressed.
  EXPECT_EQ(deu->size(), 1333102u);
  EXPECT_EQ(deu->substr(0, 2), "\x1F\x8B");
}

// Any request path at all is answered from the table: by its own entry or a fall-back, never otherwise.
TEST(PageAssets, AnyPathIsAnsweredFromTheTable) {
  const platform::PageAssetSet set = config::page_assets();
  std::set<std::string> keys;
  for (const auto& e : set.list_assets()) keys.insert(std::string(e.key));
  // Pieces mix separators, percent escapes, query and fragment marks, parts of real keys, and
  // bytes that are not valid UTF-8.
  static constexpr std::string_view kPieces[] = {"/", "\\", ".", "..", "%", "%2e", "%2F", "%5c", "%00", "%ff", "%C3%BC",
                                                 "?", "#", "ocr", "lang", "index.html", "splash", ".html", "x",
                                                 "\xC3", "\xFF", "\xE2\x82", "OCR", "opencv.js", "//", "%%", "\0"};
  // An xorshift generator with a fixed seed, so the same 3000 paths are generated on every run and
  // a failure can be repeated.
  std::uint64_t seed = 0x9E3779B97F4A7C15u;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string path;
    // Between 0 and 11 pieces, so the empty path is among the cases.
    const auto count = next() % 12;
    for (std::uint64_t k = 0; k < count; ++k) path += kPieces[next() % std::size(kPieces)];
    const platform::ServeResult result = platform::serve_asset(set, path, "vandrel://localhost");
    ASSERT_TRUE(result.response) << path;
    ASSERT_TRUE(keys.contains(result.response->key)) << path << " -> " << result.response->key;
    if (result.response->key.ends_with(".html")) {  // cheap to compare; the large entries are rare here
      ASSERT_TRUE(result.response->body == set.find_asset(result.response->key)) << path;
    }
  }
}

// The script hashes are those of exactly the .js entries' contents.
TEST(PageAssets, ScriptHashesMatchTheScripts) {
  const platform::PageAssetSet set = config::page_assets();
  std::multiset<std::string> expected;
  for (const auto& e : set.list_assets()) {
    // Only keys ending in ".js" are hashed; the table holds ten of them, matching the ten hashes
    // required for index.html.
    if (!e.key.ends_with(".js")) continue;
    const auto plain = set.find_asset(e.key);
    ASSERT_TRUE(plain) << e.key;
    // Each SHA-256 digest is base64-encoded and quoted in the same form as a CSP source
    // expression.
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(plain->data()), static_cast<gssize>(plain->size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* b64 = g_base64_encode(digest, length);
    expected.insert(std::string("'sha256-") + b64 + "'");
    g_free(b64);
  }
  std::multiset<std::string> actual;
  // The hashes for splash.html are gathered into a multiset, so every script must appear exactly
  // as many times as it does among the entries.
  for (const auto& h : set.page_csp_hashes("/splash.html")) actual.insert(std::string(h.text));
  EXPECT_EQ(actual, expected);
}

}  // namespace
