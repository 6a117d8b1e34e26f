// Table definitions: the chain of definition pages, the column entries and names, the usage map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "accessdb/bytes.h"
#include "accessdb/database.h"
#include "accessdb/error.h"
#include "accessdb/types.h"

namespace accessdb {

// The column kind of a type code; codes that name no readable kind (0x11 among them) are Unknown.
ColumnType column_type_from_code(std::uint8_t code);

// The definition joined over its chain: the whole first page, then bytes 8 onwards of each continuation
// page. Refuses a first or continuation page that is not a definition page, a chain that loops, and
// pages outside the file (that page's own error).
Result<std::vector<std::uint8_t>> read_tdef_bytes(AccessDatabase& db, std::uint32_t first_page);

// A joined definition taken apart: the columns (sorted by number, stably) and where the usage map is.
struct ParsedDefinition {
  TableDefinition definition;
  RowPointer used_pages_map = 0;
};
Result<ParsedDefinition> parse_table_definition(Bytes tdef, const JetFormat& format);

// `count` column names from `pos` in a joined definition: Jet3 u8 length + Latin-1 bytes, Jet4 u16
// length (in bytes) + UTF-16LE. Moves `pos` past them.
Result<std::vector<std::string>> read_tdef_names(Bytes tdef, std::uint64_t& pos, std::uint64_t count, bool jet3);

}  // namespace accessdb
