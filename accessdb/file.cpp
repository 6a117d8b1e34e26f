// Opening an Access file: header, format, page reads with the one-page cache, and row location.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "accessdb/bytes.h"
#include "accessdb/crypto/encryption_info.h"
#include "accessdb/database.h"
#include "accessdb/format.h"
#include "accessdb/rc4.h"

namespace accessdb {

namespace {

// Turns an errno value into an I/O error that carries the system's message text for it.
JetError os_error(int err) { return JetError::io(std::strerror(err)); }

// Reads exactly `out.size()` bytes at `offset` with positioned reads (one system call per page, no
// stdio buffer in between). A read that ends early is an I/O error.
Result<Ok> read_exact(std::FILE* f, std::uint64_t offset, std::span<std::uint8_t> out) {
  // pread works on the descriptor beneath the stream, so the FILE's own position and buffer are
  // neither used nor moved.
  const int fd = fileno(f);
  std::size_t done = 0;
  while (done < out.size()) {
    // Stops before offset plus done would pass the largest off_t, which the cast on the pread call
    // could not hold.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - done) {
      return JetError::io("file offset too large");
    }
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      // A read interrupted by a signal is retried with the same arguments; short positive reads
      // just advance done and loop for the rest.
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return JetError::io("unexpected end of file");
    done += static_cast<std::size_t>(n);
  }
  return Ok{};
}

}  // namespace

void AccessDatabase::FileCloser::operator()(std::FILE* f) const noexcept {
  if (f != nullptr) std::fclose(f);
}

AccessDatabase::AccessDatabase(AccessDatabase&&) noexcept = default;
AccessDatabase& AccessDatabase::operator=(AccessDatabase&&) noexcept = default;
AccessDatabase::~AccessDatabase() = default;

// Only whole pages count, numbered from 0: a 10,000-byte Jet4 file holds 2 whole 4096-byte pages,
// so the last page is 1 and its 1808 trailing bytes are never read.
std::uint64_t AccessDatabase::max_page() const {
  const std::uint64_t pages = file_length_ / format_.page_size;
  return pages == 0 ? 0 : pages - 1;
}

// RC4 undoes itself, so applying the fixed header key to the span at offset 24 restores the plain
// fields: 126 bytes for Jet3, 128 for the others. A buffer too short for the span is left
// unchanged.
void decrypt_header(std::vector<std::uint8_t>& page0, std::uint8_t version) {
  const std::size_t length =
      version == format::kVersionJet3 ? format::kJet3HeaderScrambleLength : format::kJet4HeaderScrambleLength;
  if (page0.size() < format::kHeaderScrambleStart + length) return;
  rc4_apply(format::kHeaderKey, std::span<std::uint8_t>(page0).subspan(format::kHeaderScrambleStart, length));
}

Result<AccessDatabase> open_database(const std::string& path) {
  AccessDatabase db;
  db.file_.reset(std::fopen(path.c_str(), "rb"));
  if (!db.file_) return os_error(errno);
  std::FILE* f = db.file_.get();

  struct stat st {};
  if (fstat(fileno(f), &st) != 0) return os_error(errno);
  // fopen can succeed on a directory, so the mode from fstat is checked and a directory is refused
  // as EISDIR.
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  db.file_length_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;

  // The first 21 bytes, before anything else: they hold the version byte.
  std::uint8_t probe[format::kHeaderProbeLength];
  if (db.file_length_ < sizeof probe) return JetError::file_too_small(sizeof probe, db.file_length_);
  if (auto r = read_exact(f, 0, probe); !r) return r.error();

  const std::uint8_t version = probe[format::kVersionOffset];
  // Versions 0 to 6 are accepted; Jet3 (0) gets the 2048-byte layout and every other accepted
  // value gets the Jet4 one.
  if (version > format::kVersionMax) return JetError::format(JetFormatError::unknown_version(version));
  db.version_ = version;
  db.format_ = version == format::kVersionJet3 ? JetFormat::jet3_format() : JetFormat::jet4_format();

  // Page 0 whole, its header unscrambled.
  const std::uint32_t page_size = db.format_.page_size;
  if (db.file_length_ < page_size) return JetError::file_too_small(page_size, db.file_length_);
  db.header_page_.resize(page_size);
  if (auto r = read_exact(f, 0, db.header_page_); !r) return r.error();
  // Work starts at the bytes read so far, which is 21 + 4096 = 4117 for Jet4.
  db.work_ = sizeof probe + page_size;
  // Unscrambled before any field is loaded, because code page, database key and sort order all lie
  // inside the scrambled span.
  decrypt_header(db.header_page_, version);

  const Bytes header(db.header_page_);
  db.code_page_ = bytes::load_u16(header.data() + format::kCodePageOffset);
  // A non-zero key makes read_page decrypt every page after page 0.
  db.db_key_ = bytes::load_u32(header.data() + format::kDatabaseKeyOffset);
  db.sort_order_ = version == format::kVersionJet3
                       ? bytes::load_u16(header.data() + format::kJet3SortOrderOffset)
                       : bytes::load_u16(header.data() + format::kJet4SortOrderOffset);

  // Access 2007 and later: a declared encryption description refuses the file.
  if (version >= format::kVersionAce12) {
    const crypto::EncryptionCheck check = crypto::read_encryption_info(header);
    switch (check.outcome) {
      case crypto::EncryptionCheck::Outcome::None:
        break;
      case crypto::EncryptionCheck::Outcome::Declared:
        return JetError::password_protected();
      case crypto::EncryptionCheck::Outcome::Error:
        return JetError::unsupported_encryption(check.reason);
    }
  }
  db.cache_.resize(page_size);
  // One bit per page from 0 to max_page, 64 to a word, so a last page of 130 needs 130/64 + 1 = 3
  // words. Both bitmaps start clear, so each page's first read goes to the one-page cache.
  const std::size_t words = static_cast<std::size_t>(db.max_page() / 64 + 1);
  db.read_once_.assign(words, 0);
  db.kept_.assign(words, 0);
  return db;
}

Result<Bytes> read_page(AccessDatabase& db, std::uint32_t page) {
  if (page > db.max_page()) return JetError::page_out_of_range(page, db.max_page());
  // Page 0 comes from the header copy, unscrambled at open and never decrypted with the database
  // key.
  if (page == 0) return Bytes(db.header_page_);
  if (db.cached_page_ == static_cast<std::int64_t>(page)) return Bytes(db.cache_);

  const std::uint32_t page_size = db.format_.page_size;
  // Page 130 sits in word 2, bit 2.
  const std::size_t word = page / 64;
  const std::uint64_t bit = std::uint64_t{1} << (page % 64);
  if ((db.kept_[word] & bit) != 0) return Bytes(db.kept_pages_.get() + std::uint64_t{page} * page_size, page_size);

  // A page read before is kept from now on; a first read goes to the one-page cache.
  const bool again = (db.read_once_[word] & bit) != 0;
  // The keep buffer is allocated once, at the first repeated read, with a slot for every page up
  // to max_page, so views into it are not moved by later reads.
  if (again && !db.kept_pages_) db.kept_pages_.reset(new std::uint8_t[(db.max_page() + 1) * page_size]);
  const std::span<std::uint8_t> out =
      again ? std::span<std::uint8_t>(db.kept_pages_.get() + std::uint64_t{page} * page_size, page_size)
            : std::span<std::uint8_t>(db.cache_);
  if (!again) db.cached_page_ = -1;  // the buffer is about to change; a failed read leaves no page cached
  db.work_ += page_size;             // charged before the read: a failed read costs as much
  if (auto r = read_exact(db.file_.get(), static_cast<std::uint64_t>(page) * page_size, out); !r) {
    return r.error();
  }
  // Each page gets its own key, the database key XOR the page number stored as four little-endian
  // bytes: key 0x12345678 on page 3 gives 0x1234567B.
  if (db.db_key_ != 0) {
    std::uint8_t key[4];
    bytes::store_u32(key, db.db_key_ ^ page);
    rc4_apply(key, out);
  }
  // The bitmaps change only after a full read and decryption, so a failed read leaves the page
  // unmarked and the next request reads it again.
  if (again) {
    db.kept_[word] |= bit;
  } else {
    db.read_once_[word] |= bit;
    db.cached_page_ = page;
  }
  // For a first read this view points into the cache, which the next first read of another page
  // overwrites.
  return Bytes(out);
}

// Row-offset entries follow the u16 row count, one u16 per row. Rows are packed from the page end
// downward, so each row ends where the one before it starts.
Result<RowExtent> locate_row(Bytes page, const JetFormat& format, std::uint32_t page_number, std::uint16_t row) {
  const std::uint64_t count_offset = format.row_count_offset;
  const auto count = bytes::u16_at(page, count_offset);
  if (!count) return JetError::invalid_row(row, page_number, "page too small for row count");
  if (row >= *count) return JetError::invalid_row(row, page_number, "row index exceeds row count");
  // With Jet4's count at 12, row 3's entry sits at 12 + 2 + 6 = 20.
  const std::uint64_t entry_offset = count_offset + 2 + 2 * static_cast<std::uint64_t>(row);
  const auto entry = bytes::u16_at(page, entry_offset);
  if (!entry) return JetError::invalid_row(row, page_number, "row offset table overflow");

  const std::uint32_t start = *entry & format::kRowOffsetMask;
  std::uint32_t end = format.page_size;
  // Row 0 runs to the page end. A later row ends at the previous entry's masked start, so entries
  // 0x0F00 then 0x0E80 give row 1 the bytes 0x0E80 to 0x0F00.
  if (row > 0) end = bytes::load_u16(page.data() + entry_offset - 2) & format::kRowOffsetMask;
  if (start >= end || end > page.size()) return JetError::invalid_row(row, page_number, "invalid row offsets");
  return RowExtent{start, end};
}

Result<Bytes> row_view(AccessDatabase& db, RowPointer pointer) {
  const std::uint32_t page_number = row_pointer_page(pointer);
  const auto row = static_cast<std::uint16_t>(row_pointer_row(pointer));
  auto page = read_page(db, page_number);
  if (!page) return page.error();
  auto extent = locate_row(*page, db.format(), page_number, row);
  if (!extent) return extent.error();
  return page->subspan(extent->start, extent->end - extent->start);
}

Result<std::vector<std::uint8_t>> read_row_bytes(AccessDatabase& db, RowPointer pointer) {
  auto row = row_view(db, pointer);
  if (!row) return row.error();
  // The bytes are copied so they outlast the next page read, which may reuse the cache.
  return std::vector<std::uint8_t>(row->begin(), row->end());
}

}  // namespace accessdb
