#include "accessdb/crypto/encryption_info.h"

namespace accessdb::crypto {

namespace {
constexpr std::size_t kEncryptionInfoLengthOffset = 665;  // u16 length of the EncryptionInfo
}  // namespace

// Provisional: any declared EncryptionInfo counts as a password-protected file.
EncryptionCheck read_encryption_info(std::span<const std::uint8_t> page0) {
  if (page0.size() < kEncryptionInfoLengthOffset + 2) return {};
  const unsigned length = page0[kEncryptionInfoLengthOffset] |
                          (static_cast<unsigned>(page0[kEncryptionInfoLengthOffset + 1]) << 8);
  if (length == 0) return {};
  return {EncryptionCheck::Outcome::Declared, {}};
}

}  // namespace accessdb::crypto
