// Writes the generated seed inputs of the fuzz targets: `make_seeds DIR` fills DIR/<target>/ with the
// structures the tests build (EncryptionInfo descriptors, small Access files of every layout).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accessdb/format.h"
#include "tests/accessdb/builder.h"
#include "tests/accessdb/crypto_fixtures.h"

namespace {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

// The directory chain is created before each file, so a seed can go to a directory that does not
// exist yet.
void write(const fs::path& dir, const std::string& name, const ByteVec& bytes) {
  fs::create_directories(dir);
  // trunc makes a rerun replace a seed of the same name instead of appending to it.
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The encryption target reads its input from page-0 offset 665: the u16 length, then the EncryptionInfo.
ByteVec with_length(const ByteVec& info) {
  ByteVec b;
  // The length comes first, as the two length bytes the target reads; the cast keeps only the low
  // 16 bits of the size.
  accessdb::crypto::testing::put_u16(b, static_cast<std::uint16_t>(info.size()));
  b.insert(b.end(), info.begin(), info.end());
  return b;
}

void encryption_seeds(const fs::path& dir) {
  namespace t = accessdb::crypto::testing;
  // A zero length with no info: the one input for which the target accepts the None outcome.
  write(dir, "none", {0, 0});
  write(dir, "rc4-cryptoapi", with_length(t::CryptoApiInfo{}.bytes()));
  write(dir, "standard-aes", with_length(t::CryptoApiInfo::standard_aes().bytes()));
  write(dir, "minimal-rc4", with_length(t::minimal_cryptoapi(4, 0x04, 0x6801, 128, 20)));
  write(dir, "minimal-aes", with_length(t::minimal_cryptoapi(3, 0x24, 0x660E, 128, 32)));
  // The agile form, built from the standard XML text.
  write(dir, "agile", with_length(t::agile_info(t::standard_agile_xml())));
  write(dir, "agile-empty", with_length(t::agile_info("")));
}

// Small Access files of every layout the reader knows: Jet3 and Jet4 rows (jump tables included), every
// column kind, long values in all three forms, both usage-map types, a definition over several pages, a
// database key, and an Access 2007 header.
ByteVec sample_file(std::uint8_t version, bool keyed, int map_type, bool long_definition) {
  namespace f = accessdb::format;
  using accessdb::testing::Column;
  using accessdb::testing::LongValueForm;
  using accessdb::testing::Value;
  // The version is passed through unchanged; here only version 0 differs in the columns and values
  // below.
  accessdb::testing::FileBuilder b(version);
  // A fixed key keeps the keyed seeds the same from run to run.
  if (keyed) b.set_database_key(0x6B39DAC7);

  std::vector<Column> columns = {
      Column::fixed_col("Id", f::kTypeLong),        Column::fixed_col("Flag", f::kTypeBoolean),
      Column::fixed_col("B", f::kTypeByte),         Column::fixed_col("I", f::kTypeInteger),
      Column::fixed_col("Cash", f::kTypeMoney),     Column::fixed_col("F", f::kTypeSingle),
      Column::fixed_col("D", f::kTypeDouble),       Column::fixed_col("When", f::kTypeDateTime),
      Column::fixed_col("G", f::kTypeGuid),         Column::variable("Ring", f::kTypeText),
      Column::variable("Notes", f::kTypeMemo),      Column::variable("Photo", f::kTypeOle),
      Column::variable("Raw", f::kTypeBinary),
  };
  // Every version but 0 adds three more column kinds, and the values below add one matching value
  // for each.
  if (version != 0) {
    Column numeric = Column::fixed_col("N", f::kTypeNumeric);
    numeric.precision = 24;
    numeric.scale = 10;
    columns.push_back(numeric);
    columns.push_back(Column::fixed_col("Big", f::kTypeBigInt));
    columns.push_back(Column::variable("Ext", f::kTypeDateTimeExtended));
  }
  if (long_definition) {
    // Sixty extra named columns lengthen the definition; each name adds its own bytes to it.
    for (int i = 0; i < 60; ++i) columns.push_back(Column::variable("extra column " + std::to_string(i), f::kTypeText));
  }
  accessdb::testing::Table t("Kuslar", columns);
  t.map_type = map_type;
  // Nine rows against four a page: if each page takes at most four, the rows span pages of 4, 4
  // and 1.
  t.rows_per_page = 4;

  // The longest slice below is 40 + 200 * 8 = 1640 bytes, well within these 3000.
  const std::string long_text(3000, 'x');
  const ByteVec memo_bytes(long_text.begin(), long_text.end());
  const ByteVec guid = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  ByteVec numeric(17, 0);
  numeric[16] = 42;
  const std::string ext = "0000000000000738000:0000000000000000000:7 ";
  const LongValueForm forms[] = {LongValueForm::Inline, LongValueForm::SingleRow, LongValueForm::Chain};
  for (int i = 0; i < 9; ++i) {
    // forms[i % 3] rotates the three forms, so each form gets three rows, with memo lengths 40,
    // 240, 440 and so on.
    const ByteVec memo = b.long_value(ByteVec(memo_bytes.begin(), memo_bytes.begin() + 40 + 200 * i),
                                      forms[i % 3], 700);
    // Values follow the column order one for one: thirteen here for the thirteen base columns.
    std::vector<Value> values = {std::int64_t{i}, i % 2 == 0, std::int64_t{i}, std::int64_t{-i},
                                 std::int64_t{12345 * i}, 0.1 * i, 1.5 * i, 45000.25 + i, guid,
                                 std::string("TR-") + std::to_string(i), memo, b.long_value(guid, forms[(i + 1) % 3]),
                                 ByteVec(static_cast<std::size_t>(i), 0xAB)};
    if (version != 0) {
      values.push_back(numeric);
      values.push_back(std::int64_t{-9} * i);
      values.push_back(ByteVec(ext.begin(), ext.end()));
    }
    // Only the sixth row (i == 5) carries the 0x4000 flag word; every other row carries 0.
    t.rows.push_back({b.encode_row(t.columns, values), static_cast<std::uint16_t>(i == 5 ? 0x4000 : 0)});
  }
  b.add_table(t);
  // A second catalog entry besides the table, so the catalog holds more than one object.
  b.add_catalog_object("Form1", -32768, 99);
  return b.build();
}

void access_file_seeds(const fs::path& dir) {
  // Six files, covering versions 0 to 3, both map types, keyed and unkeyed files, and long
  // definitions.
  write(dir, "jet3", sample_file(0, false, 0, false));
  write(dir, "jet4", sample_file(1, false, 0, false));
  write(dir, "jet4-keyed-map1", sample_file(1, true, 1, false));
  write(dir, "jet3-map1-long-definition", sample_file(0, false, 1, true));
  write(dir, "ace12-long-definition", sample_file(2, false, 0, true));
  write(dir, "ace14-keyed", sample_file(3, true, 0, false));
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count writes nothing and exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const fs::path root = argv[1];
  // Each subdirectory is named after the target that reads it, giving DIR/<target>/.
  encryption_seeds(root / "fuzz_encryption_info");
  access_file_seeds(root / "fuzz_access_file");
  return 0;
}
