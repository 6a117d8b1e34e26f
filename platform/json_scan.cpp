#include "platform/json_scan.h"

#include <array>
#include <atomic>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VANDREL_JSON_SCAN_AVX2 1
#else
#define VANDREL_JSON_SCAN_AVX2 0
#endif

namespace platform::json_scan {

namespace {

bool stops_scan(char c, bool commas) {
  return c == '"' || c == '[' || c == ']' || c == '{' || c == '}' || (commas && c == ',');
}

std::size_t plain_run_bytes(const char* p, const char* end, bool commas) {
  const char* q = p;
  while (q < end && !stops_scan(*q, commas)) ++q;
  return static_cast<std::size_t>(q - p);
}

#if VANDREL_JSON_SCAN_AVX2

#define VANDREL_AVX2 __attribute__((target("avx2,bmi,popcnt")))

bool machine_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
}

VANDREL_AVX2 std::uint32_t mask_of(__m256i v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }

VANDREL_AVX2 std::size_t plain_run_avx2(const char* p, const char* end, bool commas) {
  // '[' and '{' differ only in bit 0x20, as do ']' and '}'.
  const __m256i open = _mm256_set1_epi8('{');
  const __m256i close = _mm256_set1_epi8('}');
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i comma = commas ? _mm256_set1_epi8(',') : quote;
  const __m256i case_bit = _mm256_set1_epi8(0x20);
  const char* q = p;
  while (end - q >= 32) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i folded = _mm256_or_si256(b, case_bit);
    const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(folded, open), _mm256_cmpeq_epi8(folded, close)),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(b, quote), _mm256_cmpeq_epi8(b, comma)));
    if (const std::uint32_t m = mask_of(hit); m != 0) return static_cast<std::size_t>(q - p) + __builtin_ctz(m);
    q += 32;
  }
  return static_cast<std::size_t>(q - p) + plain_run_bytes(q, end, commas);
}

// Byte i of the result is byte i - n of `v` (n = 1 or 2), zero below.
template <int N>
VANDREL_AVX2 __m256i shift_up(__m256i v) {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 16 - N);
}

// For each set of marked positions among eight bytes, the shuffle that brings those bytes to the front
// in order (byte k of the entry is the position of the k-th mark).
constexpr std::array<std::uint64_t, 256> make_pack_table() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((m >> bit) & 1) table[m] |= std::uint64_t{bit} << (8 * k++);
    }
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> kPack = make_pack_table();

// Writes the bytes of `values[0..8)` marked in the low eight bits of `marks` to `out`, in order, and
// returns the position after them (eight bytes are stored whatever the count).
VANDREL_AVX2 std::uint8_t* pack_eight(const std::uint8_t* values, std::uint32_t marks, std::uint8_t* out) {
  const unsigned m = marks & 0xFF;
  const __m128i packed = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(values)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPack[m])));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  return out + __builtin_popcount(m);
}

// 32 bytes at a time. Each block is cut after its last comma that comes before any byte other than a
// digit or a comma; the elements up to that comma are checked all at once and their values, computed
// at every position as if a number ended there, are kept where one does end (a digit before a comma).
VANDREL_AVX2 const char* u8_elements_avx2(const char* p, const char* end, std::uint8_t* out, std::size_t room,
                                          std::size_t& written) {
  const __m256i zero_char = _mm256_set1_epi8('0');
  const __m256i nine = _mm256_set1_epi8(9);
  const __m256i two = _mm256_set1_epi8(2);
  const __m256i fifty_five = _mm256_set1_epi8(55);
  const __m256i comma = _mm256_set1_epi8(',');
  // Ten and a hundred times a digit, looked up (a hundred times 3 to 9 does not fit a byte and never
  // counts: such an element is refused by the check on the hundreds digit).
  const __m256i tens = _mm256_setr_epi8(0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0,  //
                                        0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0);
  const __m256i hundreds = _mm256_setr_epi8(0, 100, -56, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                            0, 100, -56, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  std::uint8_t* o = out;
  std::uint8_t* const o_end = out + room;
  alignas(32) std::uint8_t values[32];
  while (end - p >= 32 && o_end - o >= 32) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i d = _mm256_sub_epi8(b, zero_char);
    const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, nine), d);
    const std::uint32_t digits = mask_of(is_digit);
    const std::uint32_t commas_all = mask_of(_mm256_cmpeq_epi8(b, comma));
    const std::uint32_t other = ~(digits | commas_all);
    const std::uint32_t before_other = other == 0 ? ~0u : (1u << __builtin_ctz(other)) - 1;
    const std::uint32_t commas = commas_all & before_other;
    if (commas == 0) break;
    const int last = 31 - __builtin_clz(commas);
    const std::uint32_t span = static_cast<std::uint32_t>((std::uint64_t{2} << last) - 1);  // up to the last comma
    const std::uint32_t starts = digits & ~(digits << 1);
    const std::uint32_t zeros = mask_of(_mm256_cmpeq_epi8(b, zero_char));
    const std::uint32_t ends = digits & (commas >> 1);
    // A comma after something other than a digit (an empty element), four digits in a row, a leading zero.
    std::uint32_t bad = (commas & ~(digits << 1)) | (digits & (digits << 1) & (digits << 2) & (digits << 3)) |
                        (starts & zeros & (digits >> 1));

    const __m256i units = _mm256_and_si256(d, is_digit);
    const __m256i below = _mm256_add_epi8(units, _mm256_shuffle_epi8(tens, shift_up<1>(units)));  // at most 99
    const __m256i hundred_digit = _mm256_and_si256(shift_up<2>(units), shift_up<1>(is_digit));
    const __m256i over = _mm256_or_si256(
        _mm256_cmpgt_epi8(hundred_digit, two),
        _mm256_and_si256(_mm256_cmpeq_epi8(hundred_digit, two), _mm256_cmpgt_epi8(below, fifty_five)));
    bad |= mask_of(over) & ends;
    if ((bad & span) != 0) break;

    _mm256_store_si256(reinterpret_cast<__m256i*>(values),
                       _mm256_add_epi8(below, _mm256_shuffle_epi8(hundreds, hundred_digit)));
    // The values where elements end, packed eight positions at a time.
    o = pack_eight(values, ends, o);
    o = pack_eight(values + 8, ends >> 8, o);
    o = pack_eight(values + 16, ends >> 16, o);
    o = pack_eight(values + 24, ends >> 24, o);
    p += last + 1;
  }
  written = static_cast<std::size_t>(o - out);
  return p;
}

#endif  // VANDREL_JSON_SCAN_AVX2

std::atomic<bool>& vector_flag() {
#if VANDREL_JSON_SCAN_AVX2
  static std::atomic<bool> flag{machine_has_avx2()};
#else
  static std::atomic<bool> flag{false};
#endif
  return flag;
}

}  // namespace

bool vector_enabled() { return vector_flag().load(std::memory_order_relaxed); }

void set_vector_enabled(bool enabled) {
#if VANDREL_JSON_SCAN_AVX2
  vector_flag().store(enabled && machine_has_avx2(), std::memory_order_relaxed);
#else
  (void)enabled;
#endif
}

std::size_t plain_run(const char* p, const char* end, bool commas) {
#if VANDREL_JSON_SCAN_AVX2
  if (vector_enabled()) return plain_run_avx2(p, end, commas);
#endif
  return plain_run_bytes(p, end, commas);
}

const char* u8_elements(const char* p, const char* end, std::uint8_t* out, std::size_t room, std::size_t& written) {
  written = 0;
#if VANDREL_JSON_SCAN_AVX2
  if (vector_enabled()) return u8_elements_avx2(p, end, out, room, written);
#endif
  (void)end;
  (void)out;
  (void)room;
  return p;
}

}  // namespace platform::json_scan
