/*
 * Decides whether page 0 of an Access 2007+ file declares encryption, and refuses any description
 * that is faulty or not supported. inspect reads the u16 length at offset 665, takes that many
 * bytes from 667, and dispatches on the version: 4.4 goes to the Agile XML parser, while 2.2, 3.2
 * and 4.2 go to the CryptoAPI flags and one of the two header readers. Versions 1.1, 3.3, 4.3 and
 * all others are refused with their own messages. read_encryption_info folds inspect's
 * Result<bool> into an EncryptionCheck: an error gives Error with its text, true gives Declared
 * and false gives None. Nothing is decrypted, and parsed values are dropped.
 */
#include "accessdb/crypto/encryption_info.h"

#include <cstdio>

#include "accessdb/bytes.h"
#include "accessdb/crypto/agile.h"

namespace accessdb::crypto {

namespace {

// EncryptionInfo (offsets from its start).
constexpr std::size_t kVersionMajor = 0;  // u16 vMajor
constexpr std::size_t kVersionMinor = 2;  // u16 vMinor
// Offset 4 means different things by version: Agile puts its Reserved field and XML there, while
// CryptoAPI puts its Flags there.
constexpr std::size_t kAgileBody = 4;     // Agile: Reserved u32 and the XML descriptor, to the end
constexpr std::size_t kFlags = 4;         // CryptoAPI: u32 Flags
constexpr std::size_t kHeaderSize = 8;    // CryptoAPI: u32 HeaderSize, then the EncryptionHeader

constexpr std::uint32_t kFlagCryptoApi = 0x04;  // fCryptoAPI
constexpr std::uint32_t kFlagAes = 0x20;        // fAES

// Offsets from the HeaderSize field (the bytes the header readers get).
constexpr std::size_t kHeaderStart = 4;          // EncryptionHeader
// These offsets count from the HeaderSize field, which is 4 bytes before the header. AlgID is at
// header offset 8 and KeySize at 16, so a header of 20 bytes reaches the end of KeySize.
constexpr std::size_t kAlgId = 4 + 8;            // u32 EncryptionHeader.AlgID
constexpr std::size_t kKeySize = 4 + 16;         // u32 EncryptionHeader.KeySize, in bits
constexpr std::uint32_t kMinHeaderSize = 20;     // through KeySize

// EncryptionVerifier.
constexpr std::size_t kVerifierFixed = 40;  // SaltSize, Salt, EncryptedVerifier, VerifierHashSize
constexpr std::uint32_t kSaltSize = 16;
constexpr std::size_t kRc4VerifierHash = 20;
constexpr std::size_t kAesVerifierHash = 32;

constexpr std::uint32_t kAlgAes128 = 0x660E;
constexpr std::uint32_t kAlgAes192 = 0x660F;
constexpr std::uint32_t kAlgAes256 = 0x6610;
constexpr std::uint32_t kAlgRc4 = 0x6801;

std::string hex(std::uint32_t value, int digits) {
  // "0x", up to 8 hex digits and the terminator fit in 16 bytes. `digits` is a minimum width, so
  // hex(0x6801, 4) gives "0x6801".
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, static_cast<unsigned>(value));
  return buf;
}

JetError refuse(std::string reason) { return JetError::unsupported_encryption(std::move(reason)); }

bool is_aes(std::uint32_t alg) { return alg == kAlgAes128 || alg == kAlgAes192 || alg == kAlgAes256; }

struct CryptoApiHeader {
  std::uint32_t alg_id = 0;
  std::uint32_t key_size = 0;
  std::span<const std::uint8_t> verifier;
};

// The three tests both header readers begin with.
Result<CryptoApiHeader> read_header(std::span<const std::uint8_t> b) {
  // header_size is compared with the remaining length rather than added to 4, so no sum can
  // overflow. Once it is at least 20, the reads at 12 and 20 stay inside `b`, which holds at least
  // 24 bytes. The verifier span may be empty; parse_encryption_verifier refuses that.
  if (b.size() < 4) return refuse("EncryptionHeader/Verifier truncated");
  const std::uint32_t header_size = bytes::load_u32(b.data());
  if (header_size > b.size() - kHeaderStart) return refuse("EncryptionHeader extends beyond EncryptionInfo");
  if (header_size < kMinHeaderSize) return refuse("EncryptionHeader too small");
  return CryptoApiHeader{bytes::load_u32(b.data() + kAlgId), bytes::load_u32(b.data() + kKeySize), b.subspan(kHeaderStart + header_size)};
}

Result<bool> inspect(std::span<const std::uint8_t> page0) {
  // A page too short to hold the description counts as no encryption, not as an error. It also
  // ensures the length bytes at 665 and 666 exist.
  if (page0.size() < kEncryptionInfoOffset) return false;
  const std::size_t length = bytes::load_u16(page0.data() + kEncryptionInfoLengthOffset);
  if (length == 0) return false;
  if (length > page0.size() - kEncryptionInfoOffset) return refuse("EncryptionInfo extends beyond page 0");
  // At least 4 bytes are needed so that both version fields can be read.
  if (length < 4) return refuse("EncryptionInfo too short for version header");
  const auto info = page0.subspan(kEncryptionInfoOffset, length);

  const unsigned major = bytes::load_u16(info.data() + kVersionMajor);
  const unsigned minor = bytes::load_u16(info.data() + kVersionMinor);
  if (major == 1 && minor == 1) return refuse("Office Binary Doc RC4 encryption (v1.1) is not supported");
  if (major == 4 && minor == 4) {
    // The Reserved u32 goes to the XML parser together with the descriptor.
    auto agile = parse_agile_xml(info.subspan(kAgileBody));
    if (!agile) return agile.error();
    return true;
  }
  const bool cryptoapi = minor == 2 && (major == 2 || major == 3 || major == 4);
  if (!cryptoapi) {
    if (minor == 3 && (major == 3 || major == 4)) return refuse("Extensible encryption (v3/4.3) is not supported");
    return refuse("unsupported EncryptionInfo version: vMajor=" + std::to_string(major) +
                  ", vMinor=" + std::to_string(minor));
  }

  // The 8 bytes make sure Flags can be read before it is tested.
  if (info.size() < kHeaderSize) return refuse("EncryptionInfo too short for CryptoAPI flags");
  const std::uint32_t flags = bytes::load_u32(info.data() + kFlags);
  if ((flags & kFlagCryptoApi) == 0) return refuse("CryptoAPI flag not set in EncryptionInfo flags: " + hex(flags, 8));
  const auto header = info.subspan(kHeaderSize);
  // With fAES set, the Standard AES reader requires an AES AlgID. Without it, the CryptoAPI reader
  // accepts AES or RC4.
  auto parsed = (flags & kFlagAes) != 0 ? parse_standard_aes_header(header) : parse_cryptoapi_header(header);
  if (!parsed) return parsed.error();
  return true;
}

}  // namespace

Result<Ok> parse_encryption_verifier(std::span<const std::uint8_t> bytes, std::size_t hash_size) {
  // Needs the fixed 40 bytes plus the hash: 60 for RC4, 72 for AES. Only SaltSize is then checked.
  // Bytes past that minimum are allowed.
  if (bytes.size() < kVerifierFixed + hash_size) return refuse("EncryptionVerifier truncated");
  const std::uint32_t salt_size = bytes::load_u32(bytes.data());
  if (salt_size != kSaltSize) return refuse("unexpected salt size: " + std::to_string(salt_size) + " (expected 16)");
  return Ok{};
}

Result<Ok> parse_cryptoapi_header(std::span<const std::uint8_t> bytes) {
  auto header = read_header(bytes);
  if (!header) return header.error();
  const auto [alg, key_size, verifier] = *header;
  if (is_aes(alg)) {
    // A KeySize of 0 is accepted next to the listed sizes, here and for RC4.
    if (key_size != 0 && key_size != 128 && key_size != 192 && key_size != 256) {
      return refuse("invalid AES key size: " + std::to_string(key_size));
    }
    return parse_encryption_verifier(verifier, kAesVerifierHash);
  }
  if (alg == kAlgRc4) {
    if (key_size != 0 && key_size != 40 && key_size != 128) {
      return refuse("invalid RC4 CryptoAPI key size: " + std::to_string(key_size));
    }
    return parse_encryption_verifier(verifier, kRc4VerifierHash);
  }
  return refuse("unsupported CryptoAPI algorithm ID: " + hex(alg, 4));
}

Result<Ok> parse_standard_aes_header(std::span<const std::uint8_t> bytes) {
  auto header = read_header(bytes);
  if (!header) return header.error();
  if (!is_aes(header->alg_id)) return refuse("Standard AES: unexpected algId " + hex(header->alg_id, 4));
  // KeySize is not checked here: any value counts as declared encryption.
  return parse_encryption_verifier(header->verifier, kAesVerifierHash);
}

// An inspect error becomes Error with its text. Otherwise true means Declared and false means
// None.
EncryptionCheck read_encryption_info(std::span<const std::uint8_t> page0) {
  auto declared = inspect(page0);
  if (!declared) return {EncryptionCheck::Outcome::Error, declared.error().detail()};
  return {*declared ? EncryptionCheck::Outcome::Declared : EncryptionCheck::Outcome::None, {}};
}

}  // namespace accessdb::crypto
