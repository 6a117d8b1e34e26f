// Generates the table of embedded page assets: each file compressed as one Brotli stream with a 22-bit
// window, written next to an assembler file that embeds the streams with .incbin and a C++ file that
// indexes them by key, with the SHA-256 hash sources of the scripts.
//
//   vandrel-asset-gen OUT_DIR KEY=FILE [KEY=FILE ...]
//
// Writes OUT_DIR/page_assets.S, OUT_DIR/page_assets.cpp, OUT_DIR/page_assets_manifest.tsv (key, source
// file, plain size, stored size) and OUT_DIR/streams/N.br.
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kQuality = 9;
constexpr int kWindowBits = 22;

struct Entry {
  std::string key;
  fs::path source;
  std::string plain;
  std::string stored;
  std::string hash;  // CSP hash source, for scripts
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const fs::path& path, const std::string& data) {
  // Written beside and renamed, so a stopped build never leaves half a file behind.
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

bool compress(const std::string& plain, std::string& out) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return false;
  bool ok = BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, kQuality) &&
            BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, kWindowBits) &&
            BrotliEncoderSetParameter(state, BROTLI_PARAM_SIZE_HINT,
                                      static_cast<std::uint32_t>(std::min<std::size_t>(plain.size(), 1u << 30)));
  std::size_t available_in = plain.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(plain.data());
  while (ok) {
    std::size_t available_out = 0;
    ok = BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out,
                                     nullptr, nullptr);
    if (!ok) break;
    std::size_t size = 0;
    while (BrotliEncoderHasMoreOutput(state)) {
      const std::uint8_t* chunk = BrotliEncoderTakeOutput(state, &size);
      out.append(reinterpret_cast<const char*>(chunk), size);
    }
    if (BrotliEncoderIsFinished(state)) break;
  }
  BrotliEncoderDestroyInstance(state);
  return ok;
}

std::string csp_hash(const std::string& plain) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(plain.data()), static_cast<gssize>(plain.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string text = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return text;
}

// A C++ string literal for `text`: printable ASCII as is, everything else escaped.
std::string cpp_literal(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += ch;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// A path for the assembler's .incbin, between double quotes.
std::string asm_string(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: vandrel-asset-gen OUT_DIR KEY=FILE [KEY=FILE ...]\n";
    return 2;
  }
  const fs::path out_dir = argv[1];
  std::vector<Entry> entries;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || arg[0] != '/') {
      std::cerr << "vandrel-asset-gen: not KEY=FILE with a key beginning with /: " << arg << "\n";
      return 2;
    }
    entries.push_back(Entry{arg.substr(0, eq), fs::path(arg.substr(eq + 1)), {}, {}, {}});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].key == entries[i - 1].key) {
      std::cerr << "vandrel-asset-gen: duplicate key " << entries[i].key << "\n";
      return 2;
    }
  }
  for (Entry& e : entries) {
    if (!read_file(e.source, e.plain)) {
      std::cerr << "vandrel-asset-gen: cannot read " << e.source << "\n";
      return 1;
    }
  }

  // Compress in parallel, largest first.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return entries[a].plain.size() > entries[b].plain.size(); });
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(),
                                                           static_cast<unsigned>(entries.size())));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < workers; ++t) {
    threads.emplace_back([&] {
      for (std::size_t n = next++; n < order.size(); n = next++) {
        Entry& e = entries[order[n]];
        if (!compress(e.plain, e.stored)) failed = true;
        if (e.key.ends_with(".js")) e.hash = csp_hash(e.plain);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  if (failed) {
    std::cerr << "vandrel-asset-gen: compression failed\n";
    return 1;
  }

  std::error_code ec;
  fs::create_directories(out_dir / "streams", ec);
  std::ostringstream as, cpp, manifest;
  as << "/* Generated by vandrel-asset-gen; do not edit. */\n"
     << "  .section .rodata.vandrel_page_assets,\"a\"\n";
  cpp << "// Generated by vandrel-asset-gen; do not edit.\n"
      << "#include \"config/page_assets.h\"\n\n"
      << "extern \"C\" {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const fs::path stream = fs::absolute(out_dir / "streams" / (std::to_string(i) + ".br"));
    if (!write_file(stream, e.stored)) {
      std::cerr << "vandrel-asset-gen: cannot write " << stream << "\n";
      return 1;
    }
    const std::string sym = "vandrel_page_asset_" + std::to_string(i);
    as << "  .balign 16\n  .globl " << sym << "\n  .type " << sym << ", @object\n"
       << sym << ":\n  .incbin " << asm_string(stream.string()) << "\n  .size " << sym << ", "
       << e.stored.size() << "\n";
    cpp << "extern const unsigned char " << sym << "[" << e.stored.size() << "];\n";
    manifest << e.key << '\t' << fs::absolute(e.source).string() << '\t' << e.plain.size() << '\t'
             << e.stored.size() << '\n';
  }
  as << "  .section .note.GNU-stack,\"\",@progbits\n";
  cpp << "}\n\nnamespace config {\nnamespace {\n\n"
      << "// Sorted by key.\nconstexpr platform::PageAssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    cpp << "    {" << cpp_literal(entries[i].key) << ", {vandrel_page_asset_" << i << ", "
        << entries[i].stored.size() << "}},\n";
  }
  cpp << "};\n\nconstexpr platform::CspSourceHash kScriptHashes[] = {\n";
  std::size_t scripts = 0;
  for (const Entry& e : entries) {
    if (e.hash.empty()) continue;
    cpp << "    {platform::CspHashKind::script, " << cpp_literal(e.hash) << "},\n";
    ++scripts;
  }
  if (scripts == 0) cpp << "    {platform::CspHashKind::script, \"\"},\n";
  cpp << "};\n\n}  // namespace\n\n"
      << "platform::PageAssetSet page_assets() {\n"
      << "  return platform::PageAssetSet(kEntries, std::span(kScriptHashes, " << scripts << "));\n"
      << "}\n\n}  // namespace config\n";

  if (!write_file(out_dir / "page_assets.S", as.str()) || !write_file(out_dir / "page_assets.cpp", cpp.str()) ||
      !write_file(out_dir / "page_assets_manifest.tsv", manifest.str())) {
    std::cerr << "vandrel-asset-gen: cannot write into " << out_dir << "\n";
    return 1;
  }
  return 0;
}
