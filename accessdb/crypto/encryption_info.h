// The encryption description of Access 2007 and later files (page-0 offset 665 onwards).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace accessdb::crypto {

struct EncryptionCheck {
  enum class Outcome : std::uint8_t { None, Declared, Error };
  Outcome outcome = Outcome::None;
  std::string reason;  // Error only: the text behind "unsupported encryption: "
};

// Reads the EncryptionInfo of an unscrambled page 0 (version bytes 2 to 6 only).
[[nodiscard]] EncryptionCheck read_encryption_info(std::span<const std::uint8_t> page0);

}  // namespace accessdb::crypto
