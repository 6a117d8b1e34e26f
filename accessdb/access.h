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

// What a caller can still take of one Memo value's text. A read given a room ends at the first row
// whose Memo text (UTF-8) is longer than `bytes`, without handing that row over, and sets `exceeded`;
// the caller lowers `bytes` between rows as its output grows. The text is measured as it is decoded
// from its rows, so a longer one is never held whole.
struct TextRoom {
  std::uint64_t bytes = UINT64_MAX;
  bool exceeded = false;
};

// The same rows, each handed to `on_row` as soon as it is decoded instead of kept; returns the count of
// rows left out. A row holds the cells of `columns` only (indexes into the definition's columns, in
// that order): the other columns are not decoded. `on_row` returns false to end the read there. For
// callers that convert a large table row by row, or need a few of its columns.
Result<std::uint64_t> for_each_table_row(AccessDatabase& db, const TableDefinition& def,
                                         std::span<const std::size_t> columns,
                                         const std::function<bool(AccessRow&&)>& on_row, TextRoom* room = nullptr);

// What one operation may add to AccessDatabase::work() (units: see docs/design.md). A table read: two
// page reads per page of the file (over the database's life), a copy of each data page, 2 per slot
// entry, each row's bytes, the long values' budget of the file's size and one step past it, and per
// row handed over or skipped at most one layout check and one cell per chosen column. `rows`: the rows
// handed over and skipped, and one more for a read that ends at a Memo too long for its room.
std::uint64_t table_read_work_bound(const AccessDatabase& db, std::uint64_t columns, std::uint64_t rows);
// A table definition: its pages read and joined, and the usage map's bitmaps scanned (a map row names at
// most a page's worth of bitmap pages) with the pages they list.
std::uint64_t definition_work_bound(const AccessDatabase& db);

}  // namespace accessdb
