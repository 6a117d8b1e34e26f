/*
 * Turns a usage-map row into the list of page numbers it marks. read_usage_map copies the row
 * through read_row_bytes and hands it to decode_usage_map, which picks the layout from byte 0.
 * Type 0 keeps its bitmap in the row itself, and type 1 holds pointers to bitmap pages fetched
 * with read_page. Both paths feed append_bits, which charges work to the database.
 */
#include "accessdb/map.h"

#include "accessdb/format.h"

namespace accessdb {

namespace {

// Appends the pages of the set bits of `bitmap`, the first bit naming page `first`.
Result<Ok> append_bits(AccessDatabase& db, Bytes bitmap, std::uint64_t first, std::uint64_t last_allowed,
                       std::vector<std::uint32_t>& pages) {
  db.add_work(bitmap.size());  // the bytes scanned, and each page listed below
  for (std::size_t i = 0; i < bitmap.size(); ++i) {
    const std::uint8_t byte = bitmap[i];
    if (byte == 0) continue;
    for (unsigned j = 0; j < 8; ++j) {
      if ((byte & (1u << j)) == 0) continue;
      // Bit j of byte i names page first + 8i + j, so with first 100, bit 3 of byte 2 is page 119.
      const std::uint64_t page = first + 8 * static_cast<std::uint64_t>(i) + j;
      if (page > UINT32_MAX) return JetError::invalid_usage_map("page number overflows");
      if (page > last_allowed) return JetError::invalid_usage_map("map names a page outside the file");
      pages.push_back(static_cast<std::uint32_t>(page));
      db.add_work(1);
    }
  }
  return Ok{};
}

}  // namespace

Result<std::vector<std::uint32_t>> decode_usage_map(AccessDatabase& db, Bytes row) {
  const auto map_type = bytes::u8_at(row, 0);
  if (!map_type) return JetError::invalid_usage_map("empty map row");
  std::vector<std::uint32_t> pages;

  if (*map_type == format::kMapTypeInline) {
    const auto start = bytes::u32_at(row, format::kInlineMapStartOffset);
    if (!start) return JetError::invalid_usage_map("map row too short");
    // The whole rest of the row is bitmap: real maps run past 64 / 128 bytes.
    auto r = append_bits(db, row.subspan(format::kInlineMapBitmapOffset), *start, UINT32_MAX, pages);
    if (!r) return r.error();
    return pages;
  }

  if (*map_type == format::kMapTypePages) {
    const std::uint64_t page_size = db.format().page_size;
    // A bitmap page covers 8 pages per byte after its 4-byte header: (4096 - 4) * 8 = 32736 pages
    // for Jet4.
    const std::uint64_t pages_per_bitmap = (page_size - format::kUsageBitmapOffset) * 8;
    // Bytes short of a whole pointer are ignored, so a 10-byte row gives (10 - 1) / 4 = 2
    // pointers.
    const std::uint64_t pointer_count = (row.size() - format::kPageMapFirstPointer) / 4;
    for (std::uint64_t k = 0; k < pointer_count; ++k) {
      const std::uint32_t bitmap_page = bytes::load_u32(row.data() + format::kPageMapFirstPointer + 4 * k);
      // A zero pointer still counts in k, so later bitmap pages keep their page ranges.
      if (bitmap_page == 0) continue;
      auto page = read_page(db, bitmap_page);
      if (!page) return page.error();
      if ((*page)[0] != format::kPageTypeUsageBitmap) {
        return JetError::invalid_usage_map("bitmap page is not a usage bitmap page");
      }
      auto r = append_bits(db, page->subspan(format::kUsageBitmapOffset), k * pages_per_bitmap, db.max_page(), pages);
      if (!r) return r.error();
    }
    return pages;
  }

  return JetError::invalid_usage_map("unknown map type");
}

Result<std::vector<std::uint32_t>> read_usage_map(AccessDatabase& db, RowPointer map_row) {
  auto row = read_row_bytes(db, map_row);
  if (!row) {
    // A row that cannot be located becomes a bad map carrying the row's reason; I/O and range
    // errors pass through unchanged.
    if (row.error().kind() == JetError::Kind::InvalidRow) return JetError::invalid_usage_map(row.error().detail());
    return row.error();
  }
  return decode_usage_map(db, *row);
}

}  // namespace accessdb
