// Access files that make a reader work or hold far more than their size warrants, built at any size:
// the reader's tests build them small and assert its work count and memory, the hostile-file benchmark
// builds them at full size and times the command on them. Each is a table "T" (or a catalog) that a
// careless reader would read many times over.
#pragma once

#include <cstdint>
#include <vector>

namespace accessdb::testing {

// A table of one Memo column whose every row names the same chain of 4-byte long-value rows (they hold
// no data): the chain takes row r of each of its pages in turn before row r + 1, so each step of it
// moves to another page. `bytes`: about the file's size. `version`: 0 Jet3, 1 Jet4; `key`: database key.
std::vector<std::uint8_t> chain_of_empty_rows(std::uint8_t version, std::uint32_t key, std::uint64_t bytes);

// A catalog (MSysObjects at page 2) whose Name column is a Memo: every row of type 1 names the chain of
// chain_of_empty_rows, which ends in a row that holds the name "N".
std::vector<std::uint8_t> catalog_of_chained_names(std::uint8_t version, std::uint64_t bytes);

// A table of 250 Yes/No columns and 5 Byte columns that share the one null-mask bit and the one fixed
// byte of its rows, over pages of rows of 4 bytes (3 in Jet3): every row reads its byte five times over
// and is skipped, and each would decode 252 cells before the fifth read were its fields not checked first.
std::vector<std::uint8_t> yes_no_over_tiny_rows(std::uint8_t version, std::uint64_t bytes);

// A table of `wide` Yes/No columns named by 64 letters and one Memo column: `rows` rows whose cells are
// all No and Null (each makes a reply of about wide * 73 bytes), then one row whose Memo holds
// `memo_bytes` characters U+0001 in the compressed form, kept in a chain of long-value rows.
std::vector<std::uint8_t> long_memo_after_rows(std::uint32_t wide, std::uint32_t rows, std::uint64_t memo_bytes);

}  // namespace accessdb::testing
