// The JSON writer: exact output for each kind of token, and a round trip through simdjson.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/utf8.h"

namespace platform {
namespace {

// A plain reference of RFC 8259 string escaping, one byte at a time: what one ASCII byte is written as.
std::string reference_escape(unsigned char c) {
  if (c == '"') return "\\\"";
  if (c == '\\') return "\\\\";
  if (c >= 0x20) return std::string(1, static_cast<char>(c));
  static const char* const kShort[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
  if (c >= 8 && c <= 13 && kShort[c - 8] != nullptr) return kShort[c - 8];
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", c);
  return buf;
}

// The reference for texts whose bytes above 0x7F stand alone (each is then an ill-formed sequence of its
// own, written as U+FFFD).
std::string reference_string(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Every byte at or above 0x80 becomes the three bytes of U+FFFD, which matches the writer only
    // when each such byte stands alone, as between the "a" and "b" of the first test.
    out += c >= 0x80 ? std::string("\xEF\xBF\xBD") : reference_escape(c);
  }
  return out + "\"";
}

TEST(JsonWriter, StringsMatchTheReferenceForEveryByteAndRandomTexts) {
  for (int c = 0; c < 256; ++c) {
    // One test byte between two letters, so a high byte forms a one-byte ill-formed sequence and
    // the reference above holds for all 256 values.
    const std::string s = "a" + std::string(1, static_cast<char>(c)) + "b";
    EXPECT_EQ(json_string(s), reference_string(s)) << "byte " << c;
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    std::string s(rng() % 40, '\0');
    // These random texts are ASCII only, so they exercise escaping and never the replacement
    // branch.
    for (char& ch : s) ch = static_cast<char>(rng() % 128);
    EXPECT_EQ(json_string(s), reference_string(s));
  }
  // Well-formed multi-byte text is copied unchanged, which the byte-wise reference could not
  // express.
  EXPECT_EQ(json_string("Kuşlar \xF0\x9F\x90\xA6"), "\"Kuşlar \xF0\x9F\x90\xA6\"");  // UTF-8 passes as is
}

// Text with ill-formed UTF-8 anywhere: the same as escaping the lossy repair of it, and the size counted
// beforehand is the size written, also for the shapes that write the most per byte.
TEST(JsonWriter, IllFormedTextIsRepairedAsItIsEscapedAndItsSizeIsKnownBeforehand) {
  // The expected output repairs the whole text with utf8_lossy first and then escapes only the
  // ASCII bytes, copying the repaired multi-byte bytes as they are.
  const auto escaped_repair = [](std::string_view s) {
    std::string out = "\"";
    for (const char ch : utf8_lossy(s)) {
      const auto c = static_cast<unsigned char>(ch);
      out += c < 0x80 ? reference_escape(c) : std::string(1, ch);
    }
    return out + "\"";
  };
  std::mt19937 rng(5);
  // Fixed edge texts come first: empty, short and truncated sequences, and quote and backslash
  // after ill-formed bytes; 2000 random texts are appended to them.
  std::vector<std::string> texts = {"", "a", "\xC3\xA7", "\xE2\x82", "\xF0\x9F\x90", "\xED\xA0\x80", "\xC0\xAF\"\\"};
  for (int i = 0; i < 2000; ++i) {
    std::string s(rng() % 24, '\0');
    // Bytes that start, continue and break sequences, with controls, quotes and plain letters among them.
    static constexpr unsigned char kBytes[] = {0x00, 0x1F, '"', '\\', 'a', 0x7F, 0x80, 0xBF, 0xC2, 0xDF, 0xE0,
                                               0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x9F, 0xA0};
    for (char& ch : s) ch = static_cast<char>(kBytes[rng() % sizeof kBytes]);
    texts.push_back(std::move(s));
  }
  texts.push_back(std::string(1000, '\0'));     // 6 bytes written per byte
  texts.push_back(std::string(1000, '\x80'));   // 3 per byte
  texts.push_back(std::string(1000, '"'));      // 2 per byte
  for (const auto& s : texts) {
    const std::string written = json_string(s);
    EXPECT_EQ(written, escaped_repair(s));
    // json_string_size must predict exactly what json_string writes, including both quotes.
    EXPECT_EQ(json_string_size(s), written.size());
  }
  EXPECT_EQ(json_string_size(std::string(1000, '\0')), 6002u);
}

TEST(JsonWriter, TokensCommasAndNumbers) {
  struct Case {
    void (*write)(JsonWriter&);
    const char* expected;
  };
  // Each case drives a fresh writer through a function pointer, and its whole output must match
  // exactly.
  static const Case kCases[] = {
      {[](JsonWriter& w) { w.begin_object(); w.end_object(); }, "{}"},
      {[](JsonWriter& w) { w.begin_array(); w.end_array(); }, "[]"},
      {[](JsonWriter& w) {
         // The writer places commas itself: between array items and object members, never after a
         // key or directly inside an empty container.
         w.begin_object();
         w.key("a");
         w.begin_array();
         w.integer(1);
         w.begin_object();
         w.end_object();
         w.begin_array();
         w.end_array();
         w.null();
         w.end_array();
         w.key("b\"");
         w.boolean(false);
         // A key encoded ahead of time with encode_key must come out the same as key("c") would.
         w.encoded_key(JsonWriter::encode_key("c"));
         // raw text is inserted verbatim in value position, here as the value of "c".
         w.raw("[1,2]");
         w.end_object();
       },
       R"({"a":[1,{},[],null],"b\"":false,"c":[1,2]})"},
      {[](JsonWriter& w) { w.number(0.1); }, "0.1"},
      {[](JsonWriter& w) { w.number(static_cast<double>(0.1f)); }, "0.10000000149011612"},
      {[](JsonWriter& w) { w.number(3.0); }, "3"},
      {[](JsonWriter& w) { w.number(-0.0); }, "-0"},
      {[](JsonWriter& w) { w.number(1e300); }, "1e+300"},
      {[](JsonWriter& w) { w.number(5e-324); }, "5e-324"},
      {[](JsonWriter& w) { w.number(1e16); }, "1e+16"},
      {[](JsonWriter& w) { w.number(12345678901234567.0); }, "12345678901234568"},
      {[](JsonWriter& w) { w.number(-157201773620375486464.0); }, "-1.572017736203755e+20"},
      {[](JsonWriter& w) { w.number(std::nan("")); }, "null"},
      {[](JsonWriter& w) { w.number(-std::numeric_limits<double>::infinity()); }, "null"},
      {[](JsonWriter& w) { w.integer(std::numeric_limits<std::int64_t>::min()); }, "-9223372036854775808"},
      {[](JsonWriter& w) { w.unsigned_integer(std::numeric_limits<std::uint64_t>::max()); },
       "18446744073709551615"},
      {[](JsonWriter& w) {
         w.begin_array();
         w.number(std::numeric_limits<double>::infinity());
         w.string("");
         w.end_array();
       },
       R"([null,""])"},
  };
  for (const Case& c : kCases) {
    std::string out;
    JsonWriter w(out);
    c.write(w);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(JsonWriter, RoundTripThroughSimdjsonKeepsEveryValueExactly) {
  std::mt19937_64 rng(11);
  std::vector<double> doubles = {0.1, 1.0 / 3, 1e-300, 123456789.125, -2.5e17, 4.9e-324,
                                 std::numeric_limits<double>::max()};
  for (int i = 0; i < 2000; ++i) {
    // Random 64-bit patterns read as doubles reach subnormals and extreme exponents; non-finite
    // ones are skipped because they would come back as null.
    const double d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) doubles.push_back(d);
  }
  std::vector<std::string> strings;
  for (int i = 0; i < 300; ++i) {
    std::string s(rng() % 30, '\0');
    for (char& ch : s) ch = static_cast<char>(rng() % 128);
    strings.push_back(s);
  }
  strings.push_back("ş Ş \xE2\x80\xA8 \xF0\x9F\x90\xA6");

  std::string json;
  JsonWriter w(json);
  w.begin_object();
  w.key("doubles");
  w.begin_array();
  for (double d : doubles) w.number(d);
  w.end_array();
  w.key("strings");
  w.begin_array();
  for (const auto& s : strings) w.string(s);
  w.end_array();
  w.key("ints");
  w.begin_array();
  w.integer(std::numeric_limits<std::int64_t>::min());
  w.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  w.end_array();
  w.end_object();

  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  // ASSERT stops the test here, so the lookups below never run on a failed parse.
  ASSERT_EQ(parser.parse(json).get(doc), simdjson::SUCCESS);
  std::size_t i = 0;
  for (simdjson::dom::element e : doc["doubles"].get_array()) {
    double d = 0;
    ASSERT_EQ(e.get_double().get(d), simdjson::SUCCESS);
    // Comparing bit patterns demands an exact round trip and also tells -0 from +0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(d), std::bit_cast<std::uint64_t>(doubles[i])) << doubles[i];
    ++i;
  }
  // The count check catches a parse that yields fewer or more elements than were written.
  EXPECT_EQ(i, doubles.size());
  i = 0;
  for (simdjson::dom::element e : doc["strings"].get_array()) {
    EXPECT_EQ(std::string(e.get_string().value()), strings[i]);
    ++i;
  }
  EXPECT_EQ(i, strings.size());
  auto ints = doc["ints"].get_array();
  // Both integer extremes must be read back as integers, without passing through double.
  EXPECT_EQ(ints.at(0).get_int64().value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(ints.at(1).get_uint64().value(), std::numeric_limits<std::uint64_t>::max());
}

// A long text of every kind of character: ASCII, escapes, two- to four-byte characters, ill-formed bytes
// and a run of continuation bytes across the 64 KiB piece boundaries of the long-text writers.
std::string mixed_long_text() {
  const std::string kinds[] = {"ab", "\x01", "\"", "\\", "\n", "\xC5\x9F", "\xE2\x82\xAC", "\xF0\x9F\x90\xA6",
                               "\xE2\x82", "\xFF", "\xC0\xAF", std::string(9, '\x80')};
  std::string text;
  // The index steps as i * 7 + 3 in unsigned arithmetic, so it wraps instead of overflowing, and
  // pieces are appended until the text reaches 300,000 bytes.
  for (std::size_t i = 0; text.size() < 300'000; i = i * 7 + 3) text += kinds[i % std::size(kinds)];
  return text;
}

TEST(JsonWriter, ALongStringWithinItsLimitIsWrittenAsAWholeOneAndStopsPastIt) {
  const std::string text = mixed_long_text();
  const std::string whole = json_string(text);
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  // A limit one byte above the full written size is enough to write the string whole.
  ASSERT_TRUE(w.string_within(text, whole.size() + 1));
  w.end_array();
  EXPECT_EQ(out, "[" + whole + "]");

  // A limit equal to the full size already fails, so the written string must stay strictly below
  // its limit.
  for (const std::size_t limit : {whole.size(), whole.size() / 2, text.size() + 1, std::size_t{10}}) {
    SCOPED_TRACE(limit);
    std::string part = "[";
    JsonWriter pw(part);
    EXPECT_FALSE(pw.string_within(text, limit));
    // After a failure, output may run past the limit by at most one 64 KiB piece at six bytes per
    // byte, 65536 * 6 = 393216, plus 2.
    EXPECT_LE(part.size(), limit + (std::size_t{64} << 10) * 6 + 2) << "stops within a piece past the limit";
  }
}

// The same without the ill-formed kinds: well-formed text is measured byte by byte.
std::string well_formed_long_text() {
  const std::string kinds[] = {"ab", "\x01", "\"", "\\", "\n", "\xC5\x9F", "\xE2\x82\xAC", "\xF0\x9F\x90\xA6", "\x7F"};
  std::string text;
  for (std::size_t i = 0; text.size() < 300'000; i = i * 7 + 3) text += kinds[i % std::size(kinds)];
  return text;
}

TEST(JsonWriter, ACutEndsAtACharacterAndIsTheLongestThatFits) {
  for (const std::string& text : {mixed_long_text(), well_formed_long_text()}) {
    for (std::size_t room = 0; room < 200; ++room) {
      SCOPED_TRACE(room);
      // The cut reports how many text bytes fit and how many escaped bytes they take, without the
      // quotes.
      const JsonCut cut = json_string_cut(text, room);
      const std::string prefix = json_string(text.substr(0, cut.text_bytes));
      // Minus 2 removes the quotes, so json_bytes must equal the escaped size of exactly that
      // prefix.
      EXPECT_EQ(cut.json_bytes, prefix.size() - 2);
      EXPECT_LE(cut.json_bytes, room);
      const std::size_t next = utf8_step(text, cut.text_bytes).length;
      // Taking one more character, with its length from utf8_step, must overflow room; this proves
      // the cut is the longest that fits and ends on a character boundary.
      EXPECT_GT(json_string(text.substr(0, cut.text_bytes + next)).size() - 2, room) << "a longer cut fits";
    }
    for (const std::size_t room : {std::size_t{100'000}, std::size_t{200'003}}) {
      const JsonCut cut = json_string_cut(text, room);
      const std::string prefix = json_string(text.substr(0, cut.text_bytes));
      EXPECT_EQ(cut.json_bytes, prefix.size() - 2);
      EXPECT_LE(cut.json_bytes, room);
      EXPECT_GT(json_string(text.substr(0, cut.text_bytes + utf8_step(text, cut.text_bytes).length)).size() - 2, room);
    }
    // A 10 MiB room holds the whole text, so the cut takes every byte.
    const JsonCut all = json_string_cut(text, std::size_t{10} << 20);
    EXPECT_EQ(all.text_bytes, text.size());
    EXPECT_EQ(all.json_bytes, json_string(text).size() - 2);
  }
}

}  // namespace
}  // namespace platform
