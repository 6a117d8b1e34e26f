#include "accessdb/data/long_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "page_fixture.h"

namespace accessdb {
namespace {

using fixture::Bytes8;
using fixture::Slot;

constexpr RowPointer ptr(std::uint32_t page, std::uint32_t row) { return (page << 8) | row; }

// A 12-byte long-value reference, optionally followed by inline data.
Bytes8 ref(std::uint32_t head, RowPointer pointer, const Bytes8& tail = {}) {
  Bytes8 f;
  fixture::append_u32(f, head);
  fixture::append_u32(f, pointer);
  fixture::append_u32(f, 0xDEADBEEF);
  fixture::append(f, tail);
  return f;
}

Bytes8 chain_row(RowPointer next, std::size_t n, std::uint8_t fill) {
  Bytes8 r;
  fixture::append_u32(r, next);
  r.insert(r.end(), n, fill);
  return r;
}

Bytes8 seq(std::size_t from, std::size_t to) {
  Bytes8 v;
  for (std::size_t i = from; i < to; ++i) v.push_back(static_cast<std::uint8_t>(i));
  return v;
}

class LongValueTest : public ::testing::Test {
 protected:
  // Page 1: two chain rows of 2,000 data bytes; the second points beyond the file.
  // Page 2: a two-row chain of 1,500 bytes, a loop, 4-byte rows, a broken chain, a short row, a plain row.
  LongValueTest()
      : file_({fixture::header_page(1),
               fixture::data_page(false, {{chain_row(ptr(1, 1), 2000, 'a')}, {chain_row(ptr(999, 0), 2000, 'b')}}),
               fixture::data_page(false,
                                  {
                                      {chain_row(ptr(2, 1), 1000, 'c')},  // 0
                                      {chain_row(0, 500, 'd')},           // 1
                                      {chain_row(ptr(2, 3), 10, 'e')},    // 2: loop with 3
                                      {chain_row(ptr(2, 2), 10, 'f')},    // 3
                                      {chain_row(ptr(2, 5), 0, 0)},       // 4: four bytes, no data
                                      {chain_row(0, 3, 'z')},             // 5
                                      {chain_row(ptr(50, 0), 5, 'q')},    // 6: next lies beyond the file
                                      {Bytes8{1, 2, 3}},                  // 7: too short for a chain row
                                      {seq(0, 30)},                       // 8: a plain 30-byte row
                                      {chain_row(ptr(2, 4), 2, 'y')},     // 9: 4 -> 5 after it
                                      {chain_row(ptr(2, 10), 3, 's')},    // 10: points at itself
                                  })}),
        db_(file_.open()) {}

  std::optional<Bytes8> read(const Bytes8& field) { return read_long_value(db_, field); }

  fixture::TestDb file_;
  AccessDatabase db_;
};

TEST_F(LongValueTest, InlineForm) {
  const Bytes8 twenty = ref(0x80000005, 0, seq(100, 108));
  EXPECT_EQ(read(twenty), seq(100, 105));                 // bytes 12..16
  EXPECT_EQ(read(ref(0x80000064, 0, seq(100, 108))), seq(100, 108));  // length 100: up to the field's end
  EXPECT_EQ(read(Bytes8{0x05, 0, 0, 0x80}), Bytes8{});    // 4 bytes: empty data, not nothing
  EXPECT_EQ(read(ref(0x80000005, 0)), Bytes8{});          // 12 bytes
  EXPECT_EQ(read(Bytes8{0x05, 0, 0x80}), std::nullopt);   // 3 bytes
}

TEST_F(LongValueTest, SingleRowFormTakesTheWholeRow) {
  EXPECT_EQ(read(ref(0x4000000A, ptr(2, 8))), seq(0, 30));  // length 10, row of 30: all 30
  const Bytes8 seven = {0x0A, 0, 0, 0x40, 0x08, 0x02, 0};
  EXPECT_EQ(read(seven), std::nullopt);
  EXPECT_EQ(read(ref(0x4000000A, ptr(2, 40))), std::nullopt);   // row index beyond the row count
  EXPECT_EQ(read(ref(0x4000000A, ptr(77, 0))), std::nullopt);   // page beyond the file
}

TEST_F(LongValueTest, ChainForm) {
  const struct {
    const char* what;
    Bytes8 field;
    std::optional<Bytes8> data;
  } cases[] = {
      {"pointer 0: empty whatever the length", ref(3000, 0), Bytes8{}},
      {"length 0, readable row: empty", ref(0, ptr(2, 5)), Bytes8{}},
      {"length 0, unreadable row: nothing", ref(0, ptr(60, 0)), std::nullopt},
      {"field of 7 bytes", Bytes8{0, 0, 0, 0, 1, 1, 0}, std::nullopt},
      {"two rows of 2,000, length 3,000: next pointer of the second not followed", ref(3000, ptr(1, 0)), [] {
         Bytes8 v(2000, 'a');
         v.insert(v.end(), 1000, 'b');
         return v;
       }()},
      {"chain ends after 1,500 of 3,000 bytes", ref(3000, ptr(2, 0)), [] {
         Bytes8 v(1000, 'c');
         v.insert(v.end(), 500, 'd');
         return v;
       }()},
      {"rows pointing at each other", ref(100, ptr(2, 2)), std::nullopt},
      {"a row that points at itself", ref(100, ptr(2, 10)), std::nullopt},
      {"4-byte rows add nothing but are followed", ref(10, ptr(2, 9)), Bytes8{'y', 'y', 'z', 'z', 'z'}},
      {"second row beyond the file", ref(100, ptr(2, 6)), std::nullopt},
      {"second row beyond the file, length reached first", ref(5, ptr(2, 6)), Bytes8(5, 'q')},
      {"row shorter than 4 bytes", ref(100, ptr(2, 7)), std::nullopt},
      {"both top bits set", ref(0xC0000000 | 3000, ptr(1, 0)), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.field), c.data) << c.what;
}

TEST_F(LongValueTest, DatabaseStaysUsableAfterAFailedChain) {
  EXPECT_EQ(read(ref(100, ptr(2, 6))), std::nullopt);
  EXPECT_EQ(read(ref(0x4000000A, ptr(2, 8))), seq(0, 30));
}

}  // namespace
}  // namespace accessdb
