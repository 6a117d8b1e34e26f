// Whole files with an encryption description, sent through vandrel-invoke to parse_access_table: the
// page reads the refusal that the description decides, and a file that declares none reads its table.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder.h"
#include "crypto_fixtures.h"
#include "tests/support/tool_run.h"

namespace accessdb::crypto {
namespace {

namespace fs = std::filesystem;
using testing::ByteVec;

using test_support::ToolRun;

// Runs `vandrel-invoke parse_access_table` on the file's bytes and the table name "Birds".
ToolRun invoke_parse_access_table(const ByteVec& file) {
  return test_support::run_tool(VANDREL_INVOKE, "parse_access_table",
                                test_support::access_table_request(file, R"("Birds")"));
}

// A file with one table of one row, and `info` behind the u16 length at page-0 offset 665.
ByteVec file_with(std::uint8_t version, const ByteVec& info, long length = -1) {
  accessdb::testing::FileBuilder b(version);
  b.set_database_key(0x5A17C0DE);
  accessdb::testing::Table t{"Birds", {accessdb::testing::Column::fixed_col("Id", format::kTypeLong),
                                       accessdb::testing::Column::variable("Ring", format::kTypeText)}};
  t.rows.push_back({b.encode_row(t.columns, {std::int64_t{7}, std::string("TR-2024-7")})});
  b.add_table(t);
  ByteVec field;
  testing::put_u16(field, static_cast<std::uint16_t>(length < 0 ? static_cast<long>(info.size()) : length));
  field.insert(field.end(), info.begin(), info.end());
  b.set_header_bytes(665, field);
  return b.build();
}

TEST(EncryptedFileInvoke, PageReadsTheRefusal) {
  const std::string kPassword = "\"Access dosyasi acilamadi: this database is password-protected\"\n";
  const ByteVec rc4 = testing::CryptoApiInfo{}.bytes();
  const struct {
    const char* what;
    ByteVec file;
    int status;
    std::string reply;  // the whole reply, or "" for a table read
  } cases[] = {
      {"no description: the table is read", file_with(2, rc4, 0), 0, ""},
      {"Jet4 file: what stands at 665 is not read", file_with(1, rc4), 0, ""},
      {"RC4 CryptoAPI", file_with(2, rc4), 1, kPassword},
      {"Standard AES", file_with(3, testing::CryptoApiInfo::standard_aes().bytes()), 1, kPassword},
      {"Agile", file_with(5, testing::agile_info(testing::standard_agile_xml())), 1, kPassword},
      {"Extensible", file_with(2, ByteVec{3, 0, 3, 0}), 1,
       "\"Access dosyasi acilamadi: unsupported encryption: Extensible encryption (v3/4.3) is not supported\"\n"},
      {"Agile without a spinCount",
       file_with(4, testing::agile_info(
                        R"(<keyData keyBits="256" blockSize="16" hashAlgorithm="SHA512" saltValue="QQ=="/>)"
                        R"(<c:encryptedKey encryptedKeyValue="QQ=="/>)")),
       1, "\"Access dosyasi acilamadi: unsupported encryption: missing encryptedKey.spinCount in EncryptionInfo\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = invoke_parse_access_table(c.file);
    EXPECT_EQ(run.status, c.status) << run.out.substr(0, 300);
    if (c.reply.empty()) {
      EXPECT_NE(run.out.find("\"TR-2024-7\""), std::string::npos) << run.out.substr(0, 300);
    } else {
      EXPECT_EQ(run.out, c.reply);
    }
  }
}

}  // namespace
}  // namespace accessdb::crypto
