// The encryption description of Access 2007 and later files (page-0 offset 665 onwards): the
// EncryptionInfo of MS-OFFCRYPTO behind a u16 length. The reader decrypts nothing; the description only
// decides how a file that declares encryption is refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "accessdb/error.h"

namespace accessdb::crypto {

inline constexpr std::size_t kEncryptionInfoLengthOffset = 665;  // u16 length L of the EncryptionInfo
inline constexpr std::size_t kEncryptionInfoOffset = 667;        // L bytes of EncryptionInfo

struct EncryptionCheck {
  enum class Outcome : std::uint8_t {
    None,      // no description: the file opens
    Declared,  // a well-formed RC4 CryptoAPI, Standard AES or Agile description: "password-protected"
    Error,     // a faulty or unknown description
  };
  Outcome outcome = Outcome::None;
  std::string reason;  // Error only: the text behind "unsupported encryption: "
};

// Reads the EncryptionInfo of an unscrambled page 0 (version bytes 2 to 6 only). Reads nothing else.
[[nodiscard]] EncryptionCheck read_encryption_info(std::span<const std::uint8_t> page0);

// The CryptoAPI readers take the EncryptionInfo from its offset 8 (HeaderSize) to its end.
// parse_cryptoapi_header: fCryptoAPI set, fAES clear; parse_standard_aes_header: both set.
[[nodiscard]] Result<Ok> parse_cryptoapi_header(std::span<const std::uint8_t> bytes);
[[nodiscard]] Result<Ok> parse_standard_aes_header(std::span<const std::uint8_t> bytes);

// The EncryptionVerifier up to the end of the EncryptionInfo; `hash_size` is 20 (RC4) or 32 (AES).
[[nodiscard]] Result<Ok> parse_encryption_verifier(std::span<const std::uint8_t> bytes, std::size_t hash_size);

}  // namespace accessdb::crypto
