#include "accessdb/data/long_value.h"

#include <algorithm>

#include "accessdb/bytes.h"

namespace accessdb {

std::optional<std::span<const std::uint8_t>> inline_long_value(std::span<const std::uint8_t> field) {
  using namespace long_value;
  if (field.size() < 4) return std::nullopt;
  const std::uint32_t head = bytes::load_u32(field.data());
  if ((head & kFormMask) != kFormInline) return std::nullopt;
  const std::uint64_t length = head & kLengthMask;
  const std::size_t from = std::min<std::size_t>(kReferenceSize, field.size());
  const std::size_t to = static_cast<std::size_t>(std::min<std::uint64_t>(kReferenceSize + length, field.size()));
  return field.subspan(from, to - from);
}

std::uint64_t long_value_capacity(const AccessDatabase& db, std::span<const std::uint8_t> field, std::uint64_t budget) {
  using namespace long_value;
  if (field.size() < 4) return 0;
  const std::uint32_t head = bytes::load_u32(field.data());
  const std::uint64_t most = (head & kFormMask) == kFormSingleRow ? db.format().page_size : head & kLengthMask;
  return std::min({most, budget, db.file_length()});
}

bool for_each_long_value_piece(AccessDatabase& db, std::span<const std::uint8_t> field, std::uint64_t& budget,
                               const std::function<void(std::span<const std::uint8_t>)>& on_piece) {
  using namespace long_value;
  if (field.size() < 4) return false;
  const std::uint32_t head = bytes::load_u32(field.data());
  const std::uint64_t length = head & kLengthMask;
  const std::uint32_t form = head & kFormMask;

  if (form != kFormSingleRow && form != kFormChain) return false;
  if (field.size() < kPointerOffset + 4) return false;
  RowPointer current = bytes::load_u32(field.data() + kPointerOffset);

  // Reads one row and charges it: its bytes and slot entry, or a page when it cannot be read (the read
  // may have gone to the file). Nothing when the row cannot be read or the budget does not cover it.
  const auto read_row = [&db, &budget](RowPointer pointer) -> std::optional<Bytes> {
    auto row = row_view(db, pointer);
    const std::uint64_t cost = row ? row->size() + kSlotEntrySize : db.format().page_size;
    db.add_work(cost);
    if (cost > budget) {
      budget = 0;
      return std::nullopt;
    }
    budget -= cost;
    if (!row) return std::nullopt;
    return *row;
  };

  if (form == kFormSingleRow) {
    const auto row = read_row(current);
    if (!row) return false;
    on_piece(*row);
    return true;
  }

  VisitedPages visited;
  std::uint64_t taken = 0;
  while (current != 0) {
    if (visited.insert(current)) return false;  // the chain loops
    const auto row = read_row(current);
    if (!row || row->size() < kChainNextSize) return false;
    const RowPointer next = bytes::load_u32(row->data());
    // Take no more than the stated length needs.
    const std::uint64_t take = std::min<std::uint64_t>(row->size() - kChainNextSize, length - taken);
    on_piece(row->subspan(kChainNextSize, static_cast<std::size_t>(take)));
    taken += take;
    if (taken >= length) break;
    current = next;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> read_long_value(AccessDatabase& db, std::span<const std::uint8_t> field) {
  std::uint64_t unlimited = UINT64_MAX;
  return read_long_value(db, field, unlimited);
}

std::optional<std::vector<std::uint8_t>> read_long_value(AccessDatabase& db, std::span<const std::uint8_t> field,
                                                         std::uint64_t& budget) {
  using namespace long_value;
  if (const auto data = inline_long_value(field)) return std::vector<std::uint8_t>(data->begin(), data->end());
  // Room for all the data the value can hold, made once the data has passed a first small reservation
  // (so a value whose stated length is far above its rows costs no large allocation), and then never
  // copied while it grows; a reservation is address space until written.
  std::vector<std::uint8_t> data;
  std::uint64_t room = long_value_capacity(db, field, budget);
  if (budget == UINT64_MAX) room = std::min<std::uint64_t>(room, kMaxInitialCapacity);
  data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(room, kFirstReservation)));
  const bool read = for_each_long_value_piece(db, field, budget, [&data, &room](Bytes piece) {
    if (data.size() + piece.size() > data.capacity() && room > data.capacity()) {
      data.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(room, data.size() + piece.size())));
    }
    data.insert(data.end(), piece.begin(), piece.end());
  });
  if (!read) return std::nullopt;
  return data;
}

}  // namespace accessdb
