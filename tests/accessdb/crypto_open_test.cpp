// Whole files through open_database: the encryption description decides whether a file opens and, when
// it does not, which of the two refusals the user reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "accessdb/database.h"
#include "crypto_fixtures.h"
#include "page_fixture.h"

namespace accessdb::crypto {
namespace {

using testing::ByteVec;

// A file of one header page (database key 0) and one empty page, with `info` at page-0 offset 667
// behind its length; "opens" or the text of the open's error.
std::string open_outcome(std::uint8_t version, const ByteVec& info, long length = -1) {
  ByteVec page = fixture::header_page(version);
  const auto len = static_cast<std::uint16_t>(length < 0 ? static_cast<long>(info.size()) : length);
  fixture::put_u16(page, 665, len);
  for (std::size_t i = 0; i < info.size() && 667 + i < page.size(); ++i) page[667 + i] = info[i];

  char name[] = "/tmp/vandrel-crypto-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return "mkstemp failed";
  close(fd);
  {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
    const ByteVec empty(page.size(), 0);
    out.write(reinterpret_cast<const char*>(empty.data()), static_cast<std::streamsize>(empty.size()));
  }
  auto db = open_database(name);
  std::filesystem::remove(name);
  return db ? "opens" : db.error().text();
}

TEST(EncryptedFileOpen, RefusalsByVersionAndDescription) {
  const ByteVec rc4 = testing::CryptoApiInfo{}.bytes();
  const ByteVec aes = testing::CryptoApiInfo::standard_aes().bytes();
  const ByteVec agile = testing::agile_info(testing::standard_agile_xml());
  const std::string kPassword = "this database is password-protected";
  const struct {
    const char* what;
    std::uint8_t version;
    ByteVec info;
    long length;
    std::string expected;
  } cases[] = {
      {"Jet3 ignores what stands at 665", 0, rc4, -1, "opens"},
      {"Jet4 ignores what stands at 665", 1, ByteVec(40, 0xFF), -1, "opens"},
      {"length 0, description behind it", 2, rc4, 0, "opens"},
      {"length 0, version 6", 6, ByteVec(40, 0xFF), 0, "opens"},
      {"RC4 CryptoAPI", 2, rc4, -1, kPassword},
      {"Standard AES", 3, aes, -1, kPassword},
      {"Agile", 5, agile, -1, kPassword},
      {"Agile, version byte 6", 6, agile, -1, kPassword},
      {"faulty description", 2, ByteVec{1, 0, 1, 0}, -1,
       "unsupported encryption: Office Binary Doc RC4 encryption (v1.1) is not supported"},
      {"faulty Agile descriptor", 4, testing::agile_info("<keyData"), -1,
       "unsupported encryption: EncryptionInfo XML parse error: unclosed tag at byte 4"},
      {"past the page", 2, rc4, 4096 - 667 + 1, "unsupported encryption: EncryptionInfo extends beyond page 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_outcome(c.version, c.info, c.length), c.expected);
  }
}

}  // namespace
}  // namespace accessdb::crypto
