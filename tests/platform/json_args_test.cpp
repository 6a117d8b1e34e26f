// Reading call arguments window by window: the same verdicts as a parse of the whole text, whatever the
// window size, and the decoders' exact reasons.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/json_args.h"
#include "platform/json_scan.h"

namespace platform {
namespace {

constexpr std::size_t kWindows[] = {1, 2, 3, 5, 8, 64, kDefaultJsonWindow};

bool whole_text_is_valid(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::dom::element e;
  return parser.parse(simdjson::padded_string(text)).get(e) == simdjson::SUCCESS;
}

// Texts whose windows can be cut at awkward places: commas and brackets inside strings, escaped quotes,
// nesting, trailing and doubled commas, mismatched brackets, bad tokens.
const char* const kTexts[] = {
    "[]", "{}", "[1]", "[1,2,3,4,5,6,7,8,9,10]", "[ 1 , 2 ,\n3\t]", R"(["a,b","c]d","e\"]f",{"g":[1,{}]}])",
    R"({"a":1,"b":[1,2,{"c":"x,y}"}],"d":null,"e":true,"f":-1.5e3})", R"([[[[]]],[[],[]],{"a":{"b":{}}}])",
    R"(["\\",",","\\\""])", R"(["\u00e7\ud83d\udc26"])", "[1,2,]", "[,1]", "[1,,2]", "[1 2]", "[1,2}", "{\"a\":1]",
    "[1,[2,3}]", "{\"a\" 1}", "{\"a\":}", "{1:2}", "{\"a\":1,}", "[01]", "[1.]", "[-]", "[tru]", "[nul]",
    "[\"abc]", "[\"\\x\"]", "[\"\x01\"]", "[1,2", "[[1,2]", "[\"\\ud800\"]", "[1e999]", "[\"\xC3\x28\"]",
    "[true,false,null,\"\"]", "[  ]", "[[],[ ],[1 ]]",
    // A blank run between two commas as long as the window (found by fuzzing: it was read as nothing).
    "[1, ,2]", "[0,1,2,\r\r\r\r\r\r\r,21,2,255]", "{\"a\":1,  ,\"b\":2}",
};

TEST(JsonArgs, WindowedValidationAgreesWithAWholeParse) {
  for (const char* text : kTexts) {
    const bool expected = whole_text_is_valid(text);
    for (const std::size_t w : kWindows) {
      EXPECT_EQ(validate_json(text, w).ok(), expected) << text << " window " << w;
    }
  }
}

TEST(JsonArgs, ParseSplitsMembersChecksOthersAndKeepsTheLastOfAName) {
  const std::string_view lazy[] = {"bytes", "table"};
  for (const std::size_t w : kWindows) {
    auto args = JsonArgs::parse(R"( {"table":"old", "x":{"y":[1,"]"]}, "b\u0079tes" : [1,2], "table":"new"} )",
                                lazy, w);
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(args.value().find("table"), R"("new")");
    EXPECT_EQ(args.value().find("bytes"), "[1,2]");
    EXPECT_EQ(args.value().find("x"), R"({"y":[1,"]"]})");
    EXPECT_FALSE(args.value().find("Table"));
  }
  // Blank text is an empty object.
  auto empty = JsonArgs::parse(" \n");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty.value().find("bytes"));

  // Lazy values are left to their decoder; an earlier member of the same name and all others are checked.
  EXPECT_TRUE(JsonArgs::parse(R"({"bytes":[1,,2]})", lazy));
  EXPECT_FALSE(JsonArgs::parse(R"({"bytes":[1,,2],"bytes":[]})", lazy));
  EXPECT_FALSE(JsonArgs::parse(R"({"other":[1,,2]})", lazy));

  struct Bad {
    const char* text;
    const char* reason;
  };
  static const Bad kBad[] = {
      {"[1]", "the arguments are not a JSON object"},
      {"null", "the arguments are not a JSON object"},
      {"{", "unexpected end of JSON text"},
      {"{\"a\":1", "unexpected end of JSON text"},
      {"{\"a\" 1}", "expected `:` after a member name"},
      {"{a:1}", "expected a member name"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` after a member"},
      {"{\"a\":1,}", "expected a member name"},
      {"{\"a\":1} x", "trailing characters after the JSON value"},
      {"{\"a\":[1,2}", "mismatched closing bracket"},
      {"{\"a\":\"abc}", "unexpected end of JSON text"},
  };
  for (const Bad& b : kBad) {
    auto args = JsonArgs::parse(b.text);
    ASSERT_FALSE(args) << b.text;
    EXPECT_EQ(args.error(), b.reason) << b.text;
  }
  // Bad tokens inside a value get simdjson's own reason.
  auto bad_token = JsonArgs::parse(R"({"a":[tru]})");
  ASSERT_FALSE(bad_token);
  EXPECT_FALSE(bad_token.error().empty());
}

TEST(JsonArgs, ByteArraysDecodeOrGiveTheDecoderReason) {
  struct Case {
    const char* raw;
    std::vector<std::uint8_t> bytes;
    const char* reason;  // null when the decode succeeds
  };
  static const Case kCases[] = {
      {"[]", {}, nullptr},
      {" [0, 255 ,7] ", {0, 255, 7}, nullptr},
      {"[256]", {}, "invalid value: integer `256`, expected u8"},
      {"[1,-1]", {}, "invalid value: integer `-1`, expected u8"},
      {"[18446744073709551615]", {}, "invalid value: integer `18446744073709551615`, expected u8"},
      {"[1.5]", {}, "invalid type: floating point `1.5`, expected u8"},
      {"[1e2]", {}, "invalid type: floating point `100.0`, expected u8"},
      {"[\"a\\\"\"]", {}, "invalid type: string \"a\\\"\", expected u8"},
      {"[true]", {}, "invalid type: boolean `true`, expected u8"},
      {"[null]", {}, "invalid type: null, expected u8"},
      {"[[1]]", {}, "invalid type: sequence, expected u8"},
      {"[{}]", {}, "invalid type: map, expected u8"},
      {"\"abc\"", {}, "invalid type: string \"abc\", expected a sequence"},
      {"12", {}, "invalid type: integer `12`, expected a sequence"},
      {"null", {}, "invalid type: null, expected a sequence"},
      {"{\"a\":1}", {}, "invalid type: map, expected a sequence"},
      {"false", {}, "invalid type: boolean `false`, expected a sequence"},
      {"[1,2,]", {}, nullptr},  // not JSON: some parser reason
      {"[1,2] 3", {}, "trailing characters after the JSON value"},
  };
  for (const Case& c : kCases) {
    for (const std::size_t w : kWindows) {
      auto r = decode_u8_array(c.raw, w);
      if (c.reason == nullptr && whole_text_is_valid(c.raw)) {
        ASSERT_TRUE(r) << c.raw << ": " << r.error();
        EXPECT_EQ(r.value(), c.bytes) << c.raw;
      } else if (c.reason == nullptr) {
        EXPECT_FALSE(r) << c.raw << " window " << w;
      } else {
        ASSERT_FALSE(r) << c.raw;
        EXPECT_EQ(r.error(), c.reason) << c.raw << " window " << w;
      }
    }
  }
}

TEST(JsonArgs, LargeArrayDecodesExactlyAcrossManyWindows) {
  std::mt19937 rng(3);
  std::vector<std::uint8_t> bytes(300'000);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += (i % 7 == 0) ? " , " : ",";
    text += std::to_string(bytes[i]);
  }
  text += "]";
  for (const std::size_t w : {std::size_t{1000}, std::size_t{4096}, kDefaultJsonWindow}) {
    auto r = decode_u8_array(text, w);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value(), bytes);
  }
  // One bad element far in: its own reason, whatever window holds it.
  text.replace(text.size() - 4, 3, "999");
  auto bad = decode_u8_array(text, 1000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid value: integer `999`, expected u8");
}

// The single pass over the plain form and the windowed decoder must give the same outcome (bytes, or the
// same reason) for every text; the single pass takes only the plain form and leaves the rest alone.
void expect_same_outcome(std::string_view raw, std::size_t window) {
  const auto both = decode_u8_array(raw, window);
  const auto general = detail::decode_u8_array_general(raw, window);
  ASSERT_EQ(both.ok(), general.ok()) << raw << " window " << window;
  if (both) {
    EXPECT_EQ(both.value(), general.value()) << raw;
  } else {
    EXPECT_EQ(both.error(), general.error()) << raw;
  }
  if (const auto plain = detail::decode_u8_array_plain(raw)) {
    ASSERT_TRUE(general) << raw << " taken by the single pass, refused by the decoder: " << general.error();
    EXPECT_EQ(*plain, general.value()) << raw;
  }
}

TEST(JsonArgs, PlainByteArraysTakeTheSinglePassAndAgreeWithTheWindowedDecoder) {
  struct Case {
    const char* raw;
    bool plain;  // taken by the single pass
  };
  static const Case kCases[] = {
      {"[]", true}, {" [ ] ", true}, {"[0]", true}, {"[255]", true}, {"[0,9,10,99,100,199,200,249,250,255]", true},
      {" \t\n\r[ 1 ,\n2\t,3\r] \n", true}, {"[1 ,2]", true}, {"[1, 2]", true}, {"[ 7 ]", true},
      // Anything else goes to the windowed decoder, which accepts it or gives its reason.
      {"[256]", false}, {"[300]", false}, {"[999]", false}, {"[1000]", false}, {"[2550]", false},
      {"[00]", false}, {"[01]", false}, {"[007]", false}, {"[0255]", false},
      {"[-1]", false}, {"[-0]", false}, {"[+1]", false},
      {"[1.0]", false}, {"[1.]", false}, {"[.5]", false}, {"[1e2]", false}, {"[1E0]", false}, {"[0e0]", false},
      {"[255.0]", false}, {"[1,2.5]", false},
      {"[\"1\"]", false}, {"[1,\"a\"]", false}, {"[true]", false}, {"[null]", false},
      {"[[1]]", false}, {"[1,[2]]", false}, {"[{}]", false}, {"{\"a\":1}", false}, {"12", false}, {"\"abc\"", false},
      {"[1,,2]", false}, {"[1, ,2]", false}, {"[,1]", false}, {"[1,]", false}, {"[1, ]", false}, {"[ ,]", false},
      {"[1 2]", false}, {"[12 3]", false},
      {"", false}, {"   ", false}, {"[", false}, {"[1", false}, {"[1,", false}, {"[1 ", false}, {"[25", false},
      {"[1,2}", false}, {"[1,2] 3", false}, {"[1,2]]", false}, {"[1,2],", false}, {"[1]x", false},
      {"[1\x0b]", false}, {"[\xC2\xA0" "1]", false}, {"[1/2]", false}, {"[0x1]", false}, {"[1a]", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(detail::decode_u8_array_plain(c.raw).has_value(), c.plain) << c.raw;
    for (const std::size_t w : kWindows) expect_same_outcome(c.raw, w);
  }
}

TEST(JsonArgs, MutatedPlainByteArraysAgreeWithTheWindowedDecoder) {
  std::mt19937 rng(11);
  const char alphabet[] = "0123456789 ,[]-+.eE\"\t\n\r{}:x";
  const char* const kSeparators[] = {",", ",", ",", ", ", " ,", "\n,\t"};
  for (int i = 0; i < 20000; ++i) {
    std::string text = rng() % 4 == 0 ? " [" : "[";
    const std::size_t n = rng() % 12;
    for (std::size_t k = 0; k < n; ++k) {
      if (k) text += kSeparators[rng() % std::size(kSeparators)];
      text += std::to_string(rng() % 256);
    }
    text += rng() % 4 == 0 ? "] " : "]";
    const int mutations = static_cast<int>(rng() % 3);
    for (int m = 0; m < mutations && !text.empty(); ++m) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        case 1: text.erase(at, 1); break;
        case 2: text[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        default: text.resize(at); break;
      }
    }
    expect_same_outcome(text, kWindows[rng() % std::size(kWindows)]);
  }
}

// Runs `check` with the vector code on (where the machine has it) and off, and puts the setting back.
template <class Check>
void with_and_without_vector_code(Check&& check) {
  const bool before = json_scan::vector_enabled();
  for (const bool on : {true, false}) {
    json_scan::set_vector_enabled(on);
    check();
  }
  json_scan::set_vector_enabled(before);
}

// Long arrays go through the vector code 32 bytes at a time: every kind of fault at every place in a
// block (and across block edges) must give the outcome of the windowed decoder, and the single pass must
// take exactly the texts it takes without the vector code.
TEST(JsonArgs, LongByteArraysAgreeWithTheWindowedDecoderWithAndWithoutVectorCode) {
  std::string base = "[";
  for (int i = 0; i < 40; ++i) {
    if (i) base += ',';
    base += std::to_string(i * 37 % 256);  // one, two and three digits, and 0
  }
  base += "]";
  const char* const kEdits[] = {"0", "5", "9", ",", " ", "\n", "]", "[", "-", ".", "e", "\"", "00", "1234", "256", "999", ""};
  std::vector<std::string> texts = {base};
  for (std::size_t at = 1; at + 1 < base.size(); ++at) {
    for (const char* edit : kEdits) {
      texts.push_back(std::string(base).replace(at, 1, edit));  // in place of one byte
      texts.push_back(std::string(base).insert(at, edit));
    }
  }
  std::mt19937 rng(17);
  for (int i = 0; i < 3000; ++i) {
    std::string text = "[";
    const std::size_t n = 20 + rng() % 200;
    for (std::size_t k = 0; k < n; ++k) {
      if (k) text += rng() % 50 == 0 ? ", " : ",";
      const unsigned kind = rng() % 4;
      text += std::to_string(kind == 0 ? rng() % 10 : kind == 1 ? rng() % 100 : rng() % 256);
    }
    text += "]";
    for (unsigned m = rng() % 3; m > 0; --m) {
      text.replace(rng() % text.size(), 1, kEdits[rng() % std::size(kEdits)]);
    }
    texts.push_back(std::move(text));
  }
  std::vector<std::optional<std::vector<std::uint8_t>>> plain_with_vector;
  with_and_without_vector_code([&] {
    const bool first = plain_with_vector.empty();
    for (std::size_t t = 0; t < texts.size(); ++t) {
      expect_same_outcome(texts[t], kDefaultJsonWindow);
      auto plain = detail::decode_u8_array_plain(texts[t]);
      if (first) {
        plain_with_vector.push_back(std::move(plain));
      } else {
        EXPECT_EQ(plain, plain_with_vector[t]) << texts[t];
      }
    }
  });
  EXPECT_TRUE(plain_with_vector[0].has_value());
}

// Random nested JSON with commas, brackets and escaped quotes inside strings, long enough for the
// scanner's vector code: the same verdict as a whole parse, whatever the window, with and without it.
std::string random_json(std::mt19937& rng, int depth) {
  static const char* const kStrings[] = {R"("a,b")", R"("]}")", R"("[{")", R"("x\"],\"")", R"("\\")", R"("")",
                                         R"("long text without anything special in it at all")"};
  const unsigned pick = depth > 3 ? rng() % 3 : rng() % 5;
  if (pick == 0) return std::to_string(rng() % 1000);
  if (pick == 1) return kStrings[rng() % std::size(kStrings)];
  if (pick == 2) return rng() % 2 ? "true" : "null";
  const bool object = pick == 3;
  std::string s = object ? "{" : "[";
  const std::size_t n = rng() % 6;
  for (std::size_t k = 0; k < n; ++k) {
    if (k) s += rng() % 8 == 0 ? " , " : ",";
    if (object) s += std::string(kStrings[rng() % std::size(kStrings)]) + ":";
    s += random_json(rng, depth + 1);
  }
  return s + (object ? "}" : "]");
}

TEST(JsonArgs, LongNestedTextsValidateAsAWholeParseWithAndWithoutVectorCode) {
  std::mt19937 rng(23);
  const char alphabet[] = "[]{},:\"\\ 01";
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i) {
    std::string text = "{\"v\":[" + random_json(rng, 0);
    for (unsigned k = rng() % 12; k > 0; --k) text += "," + random_json(rng, 0);
    text += "]}";
    for (unsigned m = rng() % 3; m > 0; --m) text[rng() % text.size()] = alphabet[rng() % (sizeof alphabet - 1)];
    texts.push_back(std::move(text));
  }
  with_and_without_vector_code([&] {
    for (const std::string& text : texts) {
      const bool expected = whole_text_is_valid(text);
      for (const std::size_t w : {std::size_t{1}, std::size_t{7}, std::size_t{40}, kDefaultJsonWindow}) {
        EXPECT_EQ(validate_json(text, w).ok(), expected) << text << " window " << w;
        EXPECT_EQ(JsonArgs::parse(text, {}, w).ok(), expected) << text << " window " << w;
      }
    }
  });
}

TEST(JsonArgs, StringsDecodeOrGiveTheDecoderReason) {
  struct Case {
    const char* raw;
    const char* value;
    const char* reason;
  };
  static const Case kCases[] = {
      {"\"Kuslar\"", "Kuslar", nullptr},
      {" \"a\\u00e7\\n\\\"\" ", "a\xC3\xA7\n\"", nullptr},
      {"5", nullptr, "invalid type: integer `5`, expected a string"},
      {"-5", nullptr, "invalid type: integer `-5`, expected a string"},
      {"[\"a\"]", nullptr, "invalid type: sequence, expected a string"},
      {"null", nullptr, "invalid type: null, expected a string"},
      {"\"a\" \"b\"", nullptr, nullptr},
      {"\"abc", nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    auto r = decode_string(c.raw);
    if (c.value != nullptr) {
      ASSERT_TRUE(r) << c.raw << ": " << r.error();
      EXPECT_EQ(r.value(), c.value);
    } else {
      ASSERT_FALSE(r) << c.raw;
      if (c.reason != nullptr) {
        EXPECT_EQ(r.error(), c.reason);
      }
    }
  }
}

// Each element of the list at `v`, in a form to compare: strings and doubles by value, the rest as
// simdjson writes them back.
struct Walk {
  Expected<std::size_t> result = Expected<std::size_t>::failure("not walked");
  std::vector<std::string> got;
};
// `take`: the walk that decodes strings over the text of arguments parsed in place.
Walk walk_v(JsonArgs& args, bool take) {
  Walk w;
  const std::function<std::string(JsonElement&)> each = [&w](JsonElement& e) -> std::string {
    simdjson::dom::parser one;
    std::string json;
    switch (e.kind) {
      case JsonElement::Kind::kNull: json = "null"; break;
      case JsonElement::Kind::kBool: json = e.boolean ? "true" : "false"; break;
      case JsonElement::Kind::kInteger: json = std::to_string(e.integer); break;
      case JsonElement::Kind::kUnsigned: json = std::to_string(e.unsigned_integer); break;
      case JsonElement::Kind::kDouble: w.got.push_back("d:" + std::to_string(e.number)); return {};
      case JsonElement::Kind::kString: w.got.push_back("s:" + std::string(e.text)); return {};
      case JsonElement::Kind::kJson: json = std::string(e.text); break;
    }
    w.got.push_back(simdjson::minify(one.parse(simdjson::padded_string(json)).value()));
    return {};
  };
  w.result = take ? args.take_elements("v", each) : args.for_each_element("v", each);
  return w;
}

// The one-at-a-time walk over a list gives the same verdict and the same values as a parse of the whole,
// and so does the walk that decodes strings over the argument text itself.
TEST(JsonArgs, ElementWalkAgreesWithAWholeParse) {
  const std::string_view lazy[] = {"v"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    simdjson::dom::parser whole;
    simdjson::dom::element expected;
    const bool valid = whole.parse(simdjson::padded_string(std::string_view(text))).get(expected) == simdjson::SUCCESS;
    const std::string call = std::string("{\"v\":") + text + "}";
    auto args = JsonArgs::parse_call("op", call, lazy);
    std::string writable = call;
    auto in_place = JsonArgs::parse_call_in_place("op", writable, lazy);
    ASSERT_EQ(args.ok(), in_place.ok());
    if (!args) {
      EXPECT_FALSE(valid);
      continue;
    }
    const Walk walked = walk_v(args.value(), false);
    // Arguments parsed in place read by copy until the value is taken.
    EXPECT_EQ(walk_v(in_place.value(), false).got, walked.got);
    EXPECT_EQ(call, writable);
    const Walk walked_in_place = walk_v(in_place.value(), true);
    EXPECT_EQ(walked_in_place.got, walked.got);
    ASSERT_EQ(walked_in_place.result.ok(), walked.result.ok());
    if (!walked.result) {
      EXPECT_EQ(walked_in_place.result.error(), walked.result.error());
    }
    // A list decoded over its text is read once, by either road.
    for (const bool take : {true, false}) {
      EXPECT_EQ(walk_v(in_place.value(), take).result.error(),
                "invalid args `v` for command `op`: the value was already read");
    }

    if (!valid || !expected.is_array()) {
      EXPECT_FALSE(walked.result);
      if (!walked.result) {
        EXPECT_TRUE(walked.result.error().starts_with("invalid args `v` for command `op`: ")) << walked.result.error();
      }
      continue;
    }
    ASSERT_TRUE(walked.result) << walked.result.error();
    std::vector<std::string> want;
    simdjson::dom::array list;
    ASSERT_EQ(expected.get_array().get(list), simdjson::SUCCESS);
    for (simdjson::dom::element e : list) {
      if (e.is_string()) {
        want.push_back("s:" + std::string(e.get_string().value()));
      } else if (e.type() == simdjson::dom::element_type::DOUBLE) {
        want.push_back("d:" + std::to_string(e.get_double().value()));
      } else {
        want.push_back(simdjson::minify(e));
      }
    }
    EXPECT_EQ(walked.result.value(), list.size());
    EXPECT_EQ(walked.got, want);
  }
}

TEST(JsonArgs, TypedGettersNameTheCommandAndKey) {
  auto args = JsonArgs::parse_call(
      "write_file", R"({"s":"a\u00e7","n":null,"b":true,"i":-7,"o":{"append":1},"s":"son","big":18446744073709551615})");
  ASSERT_TRUE(args) << args.error();
  const JsonArgs& a = args.value();
  EXPECT_EQ(a.string("s").value(), "son");  // the last member of a name
  EXPECT_EQ(a.optional_string("n").value(), std::nullopt);
  EXPECT_EQ(a.optional_string("absent").value(), std::nullopt);
  EXPECT_EQ(a.optional_bool("b").value(), true);
  EXPECT_EQ(a.optional_integer("i").value(), -7);
  EXPECT_EQ(a.string("absent").error(),
            "invalid args `absent` for command `write_file`: command write_file missing required key absent");
  EXPECT_EQ(a.string("n").error(), "invalid args `n` for command `write_file`: invalid type: null, expected a string");
  EXPECT_EQ(a.optional_bool("i").error(),
            "invalid args `i` for command `write_file`: invalid type: integer `-7`, expected a boolean");
  EXPECT_EQ(a.optional_integer("big").error(),
            "invalid args `big` for command `write_file`: invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(a.optional_object("s").error(),
            "invalid args `s` for command `write_file`: invalid type: string \"son\", expected a map");
  const auto o = a.optional_object("o");
  ASSERT_TRUE(o && o.value());
  EXPECT_EQ(o.value()->optional_bool("append").error(),
            "invalid args `append` for command `write_file`: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(JsonArgs::parse_call("join", "[1]").error(),
            "invalid args for command `join`: the arguments are not a JSON object");
}

// Long strings are read in one pass; without escapes they are not copied.
TEST(JsonArgs, LongStringsAndTheirEscapes) {
  const std::string plain(3 << 20, 'k');
  const std::string text = "{\"v\":[\"" + plain + "\",\"" + plain + "\\n\\ud83d\\udc26\"]}";
  const std::string_view lazy[] = {"v"};
  auto args = JsonArgs::parse_call("op", text, lazy);
  ASSERT_TRUE(args);
  std::vector<bool> viewed;
  std::vector<std::size_t> sizes;
  ASSERT_TRUE(args.value().for_each_element("v", [&](JsonElement& e) -> std::string {
    viewed.push_back(e.text.data() >= text.data() && e.text.data() < text.data() + text.size());
    sizes.push_back(e.text.size());
    return {};
  }));
  EXPECT_EQ(viewed, (std::vector<bool>{true, false}));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{plain.size(), plain.size() + 5}));
  // Decoded over the argument text, the one with escapes is not copied either.
  std::string writable = text;
  auto in_place = JsonArgs::parse_call_in_place("op", writable, lazy);
  ASSERT_TRUE(in_place);
  std::vector<std::string_view> texts;
  ASSERT_TRUE(in_place.value().take_elements("v", [&](JsonElement& e) -> std::string {
    EXPECT_TRUE(e.storage.empty());
    texts.push_back(e.text);
    return {};
  }));
  ASSERT_EQ(texts.size(), 2U);
  EXPECT_EQ(texts[0], plain);
  EXPECT_EQ(texts[1], plain + "\n\xF0\x9F\x90\xA6");
  for (const std::string_view t : texts) EXPECT_TRUE(t.data() >= writable.data() && t.data() < writable.data() + writable.size());

  // A single text is read the same way, once; a text read in the ordinary way goes to the storage.
  const std::string one = "{\"s\":\"" + plain + "\\t\\u00e7\",\"n\":1}";
  const std::string_view lazy_s[] = {"s"};
  std::string storage;
  auto copied = JsonArgs::parse_call("op", one, lazy_s);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied.value().text("s", storage).value(), plain + "\t\xC3\xA7");
  EXPECT_EQ(copied.value().text("s", storage).value().data(), storage.data());
  std::string writable_one = one;
  auto once = JsonArgs::parse_call_in_place("op", writable_one, lazy_s);
  ASSERT_TRUE(once);
  EXPECT_EQ(once.value().text("s", storage).value().data(), storage.data());  // not taken: a copy
  EXPECT_EQ(writable_one, one);
  storage.clear();
  const auto s_text = once.value().take_text("s", storage);
  EXPECT_EQ(s_text.value(), plain + "\t\xC3\xA7");
  EXPECT_EQ(s_text.value().data(), writable_one.data() + 6);
  EXPECT_TRUE(storage.empty());
  EXPECT_EQ(once.value().take_text("s", storage).error(), "invalid args `s` for command `op`: the value was already read");
  EXPECT_EQ(once.value().text("s", storage).error(), "invalid args `s` for command `op`: the value was already read");
  EXPECT_EQ(once.value().text("n", storage).error(), "invalid args `n` for command `op`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(decode_string("\"" + plain + "\\u00e7\"").value(), plain + "\xC3\xA7");
  EXPECT_FALSE(decode_string("\"" + plain + "\\q\""));
  EXPECT_FALSE(decode_string("\"" + plain + "\x01\""));
  EXPECT_FALSE(decode_string("\"" + plain + "\xFF\""));
  // Long values of the wrong kind are described without handing the whole text to the parser.
  std::string list = "[1";
  for (std::size_t i = 0; i < plain.size() / 2; ++i) list += ",1";
  list += "]";
  const std::string text2 = "{\"list\":" + list + ",\"s\":\"" + plain + "\",\"n\":" + std::string(plain.size(), '1') + "}";
  const std::string_view lazy2[] = {"n"};
  auto wrong = JsonArgs::parse_call("op", text2, lazy2);
  ASSERT_TRUE(wrong) << wrong.error();
  EXPECT_EQ(wrong.value().string("list").error(), "invalid args `list` for command `op`: invalid type: sequence, expected a string");
  EXPECT_EQ(wrong.value().optional_bool("s").error(),
            "invalid args `s` for command `op`: invalid type: string \"" + std::string(64, 'k') + "...\", expected a boolean");
  EXPECT_EQ(wrong.value().string("n").error(),
            std::string("invalid args `n` for command `op`: ") + simdjson::error_message(simdjson::NUMBER_ERROR));
}

TEST(JsonArgs, RandomTextsNeverCrashAndAgreeWithAWholeParse) {
  std::mt19937 rng(5);
  const char alphabet[] = "[]{},:\"\\ 0123456789-.eEtrufalsn\x01\xC3";
  for (int i = 0; i < 20000; ++i) {
    std::string text(rng() % 24, '\0');
    for (char& c : text) c = alphabet[rng() % (sizeof alphabet - 1)];
    const bool expected = whole_text_is_valid(text);
    const std::size_t w = kWindows[rng() % std::size(kWindows)];
    EXPECT_EQ(validate_json(text, w).ok(), expected) << text;
    (void)JsonArgs::parse(text, {}, w);
    (void)decode_u8_array(text, w);
    (void)decode_string(text);
  }
}

}  // namespace
}  // namespace platform
