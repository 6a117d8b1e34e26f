// An open Access file: its format, header facts and one-page cache.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "accessdb/bytes.h"
#include "accessdb/error.h"
#include "accessdb/types.h"

namespace accessdb {

class AccessDatabase {
 public:
  AccessDatabase(const AccessDatabase&) = delete;
  AccessDatabase& operator=(const AccessDatabase&) = delete;
  AccessDatabase(AccessDatabase&&) noexcept;
  AccessDatabase& operator=(AccessDatabase&&) noexcept;
  ~AccessDatabase();

  [[nodiscard]] const JetFormat& format() const { return format_; }
  [[nodiscard]] std::uint8_t version() const { return version_; }
  [[nodiscard]] bool is_jet3() const { return format_.jet3; }
  [[nodiscard]] std::uint16_t code_page() const { return code_page_; }
  [[nodiscard]] std::uint32_t database_key() const { return db_key_; }
  // Default sort order (LCID) of the header: u16 at 58 in Jet3, at 110 in Jet4.
  [[nodiscard]] std::uint32_t sort_order() const { return sort_order_; }
  [[nodiscard]] std::uint64_t file_length() const { return file_length_; }
  // Highest readable page number: file length / page size - 1, or 0 when that is negative.
  [[nodiscard]] std::uint64_t max_page() const;

  // Units of work done on this file so far (see docs/design.md): each page read from the file costs
  // the page size, a failed read included; the row reader adds what it does with the bytes (slots,
  // rows, layout checks, cells, long-value rows). A page is read from the file at most twice, so page
  // reads cost at most twice the file.
  [[nodiscard]] std::uint64_t work() const { return work_; }
  void add_work(std::uint64_t units) { work_ += units; }

 private:
  friend Result<AccessDatabase> open_database(const std::string& path);
  friend Result<Bytes> read_page(AccessDatabase& db, std::uint32_t page);
  AccessDatabase() = default;

  struct FileCloser {
    void operator()(std::FILE* f) const noexcept;
  };
  std::unique_ptr<std::FILE, FileCloser> file_;
  JetFormat format_{};
  std::uint8_t version_ = 0;
  std::uint16_t code_page_ = 0;
  std::uint32_t db_key_ = 0;
  std::uint32_t sort_order_ = 0;
  std::uint64_t file_length_ = 0;
  std::vector<std::uint8_t> header_page_;  // page 0, header unscrambled
  std::vector<std::uint8_t> cache_;        // the last page read from the file for the first time
  std::int64_t cached_page_ = -1;
  // A page read from the file a second time is kept: one bit per page says it was read before, one that
  // it is kept in `kept_pages_` (page n at n * page size; allocated at the first need, and taking memory
  // only where written). So no page is read from the file, or decoded, more than twice.
  std::vector<std::uint64_t> read_once_;
  std::vector<std::uint64_t> kept_;
  std::unique_ptr<std::uint8_t[]> kept_pages_;
  std::uint64_t work_ = 0;
};

// Opens a .mdb / .accdb file for reading. See the error texts in error.h.
Result<AccessDatabase> open_database(const std::string& path);

// The bytes of one page, valid until the next page read on the same database.
Result<Bytes> read_page(AccessDatabase& db, std::uint32_t page);

// The bytes of the row that `pointer` names (deleted and lookup rows included), valid until the next
// page read on the same database.
Result<Bytes> row_view(AccessDatabase& db, RowPointer pointer);

// A copy of the bytes of the row that `pointer` names.
Result<std::vector<std::uint8_t>> read_row_bytes(AccessDatabase& db, RowPointer pointer);

// Where one row of a data page lies: bytes [start, end) of the page.
struct RowExtent {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// The row-location rule, shared by read_row_bytes and the row reader. `page` holds the page's bytes,
// `page_number` only names it in errors. The u16 row count sits at the format's row-count offset and one
// u16 row-offset entry per slot follows; an entry's low 13 bits are the row's start, the other bits are
// ignored here. Slot 0 ends at the page size, slot i where slot i - 1 starts. Errors are InvalidRow with
// "page too small for row count", "row index exceeds row count", "row offset table overflow" or
// "invalid row offsets", checked in that order.
Result<RowExtent> locate_row(Bytes page, const JetFormat& format, std::uint32_t page_number, std::uint16_t row);

// Values (page numbers or row pointers) already seen by one walk; stops walks that would loop. Values
// are kept as bits, 256 to a block (a row pointer's page, or 256 neighbouring pages), so a walk over
// every row of a file holds a few bytes per page, not a node per row.
class VisitedPages {
 public:
  VisitedPages() = default;
  VisitedPages(const VisitedPages&) = delete;
  VisitedPages& operator=(const VisitedPages&) = delete;

  // Adds `value` and reports whether it was present before.
  bool insert(std::uint32_t value) {
    const std::uint32_t key = value >> 8;
    if (last_ == nullptr || last_key_ != key) {
      last_ = &blocks_[key];  // elements of an unordered_map keep their address
      last_key_ = key;
    }
    std::uint64_t& word = (*last_)[(value & 0xFFu) >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (value & 63u);
    if ((word & bit) != 0) return true;
    word |= bit;
    ++size_;
    return false;
  }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  using Block = std::array<std::uint64_t, 4>;
  std::unordered_map<std::uint32_t, Block> blocks_;
  Block* last_ = nullptr;
  std::uint32_t last_key_ = 0;
  std::size_t size_ = 0;
};

// Unscrambles the header bytes of page 0 in place (RC4 with the format's fixed header key).
void decrypt_header(std::vector<std::uint8_t>& page0, std::uint8_t version);

}  // namespace accessdb
