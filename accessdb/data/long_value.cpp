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

std::optional<std::vector<std::uint8_t>> read_long_value(AccessDatabase& db, std::span<const std::uint8_t> field) {
  std::uint64_t unlimited = UINT64_MAX;
  return read_long_value(db, field, unlimited);
}

std::optional<std::vector<std::uint8_t>> read_long_value(AccessDatabase& db, std::span<const std::uint8_t> field,
                                                         std::uint64_t& budget) {
  using namespace long_value;
  if (const auto data = inline_long_value(field)) return std::vector<std::uint8_t>(data->begin(), data->end());
  if (field.size() < 4) return std::nullopt;
  const std::uint32_t head = bytes::load_u32(field.data());
  const std::uint64_t length = head & kLengthMask;
  const std::uint32_t form = head & kFormMask;

  if (form != kFormSingleRow && form != kFormChain) return std::nullopt;
  if (field.size() < kPointerOffset + 4) return std::nullopt;
  RowPointer current = bytes::load_u32(field.data() + kPointerOffset);

  // Takes the cost of one row read from the budget; false (budget spent) when it does not fit.
  const auto charge = [&budget](std::size_t row_length) {
    if (row_length > budget) {
      budget = 0;
      return false;
    }
    budget -= row_length;
    return true;
  };

  if (form == kFormSingleRow) {
    auto row = read_row_bytes(db, current);
    if (!row || !charge(row->size())) return std::nullopt;
    return std::move(row).value();
  }

  std::vector<std::uint8_t> data;
  data.reserve(static_cast<std::size_t>(std::min({length, budget, std::uint64_t{kMaxInitialCapacity}})));
  VisitedPages visited;
  while (current != 0) {
    if (visited.insert(current)) return std::nullopt;  // the chain loops
    auto row = read_row_bytes(db, current);
    if (!row || !charge(row->size())) return std::nullopt;
    const std::vector<std::uint8_t>& bytes = *row;
    if (bytes.size() < kChainNextSize) return std::nullopt;
    const RowPointer next = bytes::load_u32(bytes.data());
    // Take no more than the stated length needs, so the buffer never outgrows it.
    const std::uint64_t want = length - std::min<std::uint64_t>(length, data.size());
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - kChainNextSize, want));
    data.insert(data.end(), bytes.begin() + kChainNextSize, bytes.begin() + static_cast<std::ptrdiff_t>(kChainNextSize + take));
    if (data.size() >= length) break;
    current = next;
  }
  return data;
}

}  // namespace accessdb
