#include "report/import.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "data/values/day.h"
#include "data/state/library.h"
#include "data/state/session.h"
#include "data/schema/table.h"
#include "data/schema/tables.h"
#include "ledger/rounding.h"
#include "report/aggregate.h"
#include "report/change_count.h"
#include "report/csv.h"

namespace ppto {
namespace {

// A value as the error shows it: quoted, cut when long, its control
// characters written out (a NUL would otherwise vanish on a terminal, and a
// line break split the message).
std::string Shown(std::string_view value) {
  constexpr std::size_t kMax = 60;
  if (value.size() <= kMax) return "'" + Escaped(value) + "'";
  return "'" + Escaped(value.substr(0, kMax)) + "...'";
}

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Why `text` is not a date the engine accepts, finer than the table layer
// says it: the shape, the calendar, the range.
std::string DateFault(std::string_view text) {
  std::string_view v = text;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.size() != 10 || v[4] != '-' || v[7] != '-' || !IsDigits(v.substr(0, 4)) ||
      !IsDigits(v.substr(5, 2)) || !IsDigits(v.substr(8, 2))) {
    return "bad date: dates are written YYYY-MM-DD";
  }
  const int year = std::stoi(std::string(v.substr(0, 4)));
  const int month = std::stoi(std::string(v.substr(5, 2)));
  const int day = std::stoi(std::string(v.substr(8, 2)));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12) return "impossible date: there is no month " + std::to_string(month);
  const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > last) {
    return "impossible date: month " + std::to_string(month) + " of " + std::to_string(year) +
           " has " + std::to_string(last) + " days";
  }
  return "date outside 1801-01-01 to 9999-12-31";
}

std::string DbMessage(Session& s) { return Utf8Of(s.db().LastError().message); }

// A number column takes at most the engine's largest amount: a figure beyond
// it is a mistake in the file (an exponent, a misplaced column), not a salary.
constexpr const char* kBeyondAmount = "outside -1e13 to 1e13, the range of an amount";

std::string TrimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return std::string(v);
}

// Why `text` is not a number the engine accepts, finer than the table layer
// says it.
std::string NumberFault(std::string_view text) {
  const std::string v = TrimBlanks(text);
  double d = 0;
  const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (ptr == v.data() + v.size() && ec == std::errc() && !std::isfinite(d)) {
    return "not a finite number";
  }
  if (ptr == v.data() + v.size() && ec == std::errc::result_out_of_range) {
    return std::fabs(std::strtod(v.c_str(), nullptr)) > 1 ? kBeyondAmount
                                                           : "too close to 0 to be stored";
  }
  return "not a number";
}

// Why `text` is not a whole number the column takes: a whole number outside
// the column's range is named with the range.
std::string WholeFault(const ColumnDesc& c, std::string_view text) {
  const std::string v = TrimBlanks(text);
  const std::string_view digits = !v.empty() && (v[0] == '-' || v[0] == '+')
                                      ? std::string_view(v).substr(1)
                                      : std::string_view(v);
  if (!IsDigits(digits)) return "not a whole number";
  if (c.kind == ColumnKind::kByte) return "outside 0 to 255, the range of this column";
  return "outside -2147483648 to 2147483647, the range of a whole number";
}

// The codes Windows-1252 leaves without a character. The engine would store
// them (they map to the C1 controls of the same value), but no payroll text
// holds one: they come from a file in another encoding, or a damaged one.
bool IsUndefinedInCp1252(unsigned char c) {
  return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

// A text of the code page as an error shows it: UTF-8, with the undefined
// codes written out as <0x81>.
std::string Visible(std::string_view cp1252) {
  std::string out;
  for (const char ch : cp1252) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUndefinedInCp1252(c)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "<0x%02X>", c);
      out += buf;
    } else {
      out += Cp1252ToUtf8(std::string_view(&ch, 1));
    }
  }
  return out;
}

// The encoding of a file that is neither UTF-8 nor Windows-1252 but one of
// the wide encodings spreadsheets and editors offer ("UTF-16 (little-
// endian)"), told by its byte-order mark or, without one, by the zero bytes
// of its first characters; empty for any other file.
std::string WideEncoding(std::string_view text) {
  const auto at = [&](std::size_t i) -> int {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
  };
  if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) return "UTF-32 (little-endian)";
  if (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF) return "UTF-32 (big-endian)";
  if (at(0) == 0xFF && at(1) == 0xFE) return "UTF-16 (little-endian)";
  if (at(0) == 0xFE && at(1) == 0xFF) return "UTF-16 (big-endian)";
  const auto ascii = [&](std::size_t i) { return at(i) > 0 && at(i) < 0x80; };
  if (ascii(0) && at(1) == 0 && at(2) == 0 && at(3) == 0) return "UTF-32 (little-endian)";
  if (at(0) == 0 && at(1) == 0 && at(2) == 0 && ascii(3)) return "UTF-32 (big-endian)";
  if (ascii(0) && at(1) == 0 && ascii(2) && at(3) == 0) return "UTF-16 (little-endian)";
  if (at(0) == 0 && ascii(1) && at(2) == 0 && ascii(3)) return "UTF-16 (big-endian)";
  return "";
}

// Columns whose value is a salary, which a payroll never pays below zero.
bool IsSalary(const TableDef& def, const ColumnDesc& c) {
  return c.name == "SALARIO" && (def.name == "HSL" || def.name == "OSA");
}

// A number as a statement literal that reads back as the same double.
std::string ExactLiteral(double v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

// The statement that finds a row of the table with the buffer's row-key
// values. The database compares them, so that codes match as everywhere else
// (letter case and trailing blanks aside); "no date" matches "no date".
std::string SameRowStatement(const TableRef& ref) {
  const TableDef& def = *ref.def;
  std::string sql = "SELECT 1 FROM " + def.name;
  const char* joint = " WHERE ";
  for (int i : def.row_key.columns) {
    const ColumnDesc& c = def.columns[static_cast<std::size_t>(i)];
    const char* p = ColumnPtr(ref, c);
    sql += joint;
    joint = " AND ";
    sql += def.name + "." + c.name;
    switch (c.kind) {
      case ColumnKind::kText:
        sql += " = " + FNSQLFMT(std::string_view(p, static_cast<std::size_t>(c.width)));
        break;
      case ColumnKind::kDate: {
        const Day d = *reinterpret_cast<const Day*>(p);
        sql += d.IsSet() ? " = '" + FormatIsoDate(d) + "'" : std::string(" IS NULL");
        break;
      }
      case ColumnKind::kReal:
        sql += " = " + ExactLiteral(*reinterpret_cast<const double*>(p));
        break;
      case ColumnKind::kWhole:
      case ColumnKind::kByte:
      case ColumnKind::kSerial: sql += " = " + ColumnAsText(ref, c); break;
    }
  }
  return sql + " LIMIT 1";
}

// Why the buffer's row is refused when the table already holds it.
std::string SameRowFault(const TableRef& ref) {
  const TableDef& def = *ref.def;
  const std::string where = " is already in " + def.name + " or earlier in the file";
  switch (def.row_key.kind) {
    case RowKeyDesc::Kind::kSingleRow:
      return def.name + " holds a single row, and one" + where;
    case RowKeyDesc::Kind::kWholeRow:
      return "the same row (every column equal)" + where;
    case RowKeyDesc::Kind::kColumns: break;
  }
  std::string values;
  for (int i : def.row_key.columns) {
    const ColumnDesc& c = def.columns[static_cast<std::size_t>(i)];
    if (!values.empty()) values += ", ";
    values += c.name + " " + Shown(Cp1252ToUtf8(ColumnAsText(ref, c)));
  }
  return "a row with the same key (" + values + ")" + where;
}

// The statement that finds a key held by more than one row of the table (one
// whose row key has columns).
std::string KeyTwiceStatement(const TableDef& def) {
  std::string cols;
  for (int i : def.row_key.columns) {
    if (!cols.empty()) cols += ", ";
    cols += def.name + "." + def.columns[static_cast<std::size_t>(i)].name;
  }
  return "SELECT 1 FROM " + def.name + " GROUP BY " + cols + " HAVING COUNT(*) > 1 LIMIT 1";
}

// Runs `select` on table `table` and sets `found` when it gives a row. False,
// with the database's reason, when the statement fails.
bool Finds(Session& s, const TableDef& table, const std::string& select, bool* found,
           std::string* error) {
  *found = s.Send(s.wdum, select) && s.Fetch(s.wdum);
  if (s.db().LastError().ok()) return true;
  *error = "cannot read " + table.name + ": " + DbMessage(s);
  return false;
}

// The number of rows of the table, or -1 with the database's reason.
int64_t CountOf(Session& s, const TableDef& table, std::string* error) {
  const int64_t n = s.db().Count(table);
  if (s.db().LastError().ok()) return n;
  *error = "cannot read " + table.name + ": " + DbMessage(s);
  return -1;
}

// Whether a file of about `file_rows` rows is held to the table's row key by
// looking each row up before inserting it, rather than by grouping the table
// once the file is in. A lookup costs a round trip per row on a server (ten
// times what inserting the row costs there); the grouping reads the whole
// table, so it pays unless the file is tiny against the table, and it cannot
// tell a key the file brings from one the table already held twice.
bool LookUpEachRow(Session& s, const TableDef& def, std::size_t file_rows, int64_t stored,
                   bool* each_row, std::string* error) {
  constexpr int64_t kRowsPerLookup = 50;  // rows grouped in the time of one lookup
  *each_row = def.row_key.kind == RowKeyDesc::Kind::kSingleRow ||
              static_cast<int64_t>(file_rows) * kRowsPerLookup < stored;
  if (*each_row || stored == 0) return true;
  return Finds(s, def, KeyTwiceStatement(def), each_row, error);
}


ImportResult Failure(std::string error) {
  ImportResult r;
  r.error = std::move(error);
  return r;
}

// What each field of the header fills: the index of a table column, or one
// of these.
constexpr int kNumbered = -1;  // a column the database numbers itself, not loaded
constexpr int kUnnamed = -2;   // a field without a name, as spreadsheets leave after
                               // the last one, which must stay empty

// The column each field of `header` fills, into `target`; a notice for every
// column the file cannot fill. Why the header is refused, or "".
std::string MapHeader(const TableDef& def, const CsvRecord& header, const std::string& file,
                      std::vector<int>& target, std::vector<std::string>& notices) {
  std::vector<bool> seen(def.columns.size(), false);
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    std::string name = header.fields[i];
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
    const std::string where =
        file + ", line " + std::to_string(header.line) + ", column " + std::to_string(i + 1);
    if (name.empty()) {
      target.push_back(kUnnamed);
      continue;
    }
    const int index = def.ColumnIndex(name);
    if (index < 0) {
      return where + ", value " + Shown(name) + ": unknown column of table " + def.name;
    }
    if (seen[static_cast<std::size_t>(index)]) {
      return where + ", value " + Shown(name) + ": column named twice";
    }
    seen[static_cast<std::size_t>(index)] = true;
    const ColumnDesc& c = def.columns[static_cast<std::size_t>(index)];
    if (c.kind == ColumnKind::kSerial) {
      notices.push_back("column " + c.name + " is numbered by the database; its values in " +
                        file + " were not loaded");
      target.push_back(kNumbered);
    } else {
      target.push_back(index);
    }
  }
  return "";
}

// Why `raw`, the field of a row for column `c`, cannot be put in the table's
// buffer (where it is then), or "". `line` names the file and line.
std::string FieldFault(const TableRef& ref, const ColumnDesc& c, const std::string& raw,
                       const std::string& line) {
  const std::string where = line + ", column " + c.name + ", value " + Shown(raw);
  std::string unheld;
  const std::string value = Utf8ToCp1252(raw, &unheld);
  if (!unheld.empty()) {
    return where + ": holds a character that Windows-1252 cannot store";
  }
  const auto undefined = std::find_if(value.begin(), value.end(), [](char ch) {
    return IsUndefinedInCp1252(static_cast<unsigned char>(ch));
  });
  if (undefined != value.end()) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(*undefined));
    return line + ", column " + c.name + ", value " + Shown(Visible(value)) + ": holds " + code +
           " at character " + std::to_string(undefined - value.begin() + 1) +
           ", a code Windows-1252 leaves undefined";
  }
  if (c.kind == ColumnKind::kDate && TrimBlanks(raw) != raw && !TrimBlanks(raw).empty()) {
    return where + ": blanks around the date (dates are written YYYY-MM-DD, nothing "
                   "before or after)";
  }
  if (c.kind == ColumnKind::kText && TrimRight(value).size() > static_cast<std::size_t>(c.width)) {
    return where + ": longer than the column's " + std::to_string(c.width) + " characters";
  }
  std::string why;
  if (!SetColumnFromText(ref, c, value, &why)) {
    if (c.kind == ColumnKind::kDate) why = DateFault(raw);
    if (c.kind == ColumnKind::kReal) why = NumberFault(raw);
    if (c.kind == ColumnKind::kWhole || c.kind == ColumnKind::kByte) {
      why = WholeFault(c, raw);
    }
    return where + ": " + why;
  }
  if (c.kind == ColumnKind::kReal) {
    const double d = *reinterpret_cast<const double*>(ColumnPtr(ref, c));
    if (std::fabs(d) > kMaxAmount) return where + ": " + kBeyondAmount;
    if (d < 0 && IsSalary(*ref.def, c)) return where + ": a salary cannot be negative";
  }
  return "";
}

// One file loaded into its table. A pass is one transaction: the table's rows
// deleted (kReplace) and the file's rows added.
class FileLoad {
 public:
  // How a pass holds the rows to the row key: as LookUpEachRow chooses, or
  // by looking each one up.
  enum class Pass { kChoose, kEachRow };

  FileLoad(Session& s, const std::string& file, std::string_view text, const TableDef& def,
           const CsvRecord& header, std::vector<int> target, ImportMode mode,
           ImportResult& result)
      : s_(s),
        file_(file),
        text_(text),
        def_(def),
        ref_(s.Buffer(def.name)),
        header_fields_(header.fields.size()),
        target_(std::move(target)),
        mode_(mode),
        result_(result) {}

  // Why a row or the database failed ("" when the pass can be committed),
  // with doubled() set when the pass held the rows to the row key at the end
  // and found a key twice.
  std::string Run(Pass pass) {
    rows_ = 0;
    doubled_ = false;
    bool each_row = pass == Pass::kEachRow;
    int64_t stored = 0;
    const std::string why = Begin(&each_row, &stored);
    if (!why.empty()) return why;
    CsvReader body(text_);
    CsvRecord record;
    body.Next(&record);  // the header, read before
    while (body.Next(&record)) {
      if (IsBlankRecord(record)) continue;
      const std::string row_why = StoreRow(record, each_row);
      if (!row_why.empty()) return row_why;
      ++rows_;
    }
    if (!body.error().empty()) {
      return file_ + ", line " + std::to_string(body.error_line()) + ": " + body.error();
    }
    return each_row ? "" : CheckKeysAtEnd(stored);
  }

  bool doubled() const { return doubled_; }
  int64_t rows() const { return rows_; }
  const TableRef& buffer() const { return ref_; }

 private:
  // The pass's transaction begun and, with kReplace, the table emptied; with
  // kChoose, `each_row` chosen and the rows the table held in `stored`.
  std::string Begin(bool* each_row, int64_t* stored) {
    if (!s_.db().Begin()) return file_ + ": cannot start a transaction: " + DbMessage(s_);
    if (mode_ == ImportMode::kReplace) {
      result_.replaced = s_.db().Execute("DELETE FROM " + def_.name);
      if (result_.replaced < 0) {
        return file_ + ": cannot delete the rows of " + def_.name + ": " + DbMessage(s_);
      }
    }
    if (*each_row) return "";
    const auto lines = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n'));
    std::string error;
    *stored = CountOf(s_, def_, &error);
    if (*stored < 0 || !LookUpEachRow(s_, def_, lines, *stored, each_row, &error)) {
      return file_ + ": " + error;
    }
    return "";
  }

  // One row of the file in the table, or why not.
  std::string StoreRow(const CsvRecord& record, bool each_row) {
    const std::string line = file_ + ", line " + std::to_string(record.line);
    if (record.fields.size() != header_fields_) {
      return line + ": " + std::to_string(record.fields.size()) +
             " fields where the header has " + std::to_string(header_fields_);
    }
    ClearRecord(ref_);
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
      const std::string& raw = record.fields[i];
      if (target_[i] == kUnnamed) {
        if (raw.find_first_not_of(" \t") == std::string::npos) continue;
        return line + ", column " + std::to_string(i + 1) + ", value " + Shown(raw) +
               ": the header names no column here";
      }
      if (target_[i] == kNumbered) continue;
      const ColumnDesc& c = def_.columns[static_cast<std::size_t>(target_[i])];
      const std::string why = FieldFault(ref_, c, raw, line);
      if (!why.empty()) return why;
    }
    if (each_row) {
      // The file's earlier rows are in the table by now.
      bool found = false;
      std::string error;
      if (!Finds(s_, def_, SameRowStatement(ref_), &found, &error)) return line + ": " + error;
      if (found) return line + ": " + SameRowFault(ref_);
    }
    if (!s_.db().Insert(ref_)) {
      if (s_.db().LastErrorIsDuplicate()) return line + ": " + SameRowFault(ref_);
      return line + ": cannot insert into " + def_.name + ": " + DbMessage(s_);
    }
    return "";
  }

  // Sets doubled_ when the table, with the file's rows in, holds a key twice.
  std::string CheckKeysAtEnd(int64_t stored) {
    // A server may set aside a row whose key a unique index already holds
    // until the commit: the count shows it first.
    std::string error;
    const int64_t now = CountOf(s_, def_, &error);
    if (now < 0) return file_ + ": " + error;
    doubled_ = now != stored + rows_;
    if (!doubled_ && !Finds(s_, def_, KeyTwiceStatement(def_), &doubled_, &error)) {
      return file_ + ": " + error;
    }
    return "";
  }

  Session& s_;
  const std::string& file_;
  const std::string_view text_;
  const TableDef& def_;
  const TableRef ref_;
  const std::size_t header_fields_;
  const std::vector<int> target_;
  const ImportMode mode_;
  ImportResult& result_;
  bool doubled_ = false;
  int64_t rows_ = 0;
};

}  // namespace

std::string Stem(std::string_view file_name) {
  const std::string name = std::filesystem::path(std::string(file_name)).filename().string();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

ImportResult ImportCsvText(Session& s, std::string_view file_name, std::string_view text,
                           ImportMode mode) {
  const std::string file = std::filesystem::path(std::string(file_name)).filename().string();
  const std::string nothing = "; nothing loaded from " + file;
  const std::string stem = Stem(file);
  const TableDef* def = FindTable(stem);
  if (def == nullptr || def->positional) {
    return Failure(file + ": no table is called '" + stem +
                   "' (a file is named after the table it fills, e.g. EMP.csv)" + nothing);
  }

  const std::string wide = WideEncoding(text);
  if (!wide.empty()) {
    return Failure(file + " is " + wide + "; save it as UTF-8 or Windows-1252" + nothing);
  }
  CsvReader reader(text);
  CsvRecord header;
  if (!reader.Next(&header)) {
    if (!reader.error().empty()) {
      return Failure(file + ", line " + std::to_string(reader.error_line()) + ": " +
                     reader.error() + nothing);
    }
    return Failure(file + ": the file is empty (the first line must name the columns)" + nothing);
  }

  ImportResult result;
  result.table = def->name;
  std::vector<int> target;
  const std::string header_why = MapHeader(*def, header, file, target, result.notices);
  if (!header_why.empty()) return Failure(header_why + nothing);

  FileLoad load(s, file, text, *def, header, std::move(target), mode, result);
  std::string why = load.Run(FileLoad::Pass::kChoose);
  if (why.empty() && load.doubled()) {
    // Some key is there twice: again row by row, to name the line that brings it.
    s.db().Rollback();
    why = load.Run(FileLoad::Pass::kEachRow);
  }
  // Kept answers of any process are built from the tables again once this
  // file's rows are committed.
  if (why.empty() && !CountStoredChange(s.db())) {
    why = file + ": cannot count the change in PTOC: " + DbMessage(s);
  }
  if (why.empty() && !s.db().Commit()) why = file + ": cannot commit: " + DbMessage(s);
  ClearRecord(load.buffer());
  if (!why.empty()) {
    s.db().Rollback();
    return Failure(why + nothing);
  }
  result.ok = true;
  result.rows = load.rows();
  return result;
}

ImportResult ImportCsvFile(Session& s, const std::string& path, ImportMode mode) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Failure("cannot read " + path);
  return ImportCsvText(s, path, text.str(), mode);
}


}  // namespace ppto
