/*
 * Tests parse_agile_xml, which looks for keyData and encryptedKey elements anywhere in the XML,
 * looks their attributes up by whole name and converts them. It also tests the converters it uses
 * and XmlPullReader on their own. Most cases are built by text substitution on the minimal kKD and
 * kEK strings with `with`. `parse` wraps each case behind a four-byte Reserved field, and
 * run_cases compares `outcome`, which is "ok" or the full error text. Reader faults give byte
 * offsets counted from the first Reserved byte, and attribute faults give offsets counted from the
 * tag's '<' or the value's first byte. The last test mutates a real descriptor pseudo-randomly and
 * requires every failure to carry one of a fixed set of detail prefixes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accessdb/crypto/agile.h"
#include "accessdb/crypto/xml_reader.h"
#include "crypto_fixtures.h"

namespace accessdb::crypto {
namespace {

using namespace std::string_literals;
using testing::ByteVec;

// Every error text starts with this prefix. The hostile-input test shows that the detail itself
// starts after it.
const std::string kP = "unsupported encryption: ";

// A keyData and a password encryptedKey with every attribute that is read, and nothing else.
const std::string kKD = R"(<keyData keyBits="256" blockSize="16" hashAlgorithm="SHA512" saltValue="QUFBQQ=="/>)";
const std::string kEK =
    R"(<encryptedKey spinCount="100000" saltValue="QUFBQQ==" hashAlgorithm="SHA512" keyBits="256" )"
    R"(blockSize="16" encryptedVerifierHashInput="QUFBQQ==" encryptedVerifierHashValue="QUFBQQ==" )"
    R"(encryptedKeyValue="QUFBQQ=="/>)";

// `text` with its one occurrence of `from` replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to) {
  // Only the first occurrence is replaced. A missing `from` fails the test and prints `from`, but
  // the text is still returned unchanged so the remaining cases run. An empty `to` deletes the
  // attribute, which is how the tests make one absent.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The descriptor as read_encryption_info hands it over: the Reserved field, then the XML.
Result<AgileDescription> parse(std::string_view xml) {
  // Reader error offsets count these four bytes, so an XML text offset n is reported as byte 4 +
  // n.
  ByteVec bytes = {0x40, 0x00, 0x00, 0x00};
  bytes.insert(bytes.end(), xml.begin(), xml.end());
  return parse_agile_xml(bytes);
}

// Collapses a result to one string so that a table row can compare success and every failure the
// same way.
std::string outcome(std::string_view xml) {
  auto r = parse(xml);
  return r ? "ok" : r.error().text();
}

struct Case {
  const char* what;
  std::string xml;
  std::string expected;  // "ok" or the whole error text
};

// SCOPED_TRACE labels each failing expectation with the case's `what`, because all cases share one
// EXPECT_EQ line.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(c.xml), c.expected);
  }
}

// The elements are found by local name at any depth. Every element of each name is read, so a
// faulty second keyData or a later certificate-style encryptedKey fails the whole parse even after
// a good one.
TEST(AgileXml, WalkFindsBothElementsAnywhereAndReadsToTheEnd) {
  const std::string kMissingKeyData = kP + "missing <keyData> in EncryptionInfo XML";
  const std::string kMissingEncryptedKey = kP + "missing <encryptedKey> in EncryptionInfo XML";
  const std::string kCertificateKey =
      R"(<c:encryptedKey X509Certificate="QUFBQQ==" certVerifier="QUFBQQ==" encryptedKeyValue="QUFBQQ=="/>)";
  // Range rules are not applied (keyBits 0, blockSize 7 and SHA1 all pass), and an element left
  // open at the end is accepted. A keyData spelled inside CDATA is not an element. Only the text
  // up to the first colon is dropped from a name, so "a:b:keyData" has the local name "b:keyData"
  // and misses. Names are case-sensitive. The "s" literals keep the embedded NUL bytes that a
  // plain literal would cut off.
  run_cases({
      {"as Office writes it", testing::standard_agile_xml(), "ok"},
      {"values the standard would not allow",
       with(with(with(kKD, R"(keyBits="256")", R"(keyBits="0")"), R"(blockSize="16")", R"(blockSize="7")"),
            R"(saltValue="QUFBQQ==")", R"(saltValue="QUFB")") +
           with(with(kEK, R"(spinCount="100000")", R"(spinCount="0")"), R"(hashAlgorithm="SHA512")",
                R"(hashAlgorithm="SHA1")"),
       "ok"},
      {"empty input", "", kMissingKeyData},
      {"neither element", "<encryption><other/></encryption>", kMissingKeyData},
      {"encryptedKey alone", kEK, kMissingKeyData},
      {"keyData alone", kKD, kMissingEncryptedKey},
      {"any prefix counts", with(kKD, "<keyData", "<x:keyData") + with(kEK, "<encryptedKey", "<p:encryptedKey"),
       "ok"},
      {"two colons: local name starts after the first", with(kKD, "<keyData", "<a:b:keyData") + kEK,
       kMissingKeyData},
      {"name in another case", with(kKD, "<keyData", "<KeyData") + kEK, kMissingKeyData},
      {"keyData with its own end tag", with(kKD, "/>", "></keyData>") + kEK, "ok"},
      {"keyData with content", with(kKD, "/>", "><x/>text</keyData>") + kEK, "ok"},
      {"root still open at the end", "<encryption>" + kKD + kEK, "ok"},
      {"second keyData faulty", kKD + with(kKD, R"(keyBits="256")", R"(keyBits="x")") + kEK,
       kP + "invalid keyData.keyBits value: x"},
      {"certificate encryptedKey after a good one", kKD + kEK + kCertificateKey,
       kP + "missing encryptedKey.spinCount in EncryptionInfo"},
      {"reserved field, NUL bytes, declaration and other markup anywhere",
       "\0\0\0"s + kKD + "<?xml version=\"1.0\"?>\r\n<!-- a -- b --><![CDATA[<keyData>]]>&amp;&#65;" +
           "<!DOCTYPE x [<!ENTITY y 'z'>]><?pi x?>" + kEK + "\0trailing"s,
       "ok"},
  });
}

// Reader faults carry a byte offset into the whole buffer, Reserved field included, rather than
// into the XML alone.
TEST(AgileXml, ReaderFaultsBecomeParseErrors) {
  const std::string kParse = kP + "EncryptionInfo XML parse error: ";
  const std::size_t base = 4 + kKD.size() + kEK.size();  // where text after both elements begins
  // Turns an offset within the trailing text into the exact " at byte N" suffix the reader writes.
  const auto at = [&](std::size_t offset) { return " at byte " + std::to_string(base + offset); };
  // In the mismatch case "<encryption>" (12 bytes) comes before kKD and kEK, so "</other>" starts
  // at base + 12. In "a & b" the '&' sits at offset 2.
  run_cases({
      {"end tag with nothing open", kKD + kEK + "</encryption>", kParse + "end tag with no open element" + at(0)},
      {"end tag that does not match", "<encryption>" + kKD + kEK + "</other>",
       kParse + "end tag does not match the open element at byte " + std::to_string(base + 12)},
      {"ampersand without semicolon in text", kKD + kEK + "a & b", kParse + "reference not closed by ';'" + at(2)},
      {"unclosed comment", kKD + kEK + "<!-- x", kParse + "unclosed comment" + at(0)},
      {"unclosed tag", kKD + kEK + "<encryption", kParse + "unclosed tag" + at(0)},
  });
}

// Attributes are read in a fixed order that does not depend on their position in the tag. For
// keyData keyBits comes before hashAlgorithm. For encryptedKey spinCount comes first, then
// saltValue, then hashAlgorithm, and encryptedKeyValue comes last. The first fault in that order
// is the one reported. The last case shows that an empty saltValue and unknown extra attributes
// are accepted.
TEST(AgileXml, FirstFaultyAttributeInReadingOrderDecides) {
  run_cases({
      {"keyBits before hashAlgorithm",
       with(with(kKD, R"(keyBits="256")", R"(keyBits="x")"), "SHA512", "sha1") + kEK,
       kP + "invalid keyData.keyBits value: x"},
      {"spinCount before an absent saltValue",
       kKD + with(with(kEK, R"(spinCount="100000")", R"(spinCount="-1")"), R"(saltValue="QUFBQQ==")", ""),
       kP + "invalid encryptedKey.spinCount value: -1"},
      {"saltValue before hashAlgorithm",
       kKD + with(with(kEK, R"(saltValue="QUFBQQ==")", R"(saltValue="Q")"), "SHA512", "sha512"),
       kP + "invalid base64 in encryptedKey.saltValue"},
      {"hashAlgorithm once spinCount and saltValue are good", kKD + with(kEK, "SHA512", "sha512"),
       kP + "unsupported hash algorithm: sha512"},
      {"encryptedKey's last attribute", kKD + with(kEK, R"(encryptedKeyValue="QUFBQQ==")", ""),
       kP + "missing encryptedKey.encryptedKeyValue in EncryptionInfo"},
      {"any order, among other attributes",
       R"(<keyData z="1" saltValue="" cipherAlgorithm="AES" hashAlgorithm="SHA1" blockSize="1" keyBits="2"/>)" +
           kEK,
       "ok"},
  });
}

// A lookup scans the attribute list from the start until it finds the name, comparing prefix and
// case exactly. List faults such as an unquoted value, a name without '=' or a repeated name are
// reported only when the scan passes over them. Example: in `<keyData foo=bar` the '<' is byte 0
// and "foo" starts at 9, so "bar" starts at byte 13. In `keyBits="256" keyBits="x"`, the blockSize
// lookup meets the second keyBits at byte 23. A repeat placed after saltValue is never reached, so
// the first keyBits value is used. When a lookup finds no match, a repeat met along the way is
// reported instead of the absence.
TEST(AgileXml, AttributeLookupByWholeNameWithListFaults) {
  // kTiny has no saltValue and no closing "/>", so the saltValue lookup scans every attribute a
  // case appends.
  const std::string kTiny = R"(<keyData keyBits="1" blockSize="1" hashAlgorithm="SHA1")";
  run_cases({
      {"prefixed attribute does not match", with(kKD, "keyBits", "p:keyBits") + kEK,
       kP + "missing keyData.keyBits in EncryptionInfo"},
      {"attribute in another case", with(kKD, "keyBits", "KeyBits") + kEK,
       kP + "missing keyData.keyBits in EncryptionInfo"},
      {"unquoted value before the one looked up", with(kKD, "<keyData ", "<keyData foo=bar ") + kEK,
       kP + "invalid XML attribute: value not in quotes at byte 13 of the tag"},
      {"unquoted value of the one looked up", with(kKD, R"(keyBits="256")", "keyBits=256") + kEK,
       kP + "invalid XML attribute: value not in quotes at byte 17 of the tag"},
      {"unquoted value nobody reaches", with(kKD, "/>", " zz=1/>") + kEK, "ok"},
      {"name without '='", with(kKD, "<keyData ", "<keyData checked ") + kEK,
       kP + "invalid XML attribute: attribute name without '=' at byte 9 of the tag"},
      {"'=' at the end of the tag", kTiny + " saltValue=/>" + kEK,
       kP + "invalid XML attribute: '=' without a value at byte 56 of the tag"},
      {"white space around '=', single quotes, no space between attributes",
       R"(<keyData keyBits = '256'blockSize="16"hashAlgorithm='SHA512'saltValue="QQ=="/>)" + kEK, "ok"},
      {"the other quote inside a value", with(kKD, "/>", R"( a='"' b="'"/>)") + kEK, "ok"},
      {"repeated name read past", with(kKD, R"(keyBits="256")", R"(keyBits="256" keyBits="x")") + kEK,
       kP + "invalid XML attribute: repeated attribute name at byte 23 of the tag"},
      {"repeated name after every looked-up attribute", with(kKD, "/>", R"( a="1" a="2"/>)") + kEK, "ok"},
      {"repeated name looked up gives its first value",
       with(kKD, "/>", R"( keyBits="x"/>)") + kEK, "ok"},
      {"repetition reported in place of an absence", kTiny + R"( a="1" a="2"/>)" + kEK,
       kP + "invalid XML attribute: repeated attribute name at byte 62 of the tag"},
  });
}

// References and entities in a value are resolved, and raw tab, LF, CR and CR LF each become one
// space. A LF written as &#10; stays a LF. Values are decoded only when looked up, so bad
// references in an unread attribute pass. Offsets here count from the value's first byte: in "2&;"
// the '&' is byte 1. Strict base64 rejects both the space and the LF left by a line-wrapped salt.
TEST(AgileXml, ValuesAreNormalizedAndReferencesChecked) {
  // `raw` is the whole attribute text that replaces keyBits="256", so cases can also drop the
  // quotes.
  const auto key_bits = [](std::string_view raw) { return with(kKD, R"(keyBits="256")", raw) + kEK; };
  // Each malformed numeric reference below yields this text with offset 0, because every one
  // starts the value. These are: zero, a surrogate, a value above the Unicode range, too many
  // digits, an upper-case X, a sign, no digits, or a hex digit in decimal form.
  const std::string kBadRef = kP + "invalid XML attribute value: bad character reference at byte 0 of the value";
  run_cases({
      {"undefined entity nobody reads", with(kKD, "/>", R"( x="&bogus; &#0; &"/>)") + kEK, "ok"},
      {"undefined entity", key_bits(R"(keyBits="&bogus;")"),
       kP + "invalid XML attribute value: unknown entity reference at byte 0 of the value"},
      {"empty entity name", key_bits(R"(keyBits="2&;")"),
       kP + "invalid XML attribute value: unknown entity reference at byte 1 of the value"},
      {"entity names are case-sensitive", key_bits(R"(keyBits="&AMP;")"),
       kP + "invalid XML attribute value: unknown entity reference at byte 0 of the value"},
      {"ampersand without semicolon", key_bits(R"(keyBits="25&amp")"),
       kP + "invalid XML attribute value: '&' at byte 2 of the value is not closed by ';'"},
      {"not UTF-8", key_bits("keyBits=\"25\xFF\""), kP + "invalid XML attribute value: value is not UTF-8"},
      {"overlong UTF-8", key_bits("keyBits=\"\xC0\xAF\""), kP + "invalid XML attribute value: value is not UTF-8"},
      {"reference to 0", key_bits(R"(keyBits="&#0;")"), kBadRef},
      {"reference to a surrogate", key_bits(R"(keyBits="&#xD800;")"), kBadRef},
      {"reference above U+10FFFF", key_bits(R"(keyBits="&#x110000;")"), kBadRef},
      {"long reference", key_bits(R"(keyBits="&#99999999999999999999;")"), kBadRef},
      {"upper-case X", key_bits(R"(keyBits="&#X41;")"), kBadRef},
      {"reference with a sign", key_bits(R"(keyBits="&#+65;")"), kBadRef},
      {"reference without digits", key_bits(R"(keyBits="&#x;")"), kBadRef},
      {"hex digit in a decimal reference", key_bits(R"(keyBits="&#6A;")"), kBadRef},
      {"references replaced before comparing", with(kKD, "SHA512", "SH&#x41;&#49;") + with(kEK, "SHA512", "SH&#65;1"),
       "ok"},
      {"entities", key_bits(R"(keyBits="&lt;&gt;&amp;&apos;&quot;")"), kP + "invalid keyData.keyBits value: <>&'\""},
      {"control character by reference", key_bits(R"(keyBits="&#1;")"), kP + "invalid keyData.keyBits value: \x01"},
      {"line break inside a number", key_bits("keyBits=\"25\n6\""), kP + "invalid keyData.keyBits value: 25 6"},
      {"CR LF becomes one space", key_bits("keyBits=\"25\r\n6\""), kP + "invalid keyData.keyBits value: 25 6"},
      {"tab and lone CR", key_bits("keyBits=\"2\t5\r6\""), kP + "invalid keyData.keyBits value: 2 5 6"},
      {"line feed by reference is kept", key_bits(R"(keyBits="25&#10;6")"),
       kP + "invalid keyData.keyBits value: 25\n6"},
      {"base64 wrapped over lines", with(kKD, R"(saltValue="QUFBQQ==")", "saltValue=\"QUFB\nQUFB\"") + kEK,
       kP + "invalid base64 in keyData.saltValue"},
      {"base64 wrapped with line-feed references",
       with(kKD, R"(saltValue="QUFBQQ==")", R"(saltValue="QUFB&#10;QUFB")") + kEK,
       kP + "invalid base64 in keyData.saltValue"},
  });
}

// A number is one optional '+' followed by decimal digits, and leading zeros are allowed. Nothing
// is trimmed. The width depends on the field: keyData keyBits accepts up to 2^64 - 1 and
// encryptedKey keyBits accepts 2^32, but spinCount stops at 2^32 - 1.
TEST(AgileXml, NumbersOfBothElements) {
  const auto kd_bits = [](std::string_view v) {
    // Wraps v in quotes in place of the keyData keyBits value, keeping every other attribute
    // valid.
    return with(kKD, R"(keyBits="256")", "keyBits=\"" + std::string(v) + "\"") + kEK;
  };
  // Makes one substitution in encryptedKey and keeps the standard keyData in front.
  const auto ek = [](std::string_view from, std::string_view to) { return kKD + with(kEK, from, to); };
  run_cases({
      {"+00256", kd_bits("+00256"), "ok"},
      {"-256", kd_bits("-256"), kP + "invalid keyData.keyBits value: -256"},
      {"0x100", kd_bits("0x100"), kP + "invalid keyData.keyBits value: 0x100"},
      {"leading space", kd_bits(" 256"), kP + "invalid keyData.keyBits value:  256"},
      {"empty", kd_bits(""), kP + "invalid keyData.keyBits value: "},
      {"'+' alone", kd_bits("+"), kP + "invalid keyData.keyBits value: +"},
      {"2^64 - 1", kd_bits("18446744073709551615"), "ok"},
      {"2^64", kd_bits("18446744073709551616"), kP + "invalid keyData.keyBits value: 18446744073709551616"},
      {"spinCount 2^32 - 1", ek(R"(spinCount="100000")", R"(spinCount="4294967295")"), "ok"},
      {"spinCount 2^32", ek(R"(spinCount="100000")", R"(spinCount="4294967296")"),
       kP + "invalid encryptedKey.spinCount value: 4294967296"},
      {"encryptedKey keyBits 2^32", ek(R"(keyBits="256")", R"(keyBits="4294967296")"), "ok"},
      {"spinCount 1e5", ek(R"(spinCount="100000")", R"(spinCount="1e5")"),
       kP + "invalid encryptedKey.spinCount value: 1e5"},
      {"encryptedKey blockSize", ek(R"(blockSize="16")", R"(blockSize="16 ")"),
       kP + "invalid encryptedKey.blockSize value: 16 "},
  });
}

// With two keyData elements the converted fields come from the second, which is the last one read.
// Its keyBits "+00128" becomes 128 and "SHA&#49;" becomes SHA1 once the reference is resolved.
TEST(AgileXml, ConvertedValuesComeFromTheLastElementOfEachName) {
  const std::string second = R"(<keyData keyBits="+00128" blockSize="8" hashAlgorithm="SHA&#49;" saltValue="QQ=="/>)";
  auto r = parse(kKD + second + with(kEK, R"(spinCount="100000")", R"(spinCount="000100000")"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->key_data.key_bits, 128u);
  EXPECT_EQ(r->key_data.block_size, 8u);
  EXPECT_EQ(r->key_data.hash, HashAlgorithm::SHA1);
  EXPECT_EQ(r->key_data.salt, (std::vector<std::uint8_t>{0x41}));
  EXPECT_EQ(r->encrypted_key.spin_count, 100000u);

  // The Office-written fixture decodes to a 16-byte salt, a 64-byte verifier hash value and a
  // 32-byte key value, all under SHA512.
  auto office = parse(testing::standard_agile_xml());
  ASSERT_TRUE(office.ok()) << office.error().text();
  EXPECT_EQ(office->key_data.salt.size(), 16u);
  EXPECT_EQ(office->encrypted_key.hash, HashAlgorithm::SHA512);
  EXPECT_EQ(office->encrypted_key.verifier_hash_value.size(), 64u);
  EXPECT_EQ(office->encrypted_key.key_value.size(), 32u);
}

// Empty text decodes to no bytes. Each accepted form has a length that is a multiple of four, with
// padding only at the end.
TEST(AgileConverters, Base64IsStrict) {
  const struct {
    std::string_view text;
    std::vector<std::uint8_t> bytes;
  } good[] = {
      {"", {}},
      {"QQ==", {0x41}},
      {"QUI=", {0x41, 0x42}},
      {"QUJD", {0x41, 0x42, 0x43}},
      {"+/8=", {0xFB, 0xFF}},
  };
  for (const auto& g : good) {
    auto r = xml_attr_base64(g.text, "keyData", "saltValue");
    ASSERT_TRUE(r.ok()) << g.text;
    EXPECT_EQ(*r, g.bytes) << g.text;
  }
  // All of these are rejected with one text: missing or extra padding, nonzero spare bits in the
  // last character ("QR==", "QUJ="), padding in the middle, any white space, the URL-safe alphabet
  // and non-ASCII bytes.
  for (const std::string_view bad : {"QQ", "QQ=", "QR==", "QUJ=" /* spare bits */, "Q===", "====", "QUJD QUJD",
                                     "QUJD\n", " QUJD", "QU=D", "QQ==QUJD", "QUJD-_8=", "QUJ\xC3\xA9"}) {
    auto r = xml_attr_base64(bad, "keyData", "saltValue");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text(), kP + "invalid base64 in keyData.saltValue") << bad;
  }
}

// The error text repeats the raw value. A full-width digit, a sign on zero and a value one past
// UINT64_MAX all fail.
TEST(AgileConverters, UnsignedDecimalAndHashNames) {
  const struct {
    std::string_view text;
    std::uint64_t value;
  } good[] = {{"0", 0}, {"+00256", 256}, {"000100000", 100000}, {"18446744073709551615", UINT64_MAX}};
  for (const auto& g : good) {
    auto r = xml_attr_uint(g.text, "keyData", "keyBits");
    ASSERT_TRUE(r.ok()) << g.text;
    EXPECT_EQ(*r, g.value);
  }
  for (const std::string_view bad :
       {"", "+", "++1", "-0", "1 ", "1e5", "0x10", "１", "18446744073709551616", "99999999999999999999999"}) {
    auto r = xml_attr_uint(bad, "keyData", "keyBits");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text(), kP + "invalid keyData.keyBits value: " + std::string(bad));
  }

  // Hash names match exactly and only for these four. Any other case, dash, surrounding space,
  // other name or empty text is reported with the raw name appended.
  EXPECT_EQ(*parse_hash_algorithm("SHA1"), HashAlgorithm::SHA1);
  EXPECT_EQ(*parse_hash_algorithm("SHA256"), HashAlgorithm::SHA256);
  EXPECT_EQ(*parse_hash_algorithm("SHA384"), HashAlgorithm::SHA384);
  EXPECT_EQ(*parse_hash_algorithm("SHA512"), HashAlgorithm::SHA512);
  for (const std::string_view bad : {"sha1", "SHA-256", " SHA1", "SHA1 ", "MD5", "SHA224", ""}) {
    auto r = parse_hash_algorithm(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text(), kP + "unsupported hash algorithm: " + std::string(bad));
  }
}

// The pull reader on its own: the events it gives and its descriptions of malformations.
TEST(XmlPullReader, EventsAndFaults) {
  using K = XmlEventKind;
  // The input opens with a UTF-8 byte order mark, which yields no event of its own. The '>' inside
  // the quoted attribute does not end the tag, and a DOCTYPE after the root's end tag is read
  // without error.
  XmlPullReader reader("\xEF\xBB\xBF<?xml version='1.0'?><a:b x='>'>t&amp;<c/><!--c--><![CDATA[d]]><?p?></a:b>"
                       "<!DOCTYPE e [<!ENTITY f 'g'>]>");
  std::vector<K> kinds;
  std::vector<std::string> names;
  for (;;) {
    auto step = reader.next();
    ASSERT_TRUE(std::holds_alternative<XmlEvent>(step)) << std::get<XmlError>(step).text;
    const auto& ev = std::get<XmlEvent>(step);
    kinds.push_back(ev.kind);
    // Start and Empty tags both carry a name, and only the Start tag carries attributes in this
    // input.
    if (ev.kind == K::Start || ev.kind == K::Empty) names.emplace_back(ev.tag.name);
    if (ev.kind == K::Start) {
      // The attribute text is handed over raw, leading space included, and split later by the
      // attribute lookup.
      EXPECT_EQ(ev.tag.attributes, " x='>'");
    }
    if (ev.kind == K::Eof) break;
  }
  // "&amp;" is a GeneralRef event of its own, separate from the Text before it.
  EXPECT_EQ(kinds, (std::vector<K>{K::Decl, K::Start, K::Text, K::GeneralRef, K::Empty, K::Comment, K::CData, K::PI,
                                   K::End, K::DocType, K::Eof}));
  EXPECT_EQ(names, (std::vector<std::string>{"a:b", "c"}));
  // Only the part up to the first colon is removed.
  EXPECT_EQ(xml_local_name("a:b:c"), "b:c");
  EXPECT_EQ(xml_local_name("c"), "c");

  // In "<a></a ></a>" the end tag with a space before '>' closes a, so the third tag, at byte 8,
  // has nothing open. "</>" is reported as having nothing open before its empty name is looked at.
  // A '<' ends a reference early, so "&a<b>;" fails at byte 0.
  const struct {
    std::string_view input;
    std::string_view error;
  } faults[] = {
      {"<a>x</b>", "end tag does not match the open element at byte 4"},
      {"x</a>", "end tag with no open element at byte 1"},
      {"<a></a ></a>", "end tag with no open element at byte 8"},
      {"<a", "unclosed tag at byte 0"},
      {"<", "unclosed tag at byte 0"},
      {"<a b='>", "unclosed tag at byte 0"},
      {"</a", "unclosed end tag at byte 0"},
      {"x&y", "reference not closed by ';' at byte 1"},
      {"&a<b>;", "reference not closed by ';' at byte 0"},
      {"<!-- x --", "unclosed comment at byte 0"},
      {"<![CDATA[x]]", "unclosed CDATA section at byte 0"},
      {"<?pi", "unclosed processing instruction at byte 0"},
      {"<!DOCTYPE a [<!ENTITY x 'y'>", "unclosed document type declaration at byte 0"},
      {"<!foo>", "unknown markup after '<!' at byte 0"},
      {"< a>", "tag without a name at byte 0"},
      {"</>", "end tag with no open element at byte 0"},
  };
  for (const auto& f : faults) {
    XmlPullReader r(f.input);
    std::string error;
    // The guard stops after 100 steps, so a reader that never reached Eof or an error would fail
    // the expectation rather than hang.
    for (int guard = 0; guard < 100 && error.empty(); ++guard) {
      auto step = r.next();
      if (auto* e = std::get_if<XmlError>(&step)) {
        error = e->text;
      } else if (std::get<XmlEvent>(step).kind == K::Eof) {
        break;
      }
    }
    EXPECT_EQ(error, f.error) << f.input;
    // After an error the reader stays at its end.
    auto after = r.next();
    ASSERT_TRUE(std::holds_alternative<XmlEvent>(after));
    EXPECT_EQ(std::get<XmlEvent>(after).kind, K::Eof);
  }
}

// Outside input: every mutation of a real descriptor ends in success or one of the fixed texts, and
// page-sized hostile shapes (deep nesting, many attributes, runs of references) end the same way.
TEST(AgileXml, HostileInputEndsInAFixedText) {
  // These are compared with detail(), which lacks the "unsupported encryption: " prefix. "missing
  // " covers every per-attribute absence.
  const std::vector<std::string> prefixes = {
      "EncryptionInfo XML parse error: ", "missing <keyData> in EncryptionInfo XML",
      "missing <encryptedKey> in EncryptionInfo XML", "missing ", "invalid XML attribute: ",
      "invalid XML attribute value: ", "invalid keyData.", "invalid encryptedKey.", "invalid base64 in ",
      "unsupported hash algorithm: "};
  const auto check = [&](std::string_view xml) {
    auto r = parse(xml);
    if (r.ok()) return;
    ASSERT_EQ(r.error().kind(), JetError::Kind::UnsupportedEncryption);
    const std::string& detail = r.error().detail();
    bool known = false;
    // rfind with position 0 only tests whether detail starts with p.
    for (const auto& p : prefixes) known = known || detail.rfind(p, 0) == 0;
    EXPECT_TRUE(known) << detail;
  };

  const std::string base = testing::standard_agile_xml();
  // Markup characters together with NUL, LF and a byte that is never valid in UTF-8.
  const char inserts[] = {'<', '>', '/', '&', ';', '"', '\'', '=', ':', ' ', '\0', '\n', '#', '!', '?', '\xFF'};
  std::uint32_t seed = 12345;
  // A linear congruential step with a fixed seed, so every run sees the same mutations. The shift
  // drops the low bits, which cycle quickly in such a generator.
  const auto rnd = [&](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int i = 0; i < 4000; ++i) {
    std::string m = base;
    const int edits = 1 + static_cast<int>(rnd(4));
    for (int e = 0; e < edits; ++e) {
      // at may equal the size, which allows an insert at the end and a resize that changes
      // nothing.
      const auto at = rnd(static_cast<std::uint32_t>(m.size()) + 1);
      switch (rnd(4)) {
        case 0: m.insert(m.begin() + at, inserts[rnd(sizeof inserts)]); break;
        // std::string::erase clamps a count that runs past the end. The guard keeps m[at] in the
        // next case inside the string.
        case 1: if (at < m.size()) m.erase(at, 1 + rnd(8)); break;
        case 2: if (at < m.size()) m[at] = inserts[rnd(sizeof inserts)]; break;
        default: m.resize(at); break;
      }
    }
    check(m);
  }

  constexpr std::size_t kPage = 3429;  // the largest EncryptionInfo that fits page 0, less the header
  std::string deep;
  while (deep.size() + 3 <= kPage) deep += "<a>";
  check(deep);
  check(deep + kKD + kEK);
  std::string many = "<keyData";
  // Adds empty attributes until fewer than 12 bytes of the page remain, so a lookup scans a very
  // long list and finds nothing it wants.
  for (int i = 0; many.size() + 12 < kPage; ++i) many += " a" + std::to_string(i) + "=\"\"";
  check(many + "/>");
  check(std::string(kPage, '&'));
  check(std::string(kPage, '<'));
  // A keyBits value made of back-to-back numeric references fills the page, so resolution runs
  // over thousands of references in one value.
  std::string refs = R"(<keyData keyBits=")";
  while (refs.size() + 8 < kPage) refs += "&#x30;";
  check(refs + "\"/>" + kEK);
  check(std::string(kPage, '\0'));
}

}  // namespace
}  // namespace accessdb::crypto
