// The Agile descriptor is outside input of up to a page: its parse must stay linear in the input on
// every shape. Read bytes_per_second across the sizes of one shape: the ratio of the largest to the
// smallest input's rate stays near 1 for linear work and falls with the size factor for quadratic work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "accessdb/crypto/agile.h"

namespace {

using accessdb::crypto::parse_agile_xml;

const std::string kKeyData = R"(<keyData keyBits="256" blockSize="16" hashAlgorithm="SHA512" saltValue="QUFBQQ=="/>)";
const std::string kEncryptedKey =
    R"(<p:encryptedKey spinCount="100000" saltValue="QUFBQQ==" hashAlgorithm="SHA512" keyBits="256" )"
    R"(blockSize="16" encryptedVerifierHashInput="QUFBQQ==" encryptedVerifierHashValue="QUFBQQ==" )"
    R"(encryptedKeyValue="QUFBQQ=="/>)";

std::string repeat_to(const std::string& unit, std::size_t n) {
  std::string s;
  while (s.size() + unit.size() <= n) s += unit;
  return s;
}

// Hostile shapes, each about n bytes.
std::string shape(int kind, std::size_t n) {
  switch (kind) {
    case 0:  // valid elements, over and over
      return repeat_to(kKeyData + kEncryptedKey, n);
    case 1:  // deep nesting, closed at the end
      return repeat_to("<a>", n / 2) + kKeyData + kEncryptedKey + repeat_to("</a>", n / 2 * 4 / 3);
    case 2: {  // one tag of many attributes, the looked-up one absent: every lookup reads them all
      std::string s = "<keyData";
      for (int i = 0; s.size() + 16 < n; ++i) s += " a" + std::to_string(i) + "=\"x\"";
      return s + "/>";
    }
    case 3: {  // a looked-up value made of character references
      std::string s = R"(<keyData keyBits=")";
      while (s.size() + 8 < n) s += "&#x30;";
      return s + "\"/>";
    }
    default:  // text of ampersand references
      return repeat_to("&amp;", n) + kKeyData + kEncryptedKey;
  }
}

void BM_AgileShape(benchmark::State& state) {
  const std::string xml = shape(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  std::vector<std::uint8_t> bytes(4 + xml.size(), 0);  // the Reserved field, then the descriptor
  bytes[0] = 0x40;
  for (std::size_t i = 0; i < xml.size(); ++i) bytes[4 + i] = static_cast<std::uint8_t>(xml[i]);
  for (auto _ : state) {
    auto r = parse_agile_xml(bytes);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < 5; ++kind) {
    for (const int n : {512, 1024, 2048, 3429, 6858}) b->Args({kind, n});
  }
}

BENCHMARK(BM_AgileShape)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
