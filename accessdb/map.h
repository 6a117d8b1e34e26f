// Usage maps: the rows that list the pages of a table.
#pragma once

#include <cstdint>
#include <vector>

#include "accessdb/bytes.h"
#include "accessdb/database.h"
#include "accessdb/error.h"
#include "accessdb/types.h"

namespace accessdb {

// The pages that the map row at `map_row` lists, ascending in map order. A row that cannot be located
// is an invalid usage map with the row's reason; a page outside the file is the page's own error.
Result<std::vector<std::uint32_t>> read_usage_map(AccessDatabase& db, RowPointer map_row);

// Decodes a map row already read. Type 0: u8 0, u32 start page, then a bitmap over the rest of the row
// (bit j of byte i: page start + 8i + j). Type 1: u8 1, then u32 page numbers of bitmap pages (0 = none),
// bitmap page k covering pages from k * (page size - 4) * 8. Type-1 pages are read through `db`; a
// type-1 map may not name pages past the end of the file, so its result never outgrows the file.
// `row` must be the caller's own copy: reading bitmap pages replaces the database's page cache.
Result<std::vector<std::uint32_t>> decode_usage_map(AccessDatabase& db, Bytes row);

}  // namespace accessdb
