// RC4 (key schedule and keystream XOR), used by the header unscrambling and the per-page database key.
#pragma once

#include <cstdint>
#include <span>

namespace accessdb {

// XORs `data` in place with the RC4 keystream of `key` (1 to 256 bytes; an empty key leaves data as is).
void rc4_apply(std::span<const std::uint8_t> key, std::span<std::uint8_t> data);

}  // namespace accessdb
