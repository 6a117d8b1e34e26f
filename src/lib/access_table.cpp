#include "src/lib/access_table.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "accessdb/access.h"
#include "platform/memory.h"
#include "platform/utf8.h"
#include "src/lib/temp_copy.h"
#include "src/lib/utf8.h"

namespace vandrel {

namespace {

constexpr std::string_view kEmptyFile = "Access dosyasi bos.";
constexpr std::string_view kTooLarge = "Access dosyasi 64 MB sinirini asiyor.";
constexpr std::string_view kWriteFailed = "Gecici Access dosyasi yazilamadi: ";
constexpr std::string_view kOpenFailed = "Access dosyasi acilamadi: ";
constexpr std::string_view kCatalogFailed = "Access katalogu okunamadi: ";
constexpr std::string_view kDefinitionFailed = " tablo yapisi okunamadi: ";
constexpr std::string_view kRowsFailed = " tablo satirlari okunamadi: ";
constexpr std::string_view kReplyTooLarge = "yanit 496 MB sinirini asiyor";
constexpr std::string_view kNotFound = "' tablosu bulunamadi. Bulunan tablolar: ";

// Equal when the ASCII letters A-Z are taken as a-z; every other byte must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool is_system_table_name(std::string_view name) { return name.starts_with("MSys"); }

// An error text whose reply stays within the limit (see kCutMarker): parts are added until one does not
// fit; that one is cut after its last whole character that leaves room for the marker, which ends the
// text, and later parts are dropped.
class ErrorText {
 public:
  explicit ErrorText(std::size_t reply_limit) {
    const std::size_t limit = std::max(reply_limit, kMinErrorReplyBytes);
    room_ = limit - 2 - kCutMarker.size();  // the quotes of the JSON string and the marker
  }

  ErrorText& add(std::string_view part) {
    if (cut_) return *this;
    const platform::JsonCut fit = platform::json_string_cut(part, room_ - used_);
    text_.append(part.substr(0, fit.text_bytes));
    used_ += fit.json_bytes;
    if (fit.text_bytes < part.size()) {
      cut_ = true;
      text_ += kCutMarker;
    }
    return *this;
  }

  // Room for `bytes` of text at once, as far as the limit allows, so that a long text is not copied
  // while it grows.
  void reserve(std::size_t bytes) { text_.reserve(std::min(bytes, room_ + kCutMarker.size())); }

  [[nodiscard]] std::string take() && { return std::move(text_); }

 private:
  std::size_t room_ = 0;  // JSON bytes the text may take
  std::size_t used_ = 0;
  bool cut_ = false;
  std::string text_;
};

// The failure whose text is `parts` joined, cut as ErrorText cuts.
template <class... Parts>
platform::Expected<std::string> failure(std::size_t reply_limit, const Parts&... parts) {
  ErrorText text(reply_limit);
  (text.add(parts), ...);
  return platform::Expected<std::string>::failure(std::move(text).take());
}

// The requested name as the not-found text shows it (see kEchoedNameCharacters).
std::string echoed_name(std::string_view name) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < kEchoedNameCharacters && end < name.size(); ++n) end += platform::utf8_step(name, end).length;
  std::string shown(name.substr(0, end));
  if (end < name.size()) shown += kCutMarker;
  return shown;
}

// The reply, written while the rows are read. Row objects have one member per distinct column name, in
// byte order of the names, holding the last column of that name; only those columns are decoded. The
// reply's room is reserved up front (address space only, until written), so that it is never copied
// while it grows; past the limit nothing more is written and the call is refused.
class TableReply {
 public:
  explicit TableReply(std::size_t limit) : limit_(limit), out_(json_) {
    json_.reserve(limit + kHeadroom);
    platform::advise_huge_pages(json_.data(), json_.capacity());
  }

  // The table's name and columns, before its rows; false when the name alone passes the limit.
  [[nodiscard]] bool begin(const std::string& name, const std::vector<std::string>& columns) {
    out_.begin_object();
    out_.key("name");
    if (!out_.string_within(name, limit_)) return false;
    out_.key("columns");
    out_.begin_array();
    for (const auto& c : columns) out_.string(c);
    out_.end_array();
    out_.key("rows");
    out_.begin_array();

    std::vector<std::size_t> order(columns.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return columns[a] < columns[b]; });
    for (const std::size_t i : order) {
      if (!members_.empty() && columns[members_.back().cell] == columns[i]) {
        members_.back().cell = i;  // the sort is stable: i is a later column of the same name
      } else {
        members_.push_back({platform::JsonWriter::encode_key(columns[i]), i});
      }
    }
    // The decoded columns in definition order; each member then names its cell among them.
    for (const Member& m : members_) decoded_.push_back(m.cell);
    std::sort(decoded_.begin(), decoded_.end());
    for (Member& m : members_) {
      m.cell = static_cast<std::size_t>(std::lower_bound(decoded_.begin(), decoded_.end(), m.cell) - decoded_.begin());
    }
    return true;
  }

  [[nodiscard]] std::span<const std::size_t> decoded_columns() const { return decoded_; }

  // The longest text a member can still take: the room left, less its quotes.
  [[nodiscard]] std::uint64_t text_room() const { return limit_ - std::min(limit_, json_.size() + 2); }

  // One row of the cells of `decoded_columns`; false when the reply has grown past its limit.
  bool row(const accessdb::AccessRow& cells) {
    out_.begin_object();
    for (const Member& m : members_) {
      out_.encoded_key(m.key);
      const accessdb::CellValue& cell = cells[m.cell];
      if (const auto* text = std::get_if<std::string>(&cell)) {
        if (!out_.string_within(*text, limit_)) return false;
      } else {
        cell_to_json(out_, cell);
        if (json_.size() > limit_) return false;
      }
    }
    out_.end_object();
    return json_.size() <= limit_;
  }

  // The reply's end; nothing when it does not fit.
  std::optional<std::string> finish(std::uint64_t skipped) {
    out_.end_array();
    out_.key("skipped_rows");
    out_.unsigned_integer(skipped);
    out_.end_object();
    if (json_.size() > limit_) return std::nullopt;
    return std::move(json_);
  }

 private:
  // Room beyond the limit for the last member written: a name of 64 characters escaped, and the piece
  // of a long text (JsonWriter::string_within) that passes the limit.
  static constexpr std::size_t kHeadroom = std::size_t{1} << 20;

  struct Member {
    std::string key;   // the name as a JSON string and a colon
    std::size_t cell;  // the last column of that name; after begin, its place among the decoded cells
  };
  std::size_t limit_;
  std::string json_;
  platform::JsonWriter out_;
  std::vector<Member> members_;
  std::vector<std::size_t> decoded_;
};

}  // namespace

std::vector<std::string> column_names(const accessdb::TableDefinition& def) {
  std::vector<std::string> names;
  names.reserve(def.columns.size());
  for (const auto& c : def.columns) names.push_back(c.name);
  return names;
}

std::vector<std::string> non_system_table_names(const std::vector<accessdb::CatalogEntry>& catalog) {
  std::vector<std::string> names;
  for (const auto& e : catalog) {
    if (!is_system_table_name(e.name)) names.push_back(e.name);
  }
  return names;
}

void cell_to_json(platform::JsonWriter& out, const accessdb::CellValue& cell) {
  using accessdb::CellKind;
  switch (accessdb::cell_kind(cell)) {
    case CellKind::Null: out.null(); break;
    case CellKind::Bool: out.boolean(std::get<bool>(cell)); break;
    case CellKind::Byte: out.integer(std::get<std::uint8_t>(cell)); break;
    case CellKind::Int: out.integer(std::get<std::int16_t>(cell)); break;
    case CellKind::Long: out.integer(std::get<std::int32_t>(cell)); break;
    case CellKind::BigInt: out.integer(std::get<std::int64_t>(cell)); break;
    case CellKind::Float: out.number(static_cast<double>(std::get<float>(cell))); break;
    case CellKind::Double: out.number(std::get<double>(cell)); break;
    case CellKind::Text: out.string(std::get<std::string>(cell)); break;
    case CellKind::Binary:
      out.string("[binary:" + std::to_string(std::get<std::vector<std::uint8_t>>(cell).size()) + "]");
      break;
    case CellKind::Money: out.string(std::get<accessdb::cell::Money>(cell).text); break;
    case CellKind::Numeric: out.string(std::get<accessdb::cell::Numeric>(cell).text); break;
    case CellKind::DateTime: out.number(std::get<accessdb::cell::DateTime>(cell).days); break;
    case CellKind::Guid: out.string(std::get<accessdb::cell::Guid>(cell).text); break;
    case CellKind::DateTimeExtended: out.string(std::get<accessdb::cell::DateTimeExtended>(cell).text); break;
  }
}

platform::Expected<std::string> parse_access_table(std::vector<std::uint8_t> bytes, std::string_view table,
                                                   std::size_t reply_limit) {
  const auto fail = [reply_limit](const auto&... parts) { return failure(reply_limit, parts...); };
  if (bytes.empty()) return fail(kEmptyFile);
  if (bytes.size() > kMaxAccessFileBytes) return fail(kTooLarge);

  auto file = TempCopy::write(bytes);
  if (!file) return fail(kWriteFailed, file.error());
  std::vector<std::uint8_t>().swap(bytes);  // the copy is all the reader needs

  const std::string_view wanted = trim_unicode_space(table);

  // Declared after the copy, so the database is closed before the copy's descriptor.
  auto db = accessdb::open_database(file.value().path());
  if (!db) return fail(kOpenFailed, db.error().text());

  auto catalog = accessdb::read_catalog(db.value());
  if (!catalog) return fail(kCatalogFailed, catalog.error().text());

  const auto& entries = catalog.value();
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const accessdb::CatalogEntry& e) {
    return equal_ignoring_ascii_case(e.name, wanted);
  });
  if (entry == entries.end()) {
    ErrorText text(reply_limit);
    const std::string shown = echoed_name(wanted);
    std::size_t size = 1 + shown.size() + kNotFound.size();
    for (const auto& e : entries) size += is_system_table_name(e.name) ? 0 : e.name.size() + 2;
    text.reserve(size);
    text.add("'").add(shown).add(kNotFound);
    bool first = true;
    for (const auto& e : entries) {
      if (is_system_table_name(e.name)) continue;
      if (!first) text.add(", ");
      text.add(e.name);
      first = false;
    }
    return platform::Expected<std::string>::failure(std::move(text).take());
  }

  auto def = accessdb::read_table_definition(db.value(), entry->name, entry->page);
  if (!def) return fail(entry->name, kDefinitionFailed, def.error().text());

  TableReply reply(reply_limit);
  if (!reply.begin(entry->name, column_names(def.value()))) return fail(entry->name, kRowsFailed, kReplyTooLarge);
  bool fits = true;
  // A Memo longer than the room left is refused as it is decoded, before it is held whole.
  accessdb::TextRoom room{reply.text_room()};
  auto skipped = accessdb::for_each_table_row(db.value(), def.value(), reply.decoded_columns(),
                                              [&](accessdb::AccessRow&& row) {
                                                fits = reply.row(row);
                                                room.bytes = reply.text_room();
                                                return fits;
                                              }, &room);
  if (!skipped) return fail(entry->name, kRowsFailed, skipped.error().text());
  auto json = fits && !room.exceeded ? reply.finish(skipped.value()) : std::nullopt;
  if (!json) return fail(entry->name, kRowsFailed, kReplyTooLarge);
  return std::move(*json);
}

platform::Reply run_parse_access_table(const platform::PageCall&, const platform::JsonArgs& args) {
  auto bytes = args.bytes("bytes");
  if (!bytes) return platform::error_reply(bytes.error());
  std::string table_storage;  // only for a name with escapes; others are read where the request holds them
  auto table = args.text("table", table_storage);
  if (!table) return platform::error_reply(table.error());
  auto json = parse_access_table(std::move(bytes).value(), table.value());
  if (!json) return platform::error_reply(json.error());
  return platform::ok_reply(std::move(json).value());
}

}  // namespace vandrel
