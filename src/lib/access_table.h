// The command `parse_access_table`: one table of an Access file that a page holds in memory, as JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accessdb/types.h"
#include "platform/expected.h"
#include "platform/json.h"
#include "src/lib/dispatcher.h"

namespace vandrel {

// The largest file the command accepts (64 MiB); one byte more is refused.
inline constexpr std::size_t kMaxAccessFileBytes = 67'108'864;

// The result record; its JSON members are written in this order.
struct AccessTable {
  std::string name;                       // as the catalog spells it
  std::vector<std::string> columns;       // in definition order, duplicates kept
  std::vector<accessdb::AccessRow> rows;  // in the reader's order
  std::uint64_t skipped_rows = 0;
};

// Writes `bytes` to a temporary file, reads the table named `table` (white space trimmed, ASCII letters
// compared without case) and removes the file again. The error is the Turkish reply text.
platform::Expected<AccessTable> parse_access_table(std::vector<std::uint8_t> bytes, std::string_view table);

// The same, written straight as the reply's JSON text while the rows are read (no row is kept).
platform::Expected<std::string> parse_access_table_json(std::vector<std::uint8_t> bytes, std::string_view table);

// {"name":…,"columns":[…],"rows":[…],"skipped_rows":…}
std::string access_table_json(const AccessTable& table);

// One cell as a JSON value.
void cell_to_json(platform::JsonWriter& out, const accessdb::CellValue& cell);

// Writes rows as objects whose members stand in byte order of the names; a later column of the same name
// replaces an earlier one; a missing cell is null and cells beyond the columns are ignored.
class RowObjects {
 public:
  explicit RowObjects(const std::vector<std::string>& columns);
  void write(platform::JsonWriter& out, const accessdb::AccessRow& row) const;

 private:
  struct Member {
    std::string key;     // the name as a JSON string and a colon
    std::size_t column;  // the last column of that name
  };
  std::vector<Member> members_;
};

// The rows as an array of objects whose members stand in byte order of the names; a later column of the
// same name replaces an earlier one; a missing cell is null and cells beyond the columns are ignored.
void rows_to_json(platform::JsonWriter& out, const std::vector<accessdb::AccessRow>& rows,
                  const std::vector<std::string>& columns);

std::vector<std::string> column_names(const accessdb::TableDefinition& def);

// Names of the catalog entries whose first four bytes are not "MSys", in catalog order.
std::vector<std::string> non_system_table_names(const std::vector<accessdb::CatalogEntry>& catalog);

// Equal when the ASCII letters A-Z are taken as a-z; every other byte must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Writes `bytes` to a new file at `path`, created exclusively (never an existing file, never through a
// link) and readable by its owner only. The system's error text on failure; a partial file is removed.
std::optional<std::string> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes);

// "vandrel-pennaro-{pid}-{nanos}.accdb"
std::string temp_file_name(std::uint64_t pid, std::uint64_t nanos_since_1970);

// The dispatcher's entry: decodes `bytes` and `table`, runs the command and writes the reply.
platform::Reply run_parse_access_table(const platform::PageCall& call, const platform::JsonArgs& args);

}  // namespace vandrel
