// Helpers of the tests that run real web views: page assets made from plain text.
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace test_support {

// `plain` as one complete Brotli stream, as the asset table holds its entries.
inline std::vector<unsigned char> compress(std::string_view plain) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                        &size, out.data());
  out.resize(size);
  return out;
}

}  // namespace test_support
