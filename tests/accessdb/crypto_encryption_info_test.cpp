/*
 * Tests read_encryption_info, which sorts page 0 into None, Declared, or Error with a reason. It
 * also tests the header and verifier readers it calls. Pages are built with fixture helpers and
 * small edits (set, cut) at fixed offsets of the minimal CryptoAPI layout, and outcome turns each
 * result into one comparable string. The main table follows the order the checks run: length
 * against the page, version, flags, header size, algorithm and key size, then verifier. A final
 * test runs over real files only when the shared test data directory exists.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accessdb/crypto/encryption_info.h"
#include "crypto_fixtures.h"

namespace accessdb::crypto {
namespace {

using testing::ByteVec;
using testing::CryptoApiInfo;
using testing::minimal_cryptoapi;
using testing::page_with_info;
using testing::set_u32;

// "none", "declared", or the text the user reads for a faulty description.
std::string outcome(const ByteVec& page) {
  // An Error is rendered through JetError::unsupported_encryption, so its text has the same prefix
  // as kP.
  const EncryptionCheck check = read_encryption_info(page);
  switch (check.outcome) {
    case EncryptionCheck::Outcome::None:
      return "none";
    case EncryptionCheck::Outcome::Declared:
      return "declared";
    case EncryptionCheck::Outcome::Error:
      return JetError::unsupported_encryption(check.reason).text();
  }
  // Reached only if outcome holds a value outside the three enumerators.
  return "?";
}

// Offsets in the minimal CryptoAPI EncryptionInfo (HeaderSize 20).
constexpr std::size_t kFlagsAt = 4;
// Flags sit at 4, just after the two 16-bit version fields that version_only writes. HeaderSize
// follows at 8.
constexpr std::size_t kHeaderSizeAt = 8;
constexpr std::size_t kAlgIdAt = 20;
constexpr std::size_t kSaltSizeAt = 32;
constexpr std::size_t kVerifierHashSizeAt = 68;

// Describes only a version, so each version case reaches its version check with nothing after it.
ByteVec version_only(std::uint16_t major, std::uint16_t minor) {
  ByteVec b;
  testing::put_u16(b, major);
  testing::put_u16(b, minor);
  return b;
}

// Flags 0x04 alone give the CryptoAPI reading. The last argument is 20 here and 32 in aes, the
// same 12-byte gap as between the smallest accepted RC4 (92) and AES (104) descriptions.
ByteVec rc4(std::uint32_t key_size = 128, std::uint16_t major = 4) {
  return minimal_cryptoapi(major, 0x04, 0x6801, key_size, 20);
}
// Flags 0x24 add the bit that "fAES alone" sets (0x20) and select the Standard AES reading.
ByteVec aes(std::uint32_t flags, std::uint32_t alg, std::uint32_t key_size) {
  return minimal_cryptoapi(4, flags, alg, key_size, 32);
}
// Takes its vector by value and returns the edited copy, so set and cut nest over a fresh rc4() or
// aes() result.
ByteVec set(ByteVec b, std::size_t at, std::uint32_t v) {
  set_u32(b, at, v);
  return b;
}
ByteVec cut(ByteVec b, std::size_t n) {
  b.resize(n);
  return b;
}

const std::string kP = "unsupported encryption: ";

struct Case {
  const char* what;
  ByteVec page;
  std::string expected;
};

TEST(EncryptionInfo, OutcomesInTheOrderOfTheTests) {
  // Padded with 0xEE so the description ends exactly at byte 4095. The verifier is not checked for
  // trailing bytes.
  ByteVec up_to_page_end = CryptoApiInfo{}.bytes();
  up_to_page_end.resize(4096 - 667, 0xEE);  // ignored bytes after the verifier
  // 666 bytes are too few to hold the length field, so even an all-0xFF page reads as none. 667
  // bytes with byte 665 nonzero give a length the page cannot hold.
  ByteVec short_page(667, 0);
  short_page[665] = 0x01;

  // Rows must stay in check order, since each fault is built to pass every earlier check. Version
  // 4.4 goes to the Agile parser even with L = 4, where the empty XML gives "missing <keyData>".
  // HeaderSize is checked against the remaining bytes before its minimum, so 10 on a cut
  // description reports "extends beyond". AES key size is checked only on the CryptoAPI reading.
  // Algorithm IDs print with at least four hex digits (0x0001, 0x12345). The verifier hash size is
  // never checked, but the salt size must be 16.
  const Case cases[] = {
      {"no description, whatever follows", page_with_info(CryptoApiInfo{}.bytes(), 0), "none"},
      {"page shorter than the length field's end", ByteVec(666, 0xFF), "none"},
      {"length runs past a short page", short_page, kP + "EncryptionInfo extends beyond page 0"},
      {"RC4 CryptoAPI as Office writes it", page_with_info(CryptoApiInfo{}.bytes()), "declared"},
      {"Standard AES as Office writes it", page_with_info(CryptoApiInfo::standard_aes().bytes()), "declared"},
      {"ends at the last byte of the page", page_with_info(up_to_page_end), "declared"},
      {"one byte past the page", page_with_info(up_to_page_end, 4096 - 667 + 1),
       kP + "EncryptionInfo extends beyond page 0"},
      {"past the page and too short for a version", page_with_info({}, 0xFFFF),
       kP + "EncryptionInfo extends beyond page 0"},
      {"L = 1", page_with_info(rc4(), 1), kP + "EncryptionInfo too short for version header"},
      {"L = 3", page_with_info(rc4(), 3), kP + "EncryptionInfo too short for version header"},
      {"version 1.1", page_with_info(version_only(1, 1)),
       kP + "Office Binary Doc RC4 encryption (v1.1) is not supported"},
      {"version 4.4 with L = 4", page_with_info(version_only(4, 4)),
       kP + "missing <keyData> in EncryptionInfo XML"},
      {"Agile as Office writes it", page_with_info(testing::agile_info(testing::standard_agile_xml())), "declared"},
      {"Agile fault passed on",
       page_with_info(testing::agile_info(
           R"(<keyData keyBits="256" blockSize="16" hashAlgorithm="SHA512" saltValue="QQ=="/>)")),
       kP + "missing <encryptedKey> in EncryptionInfo XML"},
      {"version 2.2 is CryptoAPI", page_with_info(rc4(128, 2)), "declared"},
      {"version 3.2 is CryptoAPI", page_with_info(rc4(128, 3)), "declared"},
      {"version 3.3", page_with_info(version_only(3, 3)), kP + "Extensible encryption (v3/4.3) is not supported"},
      {"version 4.3", page_with_info(version_only(4, 3)), kP + "Extensible encryption (v3/4.3) is not supported"},
      {"version 2.3", page_with_info(version_only(2, 3)),
       kP + "unsupported EncryptionInfo version: vMajor=2, vMinor=3"},
      {"version 5.2", page_with_info(rc4(128, 5)), kP + "unsupported EncryptionInfo version: vMajor=5, vMinor=2"},
      {"version 1.2", page_with_info(version_only(1, 2)),
       kP + "unsupported EncryptionInfo version: vMajor=1, vMinor=2"},
      {"version 65535.0", page_with_info(version_only(65535, 0)),
       kP + "unsupported EncryptionInfo version: vMajor=65535, vMinor=0"},
      {"version 4.2 with L = 4", page_with_info(rc4(), 4), kP + "EncryptionInfo too short for CryptoAPI flags"},
      {"version 4.2 with L = 7", page_with_info(rc4(), 7), kP + "EncryptionInfo too short for CryptoAPI flags"},
      {"fAES alone", page_with_info(set(rc4(), kFlagsAt, 0x20)),
       kP + "CryptoAPI flag not set in EncryptionInfo flags: 0x00000020"},
      {"every flag but fCryptoAPI", page_with_info(set(rc4(), kFlagsAt, 0xFFFFFFFB)),
       kP + "CryptoAPI flag not set in EncryptionInfo flags: 0xfffffffb"},
      {"L = 8", page_with_info(rc4(), 8), kP + "EncryptionHeader/Verifier truncated"},
      {"L = 11", page_with_info(rc4(), 11), kP + "EncryptionHeader/Verifier truncated"},
      {"HeaderSize past the end and below 20", page_with_info(set(cut(rc4(), 20), kHeaderSizeAt, 10)),
       kP + "EncryptionHeader extends beyond EncryptionInfo"},
      {"HeaderSize near the u32 maximum", page_with_info(set(rc4(), kHeaderSizeAt, 0xFFFFFFFF)),
       kP + "EncryptionHeader extends beyond EncryptionInfo"},
      {"HeaderSize 19", page_with_info(set(rc4(), kHeaderSizeAt, 19)), kP + "EncryptionHeader too small"},
      {"RC4 key size 0", page_with_info(rc4(0)), "declared"},
      {"RC4 key size 40", page_with_info(rc4(40)), "declared"},
      {"RC4 key size 56", page_with_info(rc4(56)), kP + "invalid RC4 CryptoAPI key size: 56"},
      {"RC4 key size 256", page_with_info(rc4(256)), kP + "invalid RC4 CryptoAPI key size: 256"},
      {"AES on the CryptoAPI reading, 256 bits", page_with_info(aes(0x04, 0x660E, 256)), "declared"},
      {"AES-256 id with 128 bits", page_with_info(aes(0x04, 0x6610, 128)), "declared"},
      {"AES on the CryptoAPI reading, 100 bits", page_with_info(aes(0x04, 0x660E, 100)),
       kP + "invalid AES key size: 100"},
      {"AES on the Standard AES reading, 100 bits", page_with_info(aes(0x24, 0x660E, 100)), "declared"},
      {"unknown algorithm below 0x1000", page_with_info(set(rc4(), kAlgIdAt, 0x1)),
       kP + "unsupported CryptoAPI algorithm ID: 0x0001"},
      {"unknown algorithm above 0xFFFF", page_with_info(set(rc4(), kAlgIdAt, 0x12345)),
       kP + "unsupported CryptoAPI algorithm ID: 0x12345"},
      {"Standard AES with the RC4 id", page_with_info(aes(0x24, 0x6801, 128)),
       kP + "Standard AES: unexpected algId 0x6801"},
      {"Standard AES with a small id", page_with_info(aes(0x24, 0xAB, 128)),
       kP + "Standard AES: unexpected algId 0x00ab"},
      {"smallest RC4 description (92 bytes)", page_with_info(cut(rc4(), 92)), "declared"},
      {"RC4 verifier one byte short, salt size wrong too", page_with_info(cut(set(rc4(), kSaltSizeAt, 20), 91)),
       kP + "EncryptionVerifier truncated"},
      {"smallest AES description (104 bytes)", page_with_info(cut(aes(0x24, 0x660F, 192), 104)), "declared"},
      {"AES verifier one byte short", page_with_info(cut(aes(0x24, 0x660F, 192), 103)),
       kP + "EncryptionVerifier truncated"},
      {"AES id with an RC4-sized verifier", page_with_info(cut(aes(0x04, 0x660E, 0), 92)),
       kP + "EncryptionVerifier truncated"},
      {"salt size 20", page_with_info(set(rc4(), kSaltSizeAt, 20)), kP + "unexpected salt size: 20 (expected 16)"},
      {"any verifier hash size", page_with_info(set(rc4(), kVerifierHashSizeAt, 999)), "declared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(c.page), c.expected);
  }
}

// The header readers on their own, with bytes from the EncryptionInfo's HeaderSize field on.
TEST(EncryptionInfo, HeaderReadersTakeTheBytesAfterTheFlags) {
  const ByteVec office_rc4 = CryptoApiInfo{}.bytes();
  // The span starts at HeaderSize (offset 8) and so skips the version and flags.
  const std::span<const std::uint8_t> rc4_header(office_rc4.data() + 8, office_rc4.size() - 8);
  EXPECT_TRUE(parse_cryptoapi_header(rc4_header).ok());
  auto as_aes = parse_standard_aes_header(rc4_header);
  ASSERT_FALSE(as_aes.ok());
  EXPECT_EQ(as_aes.error().text(), kP + "Standard AES: unexpected algId 0x6801");

  const ByteVec office_aes = CryptoApiInfo::standard_aes().bytes();
  const std::span<const std::uint8_t> aes_header(office_aes.data() + 8, office_aes.size() - 8);
  EXPECT_TRUE(parse_standard_aes_header(aes_header).ok());
  // The CryptoAPI reader accepts the AES header as well. Only the Standard AES reader rejects the
  // other algorithm ID.
  EXPECT_TRUE(parse_cryptoapi_header(aes_header).ok());

  EXPECT_EQ(parse_cryptoapi_header({}).error().text(), kP + "EncryptionHeader/Verifier truncated");
  // 39 + 20 bytes are too few for a verifier with a 20-byte hash.
  const ByteVec verifier(39 + 20, 0);
  EXPECT_EQ(parse_encryption_verifier(verifier, 20).error().text(), kP + "EncryptionVerifier truncated");
}

// Every real Access 2007+ file in the shared test data declares no encryption.
TEST(EncryptionInfo, RealFilesDeclareNone) {
  // VANDREL_TESTDATA must come from the build; the test skips instead of failing when the
  // directory is absent.
  const std::filesystem::path dir = std::filesystem::path(VANDREL_TESTDATA) / "access" / "files";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no shared test data";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    ByteVec page(4096);
    in.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
    // Files shorter than one page, or whose byte 20 lies outside 2 to 6, are skipped without
    // counting.
    if (in.gcount() != 4096 || page[20] < 2 || page[20] > 6) continue;
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(outcome(page), "none");
    ++checked;
  }
  // Requires at least one file to have been checked, so a directory where every file was skipped
  // still fails.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace accessdb::crypto
