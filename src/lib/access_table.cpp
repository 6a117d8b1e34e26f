#include "src/lib/access_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "accessdb/access.h"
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

std::string os_error_text(int err) { return std::generic_category().message(err); }

// The temporary copy of the file. It is created exclusively (never an existing file or a link left in
// the shared folder by someone else), readable by its owner only, and removed when this object dies.
class TempFile {
 public:
  TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());  // a failure to remove does not change the reply
  }

  static platform::Expected<TempFile> write(std::span<const std::uint8_t> bytes) {
    using Result = platform::Expected<TempFile>;
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return Result::failure(ec.message());
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const std::string path =
        (dir / temp_file_name(static_cast<std::uint64_t>(::getpid()),
                              nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0))
            .string();

    if (auto error = write_new_file(path, bytes)) return Result::failure(std::move(*error));
    TempFile file(path);  // from here on the file is ours and is removed on every path
    return file;
  }

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace

std::optional<std::string> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_error_text(errno);
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  int err = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());  // the file is ours: a partial copy does not stay behind
    return os_error_text(err);
  }
  return std::nullopt;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string temp_file_name(std::uint64_t pid, std::uint64_t nanos_since_1970) {
  return "vandrel-pennaro-" + std::to_string(pid) + "-" + std::to_string(nanos_since_1970) + ".accdb";
}

std::vector<std::string> column_names(const accessdb::TableDefinition& def) {
  std::vector<std::string> names;
  names.reserve(def.columns.size());
  for (const auto& c : def.columns) names.push_back(c.name);
  return names;
}

std::vector<std::string> non_system_table_names(const std::vector<accessdb::CatalogEntry>& catalog) {
  std::vector<std::string> names;
  for (const auto& e : catalog) {
    if (!e.name.starts_with("MSys")) names.push_back(e.name);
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

RowObjects::RowObjects(const std::vector<std::string>& columns) {
  std::vector<std::size_t> order(columns.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return columns[a] < columns[b]; });
  for (const std::size_t i : order) {
    if (!members_.empty() && columns[members_.back().column] == columns[i]) {
      members_.back().column = i;  // the sort is stable: i is a later column of the same name
    } else {
      members_.push_back({platform::JsonWriter::encode_key(columns[i]), i});
    }
  }
}

void RowObjects::write(platform::JsonWriter& out, const accessdb::AccessRow& row) const {
  out.begin_object();
  for (const Member& m : members_) {
    out.encoded_key(m.key);
    if (m.column < row.size()) {
      cell_to_json(out, row[m.column]);
    } else {
      out.null();
    }
  }
  out.end_object();
}

void rows_to_json(platform::JsonWriter& out, const std::vector<accessdb::AccessRow>& rows,
                  const std::vector<std::string>& columns) {
  const RowObjects objects(columns);
  out.begin_array();
  for (const auto& row : rows) objects.write(out, row);
  out.end_array();
}

std::string access_table_json(const AccessTable& table) {
  std::string json;
  platform::JsonWriter out(json);
  out.begin_object();
  out.key("name");
  out.string(table.name);
  out.key("columns");
  out.begin_array();
  for (const auto& c : table.columns) out.string(c);
  out.end_array();
  out.key("rows");
  rows_to_json(out, table.rows, table.columns);
  out.key("skipped_rows");
  out.unsigned_integer(table.skipped_rows);
  out.end_object();
  return json;
}

namespace {

// Steps 1 to 10 of the command: `begin` gets the table's name and columns once, before its rows, then
// `row` gets each row as the reader decodes it. Returns the count of rows left out, or the reply text.
platform::Expected<std::uint64_t> read_table(
    std::vector<std::uint8_t> bytes, std::string_view table,
    const std::function<void(const std::string& name, const std::vector<std::string>& columns)>& begin,
    const std::function<void(accessdb::AccessRow&&)>& row) {
  using Result = platform::Expected<std::uint64_t>;
  if (bytes.empty()) return Result::failure(std::string(kEmptyFile));
  if (bytes.size() > kMaxAccessFileBytes) return Result::failure(std::string(kTooLarge));

  auto file = TempFile::write(bytes);
  if (!file) return Result::failure(std::string(kWriteFailed) + file.error());
  std::vector<std::uint8_t>().swap(bytes);  // the copy on disk is all the reader needs

  const std::string_view wanted = trim_unicode_space(table);

  // Declared after the file, so the database is closed before the file is removed.
  auto db = accessdb::open_database(file.value().path());
  if (!db) return Result::failure(std::string(kOpenFailed) + db.error().text());

  auto catalog = accessdb::read_catalog(db.value());
  if (!catalog) return Result::failure(std::string(kCatalogFailed) + catalog.error().text());

  const auto& entries = catalog.value();
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const accessdb::CatalogEntry& e) {
    return equal_ignoring_ascii_case(e.name, wanted);
  });
  if (entry == entries.end()) {
    std::string text = "'" + std::string(wanted) + "' tablosu bulunamadi. Bulunan tablolar: ";
    bool first = true;
    for (const auto& name : non_system_table_names(entries)) {
      if (!first) text += ", ";
      text += name;
      first = false;
    }
    return Result::failure(std::move(text));
  }

  auto def = accessdb::read_table_definition(db.value(), entry->name, entry->page);
  if (!def) return Result::failure(entry->name + std::string(kDefinitionFailed) + def.error().text());

  begin(entry->name, column_names(def.value()));
  auto skipped = accessdb::for_each_table_row(db.value(), def.value(), row);
  if (!skipped) return Result::failure(entry->name + std::string(kRowsFailed) + skipped.error().text());
  return skipped.value();
}

}  // namespace

platform::Expected<AccessTable> parse_access_table(std::vector<std::uint8_t> bytes, std::string_view table) {
  AccessTable result;
  auto skipped = read_table(
      std::move(bytes), table,
      [&](const std::string& name, const std::vector<std::string>& columns) {
        result.name = name;
        result.columns = columns;
      },
      [&](accessdb::AccessRow&& row) { result.rows.push_back(std::move(row)); });
  if (!skipped) return platform::Expected<AccessTable>::failure(skipped.error());
  result.skipped_rows = skipped.value();
  return result;
}

platform::Expected<std::string> parse_access_table_json(std::vector<std::uint8_t> bytes, std::string_view table) {
  // The reply is written while the rows are read, so no row is kept. Room for twice the file is
  // reserved up front: address space only, until written.
  std::string json;
  json.reserve(std::min<std::size_t>(bytes.size(), kMaxAccessFileBytes) * 2 + 256);
  platform::JsonWriter out(json);
  std::optional<RowObjects> objects;
  auto skipped = read_table(
      std::move(bytes), table,
      [&](const std::string& name, const std::vector<std::string>& columns) {
        out.begin_object();
        out.key("name");
        out.string(name);
        out.key("columns");
        out.begin_array();
        for (const auto& c : columns) out.string(c);
        out.end_array();
        out.key("rows");
        out.begin_array();
        objects.emplace(columns);
      },
      [&](accessdb::AccessRow&& row) { objects->write(out, row); });
  if (!skipped) return platform::Expected<std::string>::failure(skipped.error());
  out.end_array();
  out.key("skipped_rows");
  out.unsigned_integer(skipped.value());
  out.end_object();
  return json;
}

platform::Reply run_parse_access_table(const platform::PageCall&, const platform::JsonArgs& args) {
  auto bytes = args.bytes("bytes");
  if (!bytes) return error_reply(bytes.error());
  auto table = args.string("table");
  if (!table) return error_reply(table.error());
  auto json = parse_access_table_json(std::move(bytes).value(), table.value());
  if (!json) return error_reply(json.error());
  return ok_reply(std::move(json).value());
}

}  // namespace vandrel
