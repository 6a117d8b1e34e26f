// What the reader holds while it decodes a long Memo, measured by counting the bytes that operator new
// hands out (this program's own replacement). A program of its own, so the count sees only these tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <numeric>
#include <string>
#include <variant>
#include <vector>

#include "accessdb/access.h"
#include "tests/accessdb/builder.h"
#include "tests/accessdb/hostile_files.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_new(std::size_t size) {
  void* p = std::malloc(size + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  const std::size_t live = g_live += size;
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + 16;
}

void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - 16;
  g_live -= *static_cast<std::size_t*>(base);
  std::free(base);
}

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace accessdb {
namespace {

namespace tb = testing;

struct Read {
  std::uint64_t rows = 0;
  bool exceeded = false;
  std::size_t memo = 0;       // bytes of the last row's Memo text
  std::size_t held = 0;       // the most bytes allocated at once during the read, beyond those before it
};

Read read_with_room(const std::vector<std::uint8_t>& bytes, std::uint64_t room_bytes) {
  tb::TempFile file(bytes);
  auto db = open_database(file.path());
  if (!db) throw std::runtime_error(db.error().text());
  auto catalog = read_catalog(*db);
  if (!catalog) throw std::runtime_error(catalog.error().text());
  const auto entry = std::find_if(catalog->begin(), catalog->end(), [](const CatalogEntry& e) { return e.name == "T"; });
  if (entry == catalog->end()) throw std::runtime_error("no table T");
  auto def = read_table_definition(*db, entry->name, entry->page);
  if (!def) throw std::runtime_error(def.error().text());
  std::vector<std::size_t> all(def->columns.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  Read out;
  TextRoom room{room_bytes};
  const std::size_t before = g_live.load();
  g_peak = before;
  auto skipped = for_each_table_row(*db, *def, all, [&out](AccessRow&& cells) {
    ++out.rows;
    if (const auto* text = std::get_if<std::string>(&cells.back())) out.memo = text->size();
    return true;
  }, &room);
  out.held = g_peak.load() - before;
  if (!skipped) throw std::runtime_error(skipped.error().text());
  out.exceeded = room.exceeded;
  return out;
}

// A Memo of 4 MiB of compressed text after 20 plain rows. It used to be gathered whole, then expanded to a
// 16-bit unit per byte, then converted, before anyone looked at its size: 4 bytes held per byte of it.
// Now its text is decoded from its rows as they come and dropped once it passes the room, so a read
// with room for 64 KiB holds little more than that; with room for it all, the text alone.
TEST(LongMemoMemory, TextIsCheckedAgainstTheRoomBeforeItIsHeld) {
  constexpr std::uint64_t kMemo = 4u << 20;
  const std::vector<std::uint8_t> bytes = tb::long_memo_after_rows(3, 20, kMemo);

  const Read small = read_with_room(bytes, 64u << 10);
  EXPECT_TRUE(small.exceeded);
  EXPECT_EQ(small.rows, 20u);  // the row of the Memo is not handed over
  EXPECT_LT(small.held, 256u << 10);

  const Read enough = read_with_room(bytes, kMemo);
  EXPECT_FALSE(enough.exceeded);
  EXPECT_EQ(enough.rows, 21u);
  EXPECT_EQ(enough.memo, kMemo);
  EXPECT_LT(enough.held, kMemo + (kMemo / 4));

  const Read one_short = read_with_room(bytes, kMemo - 1);
  EXPECT_TRUE(one_short.exceeded);
}

}  // namespace
}  // namespace accessdb
