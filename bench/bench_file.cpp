/*
 * Builds an in-memory Access file with one six-column table and `rows` encoded rows, through the
 * tests' file builder. Memo values come in three long-value forms spread over the rows.
 */
#include "bench/bench_file.h"

#include <string>

#include "accessdb/format.h"
#include "tests/accessdb/builder.h"

namespace bench {

namespace tb = accessdb::testing;
namespace format = accessdb::format;

std::vector<std::uint8_t> build_bench_file(std::size_t rows) {
  tb::FileBuilder b(1);
  tb::Table t{"Kuslar", {tb::Column::fixed_col("Id", format::kTypeLong),
                         tb::Column::variable("RingNo", format::kTypeText, 100),
                         tb::Column::fixed_col("Weight", format::kTypeDouble),
                         tb::Column::fixed_col("Born", format::kTypeDateTime),
                         tb::Column::fixed_col("Price", format::kTypeMoney),
                         tb::Column::variable("Notes", format::kTypeMemo)}};
  t.map_type = 1;
  const std::string long_note(600, 'n');
  const std::vector<std::uint8_t> long_note_bytes = tb::utf16le(long_note);
  t.rows.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    std::vector<std::uint8_t> memo;
    // Every 25th row gets the 600-character note stored out of row: as a Chain when i is a
    // multiple of 50 (0, 50, …), as SingleRow otherwise (25, 75, …). All other rows keep a short
    // note inline.
    if (i % 25 == 0) {
      memo = b.long_value(long_note_bytes, i % 50 == 0 ? tb::LongValueForm::Chain : tb::LongValueForm::SingleRow,
                          600);
    } else {
      memo = b.long_value(tb::utf16le("Not " + std::to_string(i) + ": mavi alaca, kanat, guclu"), tb::LongValueForm::Inline);
    }
    // For example, i = 7 gives "TR-2007-100007". The year part cycles every 25 rows.
    const std::string ring = "TR-" + std::to_string(2000 + i % 25) + "-" + std::to_string(100000 + i);
    t.rows.push_back(b.encode_row(
        t.columns, {std::int64_t(i), ring, 400.0 + static_cast<double>(i % 997) / 7.0,
                    36526.0 + static_cast<double>(i % 9000) + 0.25, std::int64_t(i) * 12345,
                    std::move(memo)}));
  }
  b.add_table(t);
  return b.build();
}

}  // namespace bench
