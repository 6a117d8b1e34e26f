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

  auto rows = read_table_rows(db, *def);
  if (!rows) return rows.error();

  std::vector<CatalogEntry> entries;
  for (const AccessRow& row : rows->rows) {
    // A row without a usable Id, Name or Type is left out.
    if (row.size() < def->columns.size()) continue;
    const auto* id_value = std::get_if<std::int32_t>(&row[*id]);
    const auto* name_value = std::get_if<std::string>(&row[*name]);
    const auto* type_value = std::get_if<std::int16_t>(&row[*type]);
    if (id_value == nullptr || name_value == nullptr || type_value == nullptr) continue;
    // Only local tables have a definition; a form or report may carry a table's name.
    if (*type_value != format::kObjectTypeTable || name_value->empty()) continue;
    CatalogEntry entry;
    entry.name = *name_value;
    entry.kind = *type_value;
    entry.page = static_cast<std::uint32_t>(*id_value) & format::kObjectIdPageMask;
    if (flags) {
      if (const auto* f = std::get_if<std::int32_t>(&row[*flags])) entry.flags = *f;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace accessdb
