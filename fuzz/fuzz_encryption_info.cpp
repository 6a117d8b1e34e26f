// The encryption description walk over page-0 bytes. The input is laid on a zeroed page 0 of an
// Access 2007 file from offset 665 on: its first two bytes are the EncryptionInfo length, the rest the
// EncryptionInfo itself, so every mutation lands in the bytes the walk reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "accessdb/crypto/encryption_info.h"

namespace {

constexpr std::size_t kPageSize = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using accessdb::crypto::EncryptionCheck;
  constexpr std::size_t at = accessdb::crypto::kEncryptionInfoLengthOffset;

  std::vector<std::uint8_t> page0(kPageSize, 0);
  page0[20] = 2;  // version byte: Access 2007
  const std::size_t n = size < kPageSize - at ? size : kPageSize - at;
  if (n > 0) std::memcpy(page0.data() + at, data, n);

  const EncryptionCheck check = accessdb::crypto::read_encryption_info(page0);
  switch (check.outcome) {
    case EncryptionCheck::Outcome::None:
      // Only an EncryptionInfo length of 0 lets the file open.
      if (page0[at] != 0 || page0[at + 1] != 0) std::abort();
      break;
    case EncryptionCheck::Outcome::Declared:
      break;
    case EncryptionCheck::Outcome::Error:
      // A refusal always names its fault.
      if (check.reason.empty()) std::abort();
      break;
  }
  return 0;
}
