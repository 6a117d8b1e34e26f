// The Access reader's public operations. A plain library: it only reads, and knows nothing of the shell.
#pragma once

#include <cstdint>
#include <functional>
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

// Every readable row of the table, in data-page and slot order, and the count of rows left out. Holds
// every decoded row at once: for small tables and tests. What reads a table from a page's file (the
// command, the catalog) goes through for_each_table_row and keeps nothing of a row once handled.
Result<TableRows> read_table_rows(AccessDatabase& db, const TableDefinition& def);

// The same rows, each handed to `on_row` as soon as it is decoded instead of kept; returns the count of
// rows left out. A row holds the cells of `columns` only (indexes into the definition's columns, in
// that order): the other columns are not decoded. `on_row` returns false to end the read there. For
// callers that convert a large table row by row, or need a few of its columns.
Result<std::uint64_t> for_each_table_row(AccessDatabase& db, const TableDefinition& def,
                                         std::span<const std::size_t> columns,
                                         const std::function<bool(AccessRow&&)>& on_row);

}  // namespace accessdb
