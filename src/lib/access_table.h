// The command `parse_access_table`: one table of an Access file that a page holds in memory, as JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accessdb/types.h"
#include "platform/call.h"
#include "platform/expected.h"
#include "platform/json.h"
#include "platform/json_args.h"

namespace vandrel {

// The largest file the command accepts (64 MiB); one byte more is refused.
inline constexpr std::size_t kMaxAccessFileBytes = 67'108'864;

// The longest reply (496 MiB). A table whose reply would be longer is refused with
// "{name} tablo satirlari okunamadi: yanit 496 MB sinirini asiyor". The reply is held whole until it is
// sent, so with the program's own few megabytes and the request the process stays within 512 MiB and
// twice the request's text.
inline constexpr std::size_t kMaxAccessReplyBytes = 520'093'696;

// Writes `bytes` to a temporary file, reads the table named `table` (white space trimmed, ASCII letters
// compared without case) and removes the file again. The reply is the JSON text
// {"name":…,"columns":[…],"rows":[…],"skipped_rows":…}, written while the rows are read (no row is
// kept); the error is the Turkish reply text. `reply_limit` lowers the longest reply, for tests.
platform::Expected<std::string> parse_access_table(std::vector<std::uint8_t> bytes, std::string_view table,
                                                   std::size_t reply_limit = kMaxAccessReplyBytes);

// One cell as a JSON value.
void cell_to_json(platform::JsonWriter& out, const accessdb::CellValue& cell);

std::vector<std::string> column_names(const accessdb::TableDefinition& def);

// Names of the catalog entries whose first four bytes are not "MSys", in catalog order.
std::vector<std::string> non_system_table_names(const std::vector<accessdb::CatalogEntry>& catalog);

// The dispatcher's entry: decodes `bytes` and `table`, runs the command and writes the reply.
platform::Reply run_parse_access_table(const platform::PageCall& call, const platform::JsonArgs& args);

}  // namespace vandrel
