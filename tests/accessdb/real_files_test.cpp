// Every table of the real Access files in the shared test data, read through the catalog, the table
// definition and the row reader, compared with what an independent reader printed for it. The
// comparison allows exactly the differences that the test data's README lists, and two more of the
// independent reader's own: it leaves out empty texts and binaries as if they were Null, and it cuts
// Binary values and texts at their first zero byte.
#include <gtest/gtest.h>
#include <iconv.h>
#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "accessdb/access.h"
#include "accessdb/data/extended_datetime.h"

namespace accessdb {
namespace {

namespace fs = std::filesystem;
namespace od = simdjson::ondemand;

const fs::path kAccess = fs::path(VANDREL_TESTDATA) / "access";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_file(p));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::string base64(const std::vector<std::uint8_t>& b) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < b.size(); i += 3) {
    const std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  if (b.size() - i == 1) {
    const std::uint32_t v = b[i] << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (b.size() - i == 2) {
    const std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// One member of an oracle row: a number (its JSON text), a string, or {"$binary": base64}.
struct OracleValue {
  enum class Kind { Number, String, Binary, Other } kind = Kind::Other;
  std::string text;
};
using OracleRow = std::map<std::string, OracleValue>;

std::vector<OracleRow> read_oracle(const fs::path& json) {
  std::vector<OracleRow> rows;
  od::parser parser;
  for (const std::string& line : lines_of(json)) {
    simdjson::padded_string padded(line);
    od::document doc = parser.iterate(padded);
    OracleRow row;
    for (auto field : doc.get_object()) {
      const std::string key(field.unescaped_key().value());
      od::value v = field.value();
      OracleValue out;
      switch (v.type().value()) {
        case od::json_type::number:
          out.kind = OracleValue::Kind::Number;
          out.text = std::string(simdjson::trim(v.raw_json_token()));
          break;
        case od::json_type::string:
          out.kind = OracleValue::Kind::String;
          out.text = std::string(v.get_string().value());
          break;
        case od::json_type::object:
          out.kind = OracleValue::Kind::Binary;
          for (auto member : v.get_object()) {
            if (member.unescaped_key().value() == "$binary") out.text = std::string(member.value().get_string().value());
          }
          break;
        default:
          out.text = std::string(simdjson::trim(v.raw_json_token()));
          break;
      }
      row[key] = std::move(out);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Column names of a .schema file: the lines "\t[Name]\t\t\tType".
std::set<std::string> schema_columns(const fs::path& schema) {
  std::set<std::string> names;
  for (const std::string& line : lines_of(schema)) {
    if (line.size() < 3 || line[0] != '\t' || line[1] != '[') continue;
    const auto close = line.find("]\t", 2);
    if (close != std::string::npos) names.insert(line.substr(2, close - 2));
  }
  return names;
}

// Jet3 text as the oracle shows it: our characters are the stored bytes (U+0000..U+00FF); the
// oracle decoded those bytes with the file's code page.
std::string recode_jet3(const std::string& ours, std::uint16_t code_page) {
  std::string raw;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const auto c = static_cast<unsigned char>(ours[i]);
    if (c < 0x80) {
      raw.push_back(static_cast<char>(c));
    } else if (i + 1 < ours.size()) {
      raw.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(ours[i + 1]) & 0x3F)));
      ++i;
    }
  }
  const std::string from = "CP" + std::to_string(code_page);
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return ours;
  std::string out(raw.size() * 4 + 4, '\0');
  char* in_p = raw.data();
  std::size_t in_left = raw.size();
  char* out_p = out.data();
  std::size_t out_left = out.size();
  const std::size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return ours;
  out.resize(out.size() - out_left);
  return out;
}

// A stored date/time (days since 1899-12-30, the fraction always the time of day) as the oracle
// prints it: "YYYY-MM-DD HH:MM:SS".
std::string oracle_date(double stored) {
  const double whole = std::trunc(stored);
  auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(stored - whole) * 86400.0));
  auto days = static_cast<std::int64_t>(whole) + 693593;  // 1899-12-30 as a day from 0001-01-01
  if (seconds >= 86400) {
    seconds -= 86400;
    days += stored < 0 ? -1 : 1;
  }
  std::string text = format_date_time(days, seconds, 0);
  if (text.size() == 10) text += " 00:00:00";
  return text;
}

bool close_enough(double ours, const std::string& oracle_text, double relative) {
  const double theirs = std::strtod(oracle_text.c_str(), nullptr);
  if (ours == theirs) return true;
  return std::fabs(ours - theirs) <= relative * std::max(std::fabs(ours), std::fabs(theirs));
}

// The oracle prints Binary (not Ole) values and texts only up to their first zero byte or character,
// and leaves out a value that is empty so: what it would show of our cell.
CellValue as_oracle_shows(const CellValue& cell, ColumnType type) {
  if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&cell); b != nullptr && type == ColumnType::Binary) {
    std::size_t n = 0;
    while (n < b->size() && (*b)[n] != 0) ++n;
    if (n == 0) return std::monostate{};
    return std::vector<std::uint8_t>(b->data(), b->data() + n);
  }
  if (const auto* t = std::get_if<std::string>(&cell)) {
    std::string cut = t->substr(0, t->find('\0'));
    if (cut.empty()) return std::monostate{};
    return cut;
  }
  return cell;
}

// Empty when the cell matches the oracle's member (absent = nullptr), else a description.
std::string compare_cell(const CellValue& raw, ColumnType type, const OracleValue* o, bool jet3, std::uint16_t code_page) {
  const CellValue cell = as_oracle_shows(raw, type);
  const auto show = [&](const std::string& ours) {
    return "ours " + ours + ", oracle " + (o == nullptr ? std::string("absent") : o->text);
  };
  if (std::holds_alternative<std::monostate>(cell)) return o == nullptr ? "" : show("Null");
  if (o == nullptr) return show("a value");
  using K = OracleValue::Kind;
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "";
        } else if constexpr (std::is_same_v<T, bool>) {
          return o->kind == K::Number && o->text == (v ? "1" : "0") ? "" : show(v ? "true" : "false");
        } else if constexpr (std::is_integral_v<T>) {
          const std::string ours = std::to_string(static_cast<std::int64_t>(v));
          return o->kind == K::Number && o->text == ours ? "" : show(ours);
        } else if constexpr (std::is_same_v<T, float>) {
          return o->kind == K::Number && close_enough(v, o->text, 1e-6) ? "" : show(std::to_string(v));
        } else if constexpr (std::is_same_v<T, double>) {
          return o->kind == K::Number && close_enough(v, o->text, 1e-12) ? "" : show(std::to_string(v));
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (o->kind != K::String) return show(v);
          if (o->text == v || (jet3 && o->text == recode_jet3(v, code_page))) return "";
          return show(v);
        } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
          return o->kind == K::Binary && o->text == base64(v) ? "" : show("[binary " + std::to_string(v.size()) + "]");
        } else if constexpr (std::is_same_v<T, cell::Money> || std::is_same_v<T, cell::Numeric>) {
          return o->kind == K::Number && o->text == v.text ? "" : show(v.text);
        } else if constexpr (std::is_same_v<T, cell::DateTime>) {
          const std::string ours = oracle_date(v.days);
          return o->kind == K::String && o->text == ours ? "" : show(ours);
        } else if constexpr (std::is_same_v<T, cell::Guid>) {
          // The oracle writes the braced text without the hyphen between the last two groups.
          std::string text = v.text;
          if (text.size() == 38) text.erase(24, 1);
          return o->kind == K::Binary && o->text == base64(std::vector<std::uint8_t>(text.begin(), text.end()))
                     ? ""
                     : show(v.text);
        } else {
          return o->kind == K::String && o->text == v.text ? "" : show(v.text);
        }
      },
      cell);
}

struct FileReport {
  int tables = 0;
  std::uint64_t rows = 0;
};

void compare_file(const std::string& file, FileReport& report) {
  SCOPED_TRACE(file);
  const fs::path oracle = kAccess / "oracle" / file;
  auto db = open_database((kAccess / "files" / file).string());
  ASSERT_TRUE(db.ok()) << db.error().text();
  auto catalog = read_catalog(*db);
  ASSERT_TRUE(catalog.ok()) << catalog.error().text();

  for (const std::string& name : lines_of(oracle / "tables.txt")) {
    SCOPED_TRACE(name);
    const auto entry = std::find_if(catalog->begin(), catalog->end(),
                                    [&](const CatalogEntry& e) { return e.name == name && e.kind == 1; });
    ASSERT_NE(entry, catalog->end()) << "table missing from the catalog";
    const fs::path json = oracle / (name + ".json");
    if (!fs::exists(json)) continue;  // system tables listed without output

    auto def = read_table_definition(*db, name, entry->page);
    ASSERT_TRUE(def.ok()) << def.error().text();
    // Names as the oracle shows them (Jet3 names through the file's code page).
    std::vector<std::string> shown;
    for (const ColumnDef& c : def->columns) shown.push_back(db->is_jet3() ? recode_jet3(c.name, db->code_page()) : c.name);
    const std::set<std::string> ours_names(shown.begin(), shown.end());
    EXPECT_EQ(ours_names, schema_columns(oracle / (name + ".schema")));

    auto rows = read_table_rows(*db, *def);
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    const std::vector<OracleRow> expected = read_oracle(json);
    EXPECT_EQ(rows->skipped, 0u);
    EXPECT_EQ(rows->rows.size(), expected.size());
    int reported = 0;
    for (std::size_t r = 0; r < std::min(rows->rows.size(), expected.size()) && reported < 5; ++r) {
      const AccessRow& row = rows->rows[r];
      const OracleRow& want = expected[r];
      std::set<std::string> seen;
      for (std::size_t c = 0; c < def->columns.size(); ++c) {
        const std::string& column = shown[c];
        seen.insert(column);
        const auto it = want.find(column);
        const std::string diff =
            compare_cell(row[c], def->columns[c].column_type, it == want.end() ? nullptr : &it->second, db->is_jet3(),
                         db->code_page());
        if (!diff.empty() && reported++ < 5) ADD_FAILURE() << "row " << r << " column " << column << ": " << diff;
      }
      for (const auto& [key, value] : want) {
        if (seen.count(key) == 0 && reported++ < 5) ADD_FAILURE() << "row " << r << ": oracle member " << key << " has no column";
      }
    }
    ++report.tables;
    report.rows += rows->rows.size();
  }
}

TEST(RealFiles, EveryTableMatchesTheIndependentReader) {
  if (!fs::is_directory(kAccess / "oracle") || !fs::is_directory(kAccess / "files")) {
    GTEST_SKIP() << "no shared Access test data";
  }
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(kAccess / "oracle")) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  FileReport report;
  for (const std::string& file : files) compare_file(file, report);
  std::printf("compared %d tables, %llu rows in %zu files\n", report.tables,
              static_cast<unsigned long long>(report.rows), files.size());
  EXPECT_GT(report.tables, 100);
}

}  // namespace
}  // namespace accessdb
