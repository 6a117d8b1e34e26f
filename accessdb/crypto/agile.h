// The XML descriptor of Agile encryption (EncryptionInfo version 4.4).
//
// The reader decrypts nothing: a descriptor that parses only makes the file count as password-protected,
// and a faulty one is refused with the fault's text. The values below are converted to check them and
// then dropped by the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accessdb/crypto/xml_reader.h"
#include "accessdb/error.h"

namespace accessdb::crypto {

enum class HashAlgorithm : std::uint8_t { SHA1, SHA256, SHA384, SHA512 };

// One <keyData> element whose attributes all converted.
struct AgileKeyData {
  std::uint64_t key_bits = 0;
  std::uint64_t block_size = 0;
  HashAlgorithm hash = HashAlgorithm::SHA1;
  std::vector<std::uint8_t> salt;
};

// One password <encryptedKey> element whose attributes all converted.
struct AgileEncryptedKey {
  std::uint32_t spin_count = 0;
  std::vector<std::uint8_t> salt;
  HashAlgorithm hash = HashAlgorithm::SHA1;
  std::uint64_t key_bits = 0;
  std::uint64_t block_size = 0;
  std::vector<std::uint8_t> verifier_hash_input;
  std::vector<std::uint8_t> verifier_hash_value;
  std::vector<std::uint8_t> key_value;
};

struct AgileDescription {
  AgileKeyData key_data;            // the last <keyData> read
  AgileEncryptedKey encrypted_key;  // the last <encryptedKey> read
};

// Walks the whole descriptor (the EncryptionInfo bytes after its version, Reserved field included).
// Elements are matched by local name; every <keyData> and <encryptedKey> must convert.
[[nodiscard]] Result<AgileDescription> parse_agile_xml(std::span<const std::uint8_t> bytes);

// Reads the attributes of an <encryptedKey> start or empty-element tag, in the fixed order.
[[nodiscard]] Result<AgileEncryptedKey> parse_encrypted_key(const XmlTag& tag);

// The normalized value of the first attribute whose whole name is `attribute`. Attributes are read in
// document order up to the match; a fault in any of them is reported. `element` names the element in
// the message of an absent attribute.
[[nodiscard]] Result<std::string> xml_attr_text(const XmlTag& tag, std::string_view attribute,
                                                std::string_view element);

// An unsigned decimal: one optional '+', then digits only, at most 2^64 - 1.
[[nodiscard]] Result<std::uint64_t> xml_attr_uint(std::string_view text, std::string_view element,
                                                  std::string_view attribute);

// Strict base64 of RFC 4648: standard alphabet, canonical padding, no white space, zero spare bits.
[[nodiscard]] Result<std::vector<std::uint8_t>> xml_attr_base64(std::string_view text, std::string_view element,
                                                               std::string_view attribute);

// "SHA1", "SHA256", "SHA384" or "SHA512", exactly.
[[nodiscard]] Result<HashAlgorithm> parse_hash_algorithm(std::string_view text);

}  // namespace accessdb::crypto
