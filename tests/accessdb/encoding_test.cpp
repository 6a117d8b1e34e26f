/*
 * Checks the text decoders against raw bytes: Latin-1 to UTF-8, plain little-endian UTF-16 unit
 * reading, and the Jet4 text form, which is either plain UTF-16LE or, after a leading FF FE, a
 * compressed form that switches between one-byte and two-byte runs. Each Jet4 case is also fed to
 * a TextDecoder in three pieces cut at every pair of positions, and must give the same text or
 * fault as one call. The decoder's length limit, the Jet3 path and decode_utf16le's handling of
 * zero units are checked too.
 */
#include "accessdb/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace accessdb {
namespace {

using B = std::vector<std::uint8_t>;

TEST(DecodeLatin1, MapsEachByteToItsOwnCodePoint) {
  const struct {
    B in;
    std::string utf8;
  } cases[] = {
      {{}, ""},
      {{0x41, 0x00, 0x42}, std::string("A\0B", 3)},  // NUL kept where it stood
      {{0xE9}, "\xC3\xA9"},
      {{0x80}, "\xC2\x80"},  // control character, not the Windows-1252 euro sign
      {{0x9F}, "\xC2\x9F"},
      {{0xFF}, "\xC3\xBF"},
      {{0x55, 0x6D, 0x73, 0xE4, 0x74, 0x7A, 0x65}, "Ums\xC3\xA4tze"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_latin1(c.in), c.utf8);

  // 200 input bytes of 0xC7 must give 400 output bytes, two per input byte.
  const std::string long_text = decode_latin1(B(200, 0xC7));
  EXPECT_EQ(long_text.size(), 400u);
  // ASSERT stops at the first wrong pair, so a failure reports once rather than up to 200 times.
  for (std::size_t i = 0; i < long_text.size(); i += 2) ASSERT_EQ(long_text.substr(i, 2), "\xC3\x87");
}

// Bytes are paired low then high into units with no check of surrogates or byte-order marks, and a
// trailing odd byte is left unread.
TEST(ReadUtf16leUnits, PairsBytesLittleEndianAndJudgesNothing) {
  const struct {
    B in;
    std::vector<std::uint16_t> units;
  } cases[] = {
      {{}, {}},
      {{0x41}, {}},
      {{0x41, 0x00}, {0x0041}},
      {{0x00, 0xD8, 0x3D, 0x00}, {0xD800, 0x003D}},  // lone surrogate passes through
      {{0x41, 0x00, 0x42}, {0x0041}},                // last odd byte not read
      {{0xFF, 0xFE, 0x00, 0x00}, {0xFEFF, 0x0000}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_utf16le_units(c.in), c.units);
}

// A null utf8 in a case means decoding must fail with invalid_text. In the compressed form a 00
// byte switches modes: FF FE 41 00 57 5B 00 42 reads 41 as A, switches at 00, reads 57 5B as unit
// 0x5B57, switches back at 00, and reads 42 as B.
TEST(DecodeText, Jet4PlainAndCompressedForms) {
  const struct {
    const char* what;
    B in;
    const char* utf8;  // nullptr: invalid text encoding
  } cases[] = {
      {"empty", {}, ""},
      {"plain ASCII", {0x41, 0x00, 0x42, 0x00}, "AB"},
      {"plain CJK", {0x57, 0x5B, 0xB5, 0x6B, 0x30, 0x00}, "\xE5\xAD\x97\xE6\xAE\xB5" "0"},
      {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
      {"odd length", {0x41, 0x00, 0x42}, nullptr},
      {"lone high surrogate", {0x3D, 0xD8, 0x41, 0x00}, nullptr},
      {"high surrogate at end", {0x41, 0x00, 0x3D, 0xD8}, nullptr},
      {"lone low surrogate", {0x00, 0xDE}, nullptr},
      {"compressed one-byte run", {0xFF, 0xFE, 0x33, 0x30, 0x30, 0x35, 0x30}, "30050"},
      {"compressed marker only", {0xFF, 0xFE}, ""},
      {"compressed Latin-1 byte", {0xFF, 0xFE, 0xA3, 0x35}, "\xC2\xA3" "5"},
      {"compressed switch to two-byte and back",
       {0xFF, 0xFE, 0x41, 0x00, 0x57, 0x5B, 0x00, 0x42},
       "A\xE5\xAD\x97" "B"},
      {"compressed two-byte lone last byte dropped", {0xFF, 0xFE, 0x41, 0x00, 0x57, 0x5B, 0x42}, "A\xE5\xAD\x97"},
      {"compressed surrogate pair", {0xFF, 0xFE, 0x00, 0x3D, 0xD8, 0x01, 0xDE}, "\xF0\x9F\x98\x81"},
      {"compressed: a 00 where a pair begins switches back", {0xFF, 0xFE, 0x00, 0x57, 0x5B, 0x00, 0x41}, "\xE5\xAD\x97" "A"},
      {"compressed lone surrogate", {0xFF, 0xFE, 0x00, 0x3D, 0xD8}, nullptr},
      {"FF alone is plain UTF-16 of odd length", {0xFF}, nullptr},
      {"FE FF is not the marker", {0xFE, 0xFF}, "\xEF\xBF\xBE"},
  };
  for (const auto& c : cases) {
    const TextResult r = decode_text(c.in, /*jet3=*/false);
    if (c.utf8 == nullptr) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), JetFormatError::invalid_text()) << c.what;
    } else {
      ASSERT_TRUE(r.ok()) << c.what;
      EXPECT_EQ(r.value(), c.utf8) << c.what;
    }
    // The same bytes in pieces cut at every place (a long value's rows): the same text or fault, the
    // marker, a code unit or a surrogate pair split between pieces.
    for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
      for (std::size_t second = cut; second <= c.in.size(); ++second) {
        TextDecoder decoder(TextDecoder::Form::Jet4);
        decoder.add(std::span(c.in).first(cut));
        decoder.add(std::span(c.in).subspan(cut, second - cut));
        decoder.add(std::span(c.in).subspan(second));
        // finish() is called on an rvalue, so the decoder is consumed and not touched after this.
        const TextResult pieces = std::move(decoder).finish();
        // ASSERT here keeps value() from being read on a failed result.
        ASSERT_EQ(pieces.ok(), c.utf8 != nullptr) << c.what << " cut at " << cut << ", " << second;
        if (c.utf8 != nullptr) {
          EXPECT_EQ(pieces.value(), c.utf8) << c.what << " cut at " << cut << ", " << second;
        }
      }
    }
  }
}

// A text that passes its limit is dropped as it grows and reported long; an ill-formed one stays a fault,
// however long.
TEST(TextDecoder, LimitDropsTheTextButStillChecksIt) {
  // 100 characters A as 200 bytes of UTF-16LE.
  B ascii;
  for (int i = 0; i < 100; ++i) ascii.insert(ascii.end(), {0x41, 0x00});
  // A limit equal to the 100 characters is not passed; 99 is.
  TextDecoder exact(TextDecoder::Form::Jet4, 100);
  exact.add(ascii);
  EXPECT_FALSE(exact.over_limit());
  EXPECT_EQ(std::move(exact).finish().value(), std::string(100, 'A'));

  TextDecoder over(TextDecoder::Form::Jet4, 99);
  over.add(ascii);
  EXPECT_TRUE(over.over_limit());
  // Passing the limit is reported through over_limit(), not as a failed result.
  EXPECT_TRUE(std::move(over).finish().ok());

  B ill_formed = ascii;
  ill_formed.insert(ill_formed.end(), {0x00, 0xDE});  // a lone low surrogate at the end
  // The text is dropped once it passes 10, yet the lone surrogate at the end still makes finish()
  // fail.
  TextDecoder both(TextDecoder::Form::Jet4, 10);
  both.add(ill_formed);
  EXPECT_TRUE(both.over_limit());
  EXPECT_FALSE(std::move(both).finish().ok());
}

// With jet3 set every byte is Latin-1, so FF FE is not a marker and an odd length is not a fault.
TEST(DecodeText, Jet3IsLatin1AndNeverFails) {
  const B odd = {0xFF, 0xFE, 0x41};
  const TextResult r = decode_text(odd, /*jet3=*/true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "\xC3\xBF\xC3\xBE" "A");
}

TEST(DecodeUtf16le, KeepsZeroUnitsAndRefusesOddCounts) {
  // A 00 00 unit decodes to a NUL byte in the output rather than ending the text.
  const TextResult z = decode_utf16le(B{0x41, 0x00, 0x00, 0x00});
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(z.value(), std::string("A\0", 2));
  EXPECT_FALSE(decode_utf16le(B{0x41}).ok());
}

}  // namespace
}  // namespace accessdb
