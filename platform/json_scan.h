// The argument reader's two hot loops over long request texts, in vector code (AVX2) chosen at run time
// when the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::json_scan {

// The number of bytes at the start of [p, end) that are none of `"` `[` `]` `{` `}`, nor `,` when
// `commas` is set: the stretch the argument scanner passes over (a byte at a time where the vector code
// does not run).
std::size_t plain_run(const char* p, const char* end, bool commas);

// Decodes a run of whole elements of a byte array in the plain form: each one to three decimal digits
// without a leading zero, of value at most 255, followed by a comma. `p` is the start of an element, and
// the byte before it is not a digit. Writes each value to `out` (which must have room for one byte per
// two bytes of text, at most `room` bytes) and returns the position after the last comma taken: `p`
// itself when the text there is not such a run, is too short to be worth a vector, or the vector code
// does not run here. The caller reads what follows (the last element, white space, anything the form
// does not allow) on its own.
const char* u8_elements(const char* p, const char* end, std::uint8_t* out, std::size_t room,
                        std::size_t& written);

// Whether the vector versions run on this machine; tests turn them off to run the plain loops alone.
bool vector_enabled();
void set_vector_enabled(bool enabled);

}  // namespace platform::json_scan
