// Writes the generated seed inputs of the fuzz targets: `make_seeds DIR` fills DIR/<target>/ with the
// structures the tests build (EncryptionInfo descriptors, small Access files of every layout).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/accessdb/crypto_fixtures.h"

namespace {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

void write(const fs::path& dir, const std::string& name, const ByteVec& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The encryption target reads its input from page-0 offset 665: the u16 length, then the EncryptionInfo.
ByteVec with_length(const ByteVec& info) {
  ByteVec b;
  accessdb::crypto::testing::put_u16(b, static_cast<std::uint16_t>(info.size()));
  b.insert(b.end(), info.begin(), info.end());
  return b;
}

void encryption_seeds(const fs::path& dir) {
  namespace t = accessdb::crypto::testing;
  write(dir, "none", {0, 0});
  write(dir, "rc4-cryptoapi", with_length(t::CryptoApiInfo{}.bytes()));
  write(dir, "standard-aes", with_length(t::CryptoApiInfo::standard_aes().bytes()));
  write(dir, "minimal-rc4", with_length(t::minimal_cryptoapi(4, 0x04, 0x6801, 128, 20)));
  write(dir, "minimal-aes", with_length(t::minimal_cryptoapi(3, 0x24, 0x660E, 128, 32)));
  write(dir, "agile", with_length(t::agile_info(t::standard_agile_xml())));
  write(dir, "agile-empty", with_length(t::agile_info("")));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const fs::path root = argv[1];
  encryption_seeds(root / "fuzz_encryption_info");
  return 0;
}
