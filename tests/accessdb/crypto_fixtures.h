// EncryptionInfo structures laid out as MS-OFFCRYPTO lays them, for the tests of accessdb/crypto.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace accessdb::crypto::testing {

using ByteVec = std::vector<std::uint8_t>;

inline void put_u16(ByteVec& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(ByteVec& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_bytes(ByteVec& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void put_filler(ByteVec& b, std::size_t n, std::uint8_t seed) {
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(seed + 37 * i));
}
inline void set_u32(ByteVec& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The fields of a CryptoAPI EncryptionInfo (RC4 CryptoAPI or Standard AES) that tests vary.
struct CryptoApiInfo {
  std::uint16_t major = 4;
  std::uint16_t minor = 2;
  std::uint32_t flags = 0x04;  // fCryptoAPI
  std::uint32_t alg_id = 0x6801;  // RC4
  std::uint32_t key_size = 128;
  std::uint32_t provider_type = 0x01;  // PROV_RSA_FULL
  std::u16string csp_name = u"Microsoft Enhanced Cryptographic Provider v1.0";
  std::uint32_t salt_size = 16;
  std::uint32_t verifier_hash_size = 20;
  std::size_t encrypted_hash_bytes = 20;  // 20 for RC4, 32 for AES (padded to the block size)

  static CryptoApiInfo standard_aes() {
    CryptoApiInfo i;
    i.major = 4;
    i.minor = 2;
    i.flags = 0x24;  // fCryptoAPI | fAES
    i.alg_id = 0x660E;
    i.key_size = 128;
    i.provider_type = 0x18;  // PROV_RSA_AES
    i.csp_name = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
    i.encrypted_hash_bytes = 32;
    return i;
  }

  // Version, Flags, HeaderSize, EncryptionHeader (with its CSP name), EncryptionVerifier.
  [[nodiscard]] ByteVec bytes() const {
    ByteVec header;
    put_u32(header, flags);          // EncryptionHeader.Flags
    put_u32(header, 0);              // SizeExtra
    put_u32(header, alg_id);         // AlgID
    put_u32(header, 0x8004);         // AlgIDHash: SHA-1
    put_u32(header, key_size);       // KeySize in bits
    put_u32(header, provider_type);  // ProviderType
    put_u32(header, 0);              // Reserved1
    put_u32(header, 0);              // Reserved2
    for (const char16_t c : csp_name) put_u16(header, static_cast<std::uint16_t>(c));
    put_u16(header, 0);  // terminating NUL

    ByteVec b;
    put_u16(b, major);
    put_u16(b, minor);
    put_u32(b, flags);
    put_u32(b, static_cast<std::uint32_t>(header.size()));
    b.insert(b.end(), header.begin(), header.end());
    put_u32(b, salt_size);
    put_filler(b, 16, 0x11);  // Salt
    put_filler(b, 16, 0x22);  // EncryptedVerifier
    put_u32(b, verifier_hash_size);
    put_filler(b, encrypted_hash_bytes, 0x33);  // EncryptedVerifierHash
    return b;
  }
};

// The smallest CryptoAPI EncryptionInfo: HeaderSize 20, nothing behind the verifier hash.
inline ByteVec minimal_cryptoapi(std::uint16_t major, std::uint32_t flags, std::uint32_t alg_id,
                                 std::uint32_t key_size, std::size_t hash_bytes) {
  ByteVec b;
  put_u16(b, major);
  put_u16(b, 2);
  put_u32(b, flags);
  put_u32(b, 20);  // HeaderSize
  put_u32(b, flags);
  put_u32(b, 0);
  put_u32(b, alg_id);
  put_u32(b, 0x8004);
  put_u32(b, key_size);
  put_u32(b, 16);  // SaltSize
  put_filler(b, 32, 0x44);
  put_u32(b, static_cast<std::uint32_t>(hash_bytes));
  put_filler(b, hash_bytes, 0x55);
  return b;
}

// An Agile XML descriptor as Office writes it: declaration, root with its namespaces, an empty-element
// keyData, dataIntegrity, and a password key encryptor holding a prefixed encryptedKey.
inline std::string standard_agile_xml() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" "
         "xmlns:p=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\" "
         "xmlns:c=\"http://schemas.microsoft.com/office/2006/keyEncryptor/certificate\">"
         "<keyData saltSize=\"16\" blockSize=\"16\" keyBits=\"256\" hashSize=\"64\" cipherAlgorithm=\"AES\" "
         "cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"SHA512\" saltValue=\"Gh1TPxrRRBTGl0DqwzuYDw==\"/>"
         "<dataIntegrity encryptedHmacKey=\"kcwH9ooGMrCtAXXxbzVxQmr1KGpZOjSqGy7ggMlW/DQ="
         "\" encryptedHmacValue=\"k2xzaixWSL3wG8GMf/VWkQjcXx4IXPoqKBfyhmR6ScE=\"/>"
         "<keyEncryptors><keyEncryptor uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
         "<p:encryptedKey spinCount=\"100000\" saltSize=\"16\" blockSize=\"16\" keyBits=\"256\" hashSize=\"64\" "
         "cipherAlgorithm=\"AES\" cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"SHA512\" "
         "saltValue=\"OIvyC0Ob1kFAV7SLsEBVfQ==\" "
         "encryptedVerifierHashInput=\"JrSXOwL+2OzuyAmkYcmjrw==\" "
         "encryptedVerifierHashValue=\"vWo1Gf8jfsnvn3qQzT6k4FmaSG4YU+qmSI3Cay7W0hKuzPeYRS8JVKR+j9IlHTCa"
         "7bXIKaMcCbsqH4F3qZ6YkQ==\" "
         "encryptedKeyValue=\"8v2yWbECuCF4pslZOuhzeNHxZzC8yt5klg7ZyGVIEfU=\"/>"
         "</keyEncryptor></keyEncryptors></encryption>";
}

// The Agile EncryptionInfo: version 4.4, the Reserved field 0x40 and the descriptor.
inline ByteVec agile_info(std::string_view xml) {
  ByteVec b;
  put_u16(b, 4);
  put_u16(b, 4);
  put_u32(b, 0x40);  // Reserved
  put_bytes(b, xml);
  return b;
}

// A 4096-byte page 0 with `info` at offset 667 behind its u16 length (`length` overrides it).
inline ByteVec page_with_info(const ByteVec& info, long length = -1) {
  ByteVec page(4096, 0);
  page[20] = 2;  // version byte: Access 2007
  const auto len = static_cast<std::uint16_t>(length < 0 ? static_cast<long>(info.size()) : length);
  page[665] = static_cast<std::uint8_t>(len);
  page[666] = static_cast<std::uint8_t>(len >> 8);
  for (std::size_t i = 0; i < info.size() && 667 + i < page.size(); ++i) page[667 + i] = info[i];
  return page;
}

}  // namespace accessdb::crypto::testing
