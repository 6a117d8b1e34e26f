// The Access reader's public operations. A plain library: it only reads, and knows nothing of the shell.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "accessdb/database.h"
#include "accessdb/error.h"
#include "accessdb/types.h"

namespace accessdb {

// MSysObjects rows (page 2) of the kinds the reader keeps, in row order.
Result<std::vector<CatalogEntry>> read_catalog(AccessDatabase& db);

// The definition that starts at first_page and the pages chained to it; `name` is recorded unchanged.
Result<TableDefinition> read_table_definition(AccessDatabase& db, const std::string& name,
                                              std::uint32_t first_page);

// Every readable row of the table, in data-page and slot order, and the count of rows left out.
Result<TableRows> read_table_rows(AccessDatabase& db, const TableDefinition& def);

}  // namespace accessdb
