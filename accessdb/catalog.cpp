// The catalog: the local tables that MSysObjects (definition on page 2) lists.
#include <optional>

#include "accessdb/access.h"
#include "accessdb/format.h"

namespace accessdb {

namespace {

std::optional<std::size_t> column_index(const TableDefinition& def, const std::string& name) {
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    if (def.columns[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<CatalogEntry>> read_catalog(AccessDatabase& db) {
  auto def = read_table_definition(db, "MSysObjects", format::kCatalogPage);
  if (!def) return def.error();
  const auto id = column_index(*def, "Id");
  const auto name = column_index(*def, "Name");
  const auto type = column_index(*def, "Type");
  const auto flags = column_index(*def, "Flags");
  if (!id) return JetError::invalid_table_definition("catalog has no column Id");
  if (!name) return JetError::invalid_table_definition("catalog has no column Name");
  if (!type) return JetError::invalid_table_definition("catalog has no column Type");

  // Only the four columns are decoded, and a row is dropped once read: the catalog holds its entries only.
  std::vector<std::size_t> wanted = {*id, *name, *type};
  if (flags) wanted.push_back(*flags);
  std::vector<CatalogEntry> entries;
  auto read = for_each_table_row(db, *def, wanted, [&entries](AccessRow&& row) {
    // A row without a usable Id, Name or Type is left out.
    const auto* id_value = std::get_if<std::int32_t>(&row[0]);
    auto* name_value = std::get_if<std::string>(&row[1]);
    const auto* type_value = std::get_if<std::int16_t>(&row[2]);
    if (id_value == nullptr || name_value == nullptr || type_value == nullptr) return true;
    // Only local tables have a definition; a form or report may carry a table's name.
    if (*type_value != format::kObjectTypeTable || name_value->empty()) return true;
    CatalogEntry entry;
    entry.name = std::move(*name_value);
    entry.kind = *type_value;
    entry.page = static_cast<std::uint32_t>(*id_value) & format::kObjectIdPageMask;
    if (row.size() > 3) {
      if (const auto* f = std::get_if<std::int32_t>(&row[3])) entry.flags = *f;
    }
    entries.push_back(std::move(entry));
    return true;
  });
  if (!read) return read.error();
  return entries;
}

}  // namespace accessdb
