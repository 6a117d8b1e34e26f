/*
 * Checks the XML descriptor of Agile encryption. parse_agile_xml pulls events from XmlPullReader,
 * and for each start or empty-element tag whose local name is keyData or encryptedKey it converts
 * a fixed set of attributes. xml_attr_text finds one attribute's value: it walks the tag's
 * attribute text, refuses repeated names, requires strict UTF-8 and expands entity references.
 * parse_unsigned, decode_base64_strict and parse_hash_algorithm then convert that text. Every
 * fault becomes an unsupported_encryption error whose text names the element, the attribute or a
 * byte offset; the converted values are only proof that the descriptor parses.
 */
#include "accessdb/crypto/agile.h"

#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

namespace accessdb::crypto {

namespace {

constexpr std::string_view kKeyData = "keyData";
constexpr std::string_view kEncryptedKey = "encryptedKey";

// Only the four characters of XML's white-space production count: a form feed or a non-breaking
// space is part of a name or a fault.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Going through uint8_t makes bytes from 0x80 up compare as 128 to 255, where a signed char would
// give negative values.
std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

JetError attribute_fault(std::string what, std::size_t offset_in_tag) {
  return JetError::unsupported_encryption("invalid XML attribute: " + std::move(what) + " at byte " +
                                          std::to_string(offset_in_tag) + " of the tag");
}

JetError value_fault(std::string what) {
  return JetError::unsupported_encryption("invalid XML attribute value: " + std::move(what));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b = byte_at(s, i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // C0 and C1 would only start overlong two-byte forms, and F5 and up would encode past
    // U+10FFFF, so the else branch refuses them. lo and hi narrow only the second byte: E0 needs
    // A0 or more and F0 needs 90 or more, which rule out overlong forms; ED stops at 9F, which
    // keeps out the surrogates, since ED A0 80 would be U+D800; F4 stops at 8F, which caps the
    // result at U+10FFFF.
    std::size_t len = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // This is a remaining-length test made before any continuation byte is read, so a sequence cut
    // off by the end of the value is refused rather than read past.
    if (s.size() - i < len) return false;
    const std::uint8_t second = byte_at(s, i + 1);
    if (second < lo || second > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      const std::uint8_t c = byte_at(s, i + k);
      if (c < 0x80 || c > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

// Writes the shortest encoding. cp is always a checked result of char_ref_code_point, so it is
// never a surrogate or above U+10FFFF. Example: 0xE9 gives 0xC0|3 and 0x80|0x29, which is C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Returns -1 for anything that is not a digit of the base. Letters count only in base 16, in
// either case.
int digit_value(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The body of a character reference, between "&#" and ";": decimal digits, or 'x' and hex digits.
std::optional<std::uint32_t> char_ref_code_point(std::string_view body) {
  unsigned base = 10;
  // Only a lowercase 'x' marks hex. "X41" stays decimal and fails on the 'X'.
  if (!body.empty() && body.front() == 'x') {
    base = 16;
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  std::uint32_t cp = 0;
  for (const char c : body) {
    const int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    cp = cp * base + static_cast<std::uint32_t>(d);
    // After the clamp cp is at most 0x110000, so cp * 16 + 15 still fits in 32 bits however many
    // digits follow. For example, "x7FFFFFFFFF" ends as 0x110000 and is refused below.
    if (cp > 0x10FFFF) cp = 0x110000;  // saturate: any longer number is out of range as well
  }
  // Zero and the surrogate range are not characters, so they are refused along with anything past
  // U+10FFFF. An empty body, as in "&#;" or "&#x;", was already refused above.
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
  return cp;
}

// Attribute-value normalization for CDATA attributes (XML 1.0, 3.3.3), on a value known to be UTF-8.
Result<std::string> normalize_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  std::size_t i = 0;
  while (i < v.size()) {
    const char c = v[i];
    if (c == '\t' || c == '\n') {
      out += ' ';
      ++i;
    } else if (c == '\r') {
      out += ' ';
      ++i;
      if (i < v.size() && v[i] == '\n') ++i;
    } else if (c == '&') {
      // The reference runs to the first ';' after the '&'. For "a&amp;b", i is 1 and semi is 5, so
      // name is "amp" and the scan resumes at the 'b'.
      const std::size_t semi = v.find(';', i + 1);
      if (semi == std::string_view::npos) {
        return value_fault("'&' at byte " + std::to_string(i) + " of the value is not closed by ';'");
      }
      const std::string_view name = v.substr(i + 1, semi - i - 1);
      if (!name.empty() && name.front() == '#') {
        const auto cp = char_ref_code_point(name.substr(1));
        if (!cp) return value_fault("bad character reference at byte " + std::to_string(i) + " of the value");
        append_utf8(out, *cp);
      } else if (name == "lt") {
        out += '<';
      } else if (name == "gt") {
        out += '>';
      } else if (name == "amp") {
        out += '&';
      } else if (name == "apos") {
        out += '\'';
      } else if (name == "quot") {
        out += '"';
      } else {
        return value_fault("unknown entity reference at byte " + std::to_string(i) + " of the value");
      }
      i = semi + 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Accepts one optional '+' and then only digits, so leading zeros pass, while a '-', spaces or an
// empty string are refused.
Result<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max, std::string_view element,
                                     std::string_view attribute) {
  auto refuse = [&] {
    return JetError::unsupported_encryption("invalid " + std::string(element) + "." + std::string(attribute) +
                                            " value: " + std::string(text));
  };
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return refuse();
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return refuse();
    const auto d = static_cast<std::uint64_t>(c - '0');
    // value > (max - d) / 10 holds exactly when value * 10 + d would pass max, and the test itself
    // cannot overflow. With max = 2^32-1, "4294967295" passes, since 429496729 is not more than
    // 429496729. "4294967296" is refused, since 429496729 > 429496728.
    if (value > (max - d) / 10) return refuse();
    value = value * 10 + d;
  }
  return value;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Pads are counted only at the end, and at most two. Any other '=' (as in "Q===", whose third
// character is a symbol position) fails base64_value. An empty text decodes to no bytes.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pads = 0;
  if (!text.empty() && text.back() == '=') pads = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - pads;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  unsigned bits = 0;
  int last = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    last = base64_value(text[i]);
    if (last < 0) return std::nullopt;  // '=' before the end, white space, anything foreign
    // Each symbol adds 6 bits, and a byte is emitted once 8 are pending. The mask then keeps only
    // the leftover bits, so acc never grows past 14 bits. Example "QQ==": the two Q's (16) give
    // acc 1040 with 12 bits, which emits 65 ('A') and leaves 0 in 4 bits.
    acc = (acc << 6) | static_cast<std::uint32_t>(last);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Two pads follow two symbols (4 spare bits), one pad follows three (2 spare bits); they must be zero.
  if (pads == 2 && (last & 0x0F) != 0) return std::nullopt;
  if (pads == 1 && (last & 0x03) != 0) return std::nullopt;
  return out;
}

// Looks up the attribute and converts it, passing either step's error through unchanged. The two
// helpers below work the same way.
Result<std::uint64_t> uint_attr(const XmlTag& tag, std::string_view attribute, std::string_view element,
                                std::uint64_t max) {
  auto text = xml_attr_text(tag, attribute, element);
  if (!text) return text.error();
  return parse_unsigned(*text, max, element, attribute);
}

Result<std::vector<std::uint8_t>> base64_attr(const XmlTag& tag, std::string_view attribute,
                                              std::string_view element) {
  auto text = xml_attr_text(tag, attribute, element);
  if (!text) return text.error();
  return xml_attr_base64(*text, element, attribute);
}

Result<HashAlgorithm> hash_attr(const XmlTag& tag, std::string_view element) {
  auto text = xml_attr_text(tag, "hashAlgorithm", element);
  if (!text) return text.error();
  return parse_hash_algorithm(*text);
}

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The attributes are read in a fixed order, and each lookup rescans the tag from its start, so the
// first failing attribute in this order is the one reported.
Result<AgileKeyData> parse_key_data(const XmlTag& tag) {
  AgileKeyData kd;
  auto key_bits = uint_attr(tag, "keyBits", kKeyData, kU64Max);
  if (!key_bits) return key_bits.error();
  kd.key_bits = *key_bits;
  auto block_size = uint_attr(tag, "blockSize", kKeyData, kU64Max);
  if (!block_size) return block_size.error();
  kd.block_size = *block_size;
  auto hash = hash_attr(tag, kKeyData);
  if (!hash) return hash.error();
  kd.hash = *hash;
  auto salt = base64_attr(tag, "saltValue", kKeyData);
  if (!salt) return salt.error();
  kd.salt = std::move(*salt);
  return kd;
}

}  // namespace

// Splits the attribute text into name="value" pairs. A name runs to white space or '='. A value
// runs to the next quote of the same kind, so the other kind may appear inside. `where` turns an
// index into `a` into an offset in the whole tag for messages. The views in `seen` point into
// tag.attributes, so they stay valid only while `tag` lives.
Result<std::string> xml_attr_text(const XmlTag& tag, std::string_view attribute, std::string_view element) {
  const std::string_view a = tag.attributes;
  const auto where = [&](std::size_t i) { return tag.attributes_offset + i; };
  std::unordered_set<std::string_view> seen;
  std::size_t i = 0;
  for (;;) {
    while (i < a.size() && is_xml_space(a[i])) ++i;
    if (i == a.size()) break;

    const std::size_t name_start = i;
    while (i < a.size() && !is_xml_space(a[i]) && a[i] != '=') ++i;
    const std::string_view name = a.substr(name_start, i - name_start);
    if (name.empty()) return attribute_fault("attribute without a name", where(name_start));
    while (i < a.size() && is_xml_space(a[i])) ++i;
    if (i == a.size() || a[i] != '=') return attribute_fault("attribute name without '='", where(name_start));
    ++i;
    while (i < a.size() && is_xml_space(a[i])) ++i;
    if (i == a.size()) return attribute_fault("'=' without a value", where(name_start));
    const char quote = a[i];
    if (quote != '"' && quote != '\'') return attribute_fault("value not in quotes", where(i));
    const std::size_t close = a.find(quote, i + 1);
    if (close == std::string_view::npos) return attribute_fault("value without its closing quote", where(i));
    const std::string_view raw = a.substr(i + 1, close - i - 1);
    i = close + 1;

    // The repeat test comes before the name test, so a repeated name ahead of the sought attribute
    // is refused even when it is another attribute.
    if (!seen.insert(name).second) return attribute_fault("repeated attribute name", where(name_start));
    // The values of other attributes are not checked for UTF-8 or entities; only their quoting
    // must hold.
    if (name != attribute) continue;

    if (!is_utf8(raw)) return value_fault("value is not UTF-8");
    return normalize_value(raw);
  }
  return JetError::unsupported_encryption("missing " + std::string(element) + "." + std::string(attribute) +
                                          " in EncryptionInfo");
}

Result<std::uint64_t> xml_attr_uint(std::string_view text, std::string_view element, std::string_view attribute) {
  return parse_unsigned(text, kU64Max, element, attribute);
}

Result<std::vector<std::uint8_t>> xml_attr_base64(std::string_view text, std::string_view element,
                                                  std::string_view attribute) {
  auto bytes = decode_base64_strict(text);
  if (!bytes) {
    return JetError::unsupported_encryption("invalid base64 in " + std::string(element) + "." +
                                            std::string(attribute));
  }
  return std::move(*bytes);
}

// The match is exact and case-sensitive, so "sha1" or "SHA-1" is refused.
Result<HashAlgorithm> parse_hash_algorithm(std::string_view text) {
  if (text == "SHA1") return HashAlgorithm::SHA1;
  if (text == "SHA256") return HashAlgorithm::SHA256;
  if (text == "SHA384") return HashAlgorithm::SHA384;
  if (text == "SHA512") return HashAlgorithm::SHA512;
  return JetError::unsupported_encryption("unsupported hash algorithm: " + std::string(text));
}

Result<AgileEncryptedKey> parse_encrypted_key(const XmlTag& tag) {
  AgileEncryptedKey ek;
  // spinCount is limited to 2^32-1 here, so the narrowing cast below loses nothing.
  auto spin = uint_attr(tag, "spinCount", kEncryptedKey, kU32Max);
  if (!spin) return spin.error();
  ek.spin_count = static_cast<std::uint32_t>(*spin);
  auto salt = base64_attr(tag, "saltValue", kEncryptedKey);
  if (!salt) return salt.error();
  ek.salt = std::move(*salt);
  auto hash = hash_attr(tag, kEncryptedKey);
  if (!hash) return hash.error();
  ek.hash = *hash;
  auto key_bits = uint_attr(tag, "keyBits", kEncryptedKey, kU64Max);
  if (!key_bits) return key_bits.error();
  ek.key_bits = *key_bits;
  auto block_size = uint_attr(tag, "blockSize", kEncryptedKey, kU64Max);
  if (!block_size) return block_size.error();
  ek.block_size = *block_size;
  auto hash_input = base64_attr(tag, "encryptedVerifierHashInput", kEncryptedKey);
  if (!hash_input) return hash_input.error();
  ek.verifier_hash_input = std::move(*hash_input);
  auto hash_value = base64_attr(tag, "encryptedVerifierHashValue", kEncryptedKey);
  if (!hash_value) return hash_value.error();
  ek.verifier_hash_value = std::move(*hash_value);
  auto key_value = base64_attr(tag, "encryptedKeyValue", kEncryptedKey);
  if (!key_value) return key_value.error();
  ek.key_value = std::move(*key_value);
  return ek;
}

Result<AgileDescription> parse_agile_xml(std::span<const std::uint8_t> bytes) {
  // The reader gets a view of `bytes` with no copy, so `bytes` must outlive it.
  XmlPullReader reader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::optional<AgileKeyData> key_data;
  std::optional<AgileEncryptedKey> encrypted_key;
  // Read to the end even once both elements are in hand: a fault further on still refuses the file.
  for (;;) {
    auto step = reader.next();
    if (auto* error = std::get_if<XmlError>(&step)) {
      return JetError::unsupported_encryption("EncryptionInfo XML parse error: " + error->text);
    }
    const XmlEvent& event = std::get<XmlEvent>(step);
    if (event.kind == XmlEventKind::Eof) break;
    // End tags, text and other events are skipped. Only the attributes of opening and
    // empty-element tags are converted.
    if (event.kind != XmlEventKind::Start && event.kind != XmlEventKind::Empty) continue;
    const std::string_view local = xml_local_name(event.tag.name);
    // A later element of the same name replaces an earlier one, but every such element must still
    // convert, or the whole descriptor is refused.
    if (local == kKeyData) {
      auto kd = parse_key_data(event.tag);
      if (!kd) return kd.error();
      key_data = std::move(*kd);
    } else if (local == kEncryptedKey) {
      auto ek = parse_encrypted_key(event.tag);
      if (!ek) return ek.error();
      encrypted_key = std::move(*ek);
    }
  }
  // A descriptor with neither element reports the missing <keyData>, since that test comes first.
  if (!key_data) return JetError::unsupported_encryption("missing <keyData> in EncryptionInfo XML");
  if (!encrypted_key) return JetError::unsupported_encryption("missing <encryptedKey> in EncryptionInfo XML");
  return AgileDescription{std::move(*key_data), std::move(*encrypted_key)};
}

}  // namespace accessdb::crypto
