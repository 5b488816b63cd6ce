#include "report/import.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "data/day.h"
#include "data/session.h"
#include "data/table.h"
#include "data/tables.h"
#include "report/aggregate.h"
#include "report/commands.h"
#include "report/csv.h"
#include "report/user_session.h"

namespace ppto {
namespace {

// A value as the error shows it: quoted, cut when long.
std::string Shown(std::string_view value) {
  constexpr std::size_t kMax = 60;
  if (value.size() <= kMax) return "'" + std::string(value) + "'";
  return "'" + std::string(value.substr(0, kMax)) + "...'";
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

std::string Stem(std::string_view file_name) {
  const std::string name = std::filesystem::path(std::string(file_name)).filename().string();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The values of the table's unique key in the buffer: "CONCEPTO '0001'".
std::string KeyValues(const TableRef& ref) {
  for (const KeyDesc& k : ref.def->keys) {
    if (!k.unique) continue;
    std::string out;
    for (int i : k.columns) {
      const ColumnDesc& c = ref.def->columns[static_cast<std::size_t>(i)];
      if (!out.empty()) out += ", ";
      out += c.name + " " + Shown(Cp1252ToUtf8(ColumnAsText(ref, c)));
    }
    return " (" + out + ")";
  }
  return "";
}

ImportResult Failure(std::string error) {
  ImportResult r;
  r.error = std::move(error);
  return r;
}

}  // namespace

ImportResult ImportCsvText(Session& s, std::string_view file_name, std::string_view text) {
  const std::string file = std::filesystem::path(std::string(file_name)).filename().string();
  const std::string nothing = "; nothing loaded from " + file;
  const std::string stem = Stem(file);
  const TableDef* def = FindTable(stem);
  if (def == nullptr || def->positional) {
    return Failure(file + ": no table is called '" + stem +
                   "' (a file is named after the table it fills, e.g. EMP.csv)" + nothing);
  }
  const TableRef ref = s.Buffer(def->name);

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
  // Header: which table column each field fills (-1: a column the database
  // numbers itself, not loaded; -2: a column without a name, as spreadsheets
  // leave after the last one, which must stay empty).
  constexpr int kNumbered = -1;
  constexpr int kUnnamed = -2;
  std::vector<int> target;
  std::vector<bool> seen(def->columns.size(), false);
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
    const int index = def->ColumnIndex(name);
    if (index < 0) {
      return Failure(where + ", value " + Shown(name) + ": unknown column of table " + def->name +
                     nothing);
    }
    if (seen[static_cast<std::size_t>(index)]) {
      return Failure(where + ", value " + Shown(name) + ": column named twice" + nothing);
    }
    seen[static_cast<std::size_t>(index)] = true;
    const ColumnDesc& c = def->columns[static_cast<std::size_t>(index)];
    if (c.kind == ColumnKind::kSerial) {
      result.notices.push_back("column " + c.name + " is numbered by the database; its values in " +
                               file + " were not loaded");
      target.push_back(kNumbered);
    } else {
      target.push_back(index);
    }
  }

  if (!s.db().Begin()) {
    return Failure(file + ": cannot start a transaction: " + Utf8Of(s.db().LastError().message) +
                   nothing);
  }
  auto fail = [&](std::string why) {
    s.db().Rollback();
    ClearRecord(ref);
    return Failure(std::move(why) + nothing);
  };

  CsvRecord record;
  int64_t rows = 0;
  while (reader.Next(&record)) {
    if (IsBlankRecord(record)) continue;
    const std::string line = file + ", line " + std::to_string(record.line);
    if (record.fields.size() != header.fields.size()) {
      return fail(line + ": " + std::to_string(record.fields.size()) +
                  " fields where the header has " + std::to_string(header.fields.size()));
    }
    ClearRecord(ref);
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
      const std::string& raw = record.fields[i];
      if (target[i] == kUnnamed) {
        if (raw.find_first_not_of(" \t") == std::string::npos) continue;
        return fail(line + ", column " + std::to_string(i + 1) + ", value " + Shown(raw) +
                    ": the header names no column here");
      }
      if (target[i] == kNumbered) continue;
      const ColumnDesc& c = def->columns[static_cast<std::size_t>(target[i])];
      const std::string where = line + ", column " + c.name + ", value " + Shown(raw);
      const std::string value = Utf8ToCp1252(raw);
      if (std::count(value.begin(), value.end(), '?') > std::count(raw.begin(), raw.end(), '?')) {
        return fail(where + ": holds a character that Windows-1252 cannot store");
      }
      if (c.kind == ColumnKind::kText &&
          TrimRight(value).size() > static_cast<std::size_t>(c.width)) {
        return fail(where + ": longer than the column's " + std::to_string(c.width) +
                    " characters");
      }
      std::string why;
      if (!SetColumnFromText(ref, c, value, &why)) {
        if (c.kind == ColumnKind::kDate) why = DateFault(raw);
        return fail(where + ": " + why);
      }
    }
    if (!s.db().Insert(ref)) {
      if (s.db().LastErrorIsDuplicate()) {
        return fail(line + ": a row with the same key" + KeyValues(ref) + " is already in " +
                    def->name + " or earlier in the file");
      }
      return fail(line + ": cannot insert into " + def->name + ": " +
                  Utf8Of(s.db().LastError().message));
    }
    ++rows;
  }
  if (!reader.error().empty()) {
    return fail(file + ", line " + std::to_string(reader.error_line()) + ": " + reader.error());
  }
  if (!s.db().Commit()) {
    return fail(file + ": cannot commit: " + Utf8Of(s.db().LastError().message));
  }
  ClearRecord(ref);
  result.ok = true;
  result.rows = rows;
  return result;
}

ImportResult ImportCsvFile(Session& s, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Failure("cannot read " + path);
  return ImportCsvText(s, path, text.str());
}

int ImportCommand(const ImportArgs& args, UserCommandContext& ctx) {
  // Every file first, so that a mistyped name stops the command before
  // anything is loaded.
  std::vector<std::string> files;
  for (const std::string& p : args.paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      std::vector<std::string> found;
      for (const auto& entry : std::filesystem::directory_iterator(p, ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (ext == ".csv" && entry.is_regular_file(ec)) found.push_back(entry.path().string());
      }
      if (ec) return Refuse(ctx, "cannot list folder " + p + ": " + ec.message());
      if (found.empty()) return Refuse(ctx, "folder " + p + " holds no .csv file");
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (std::filesystem::is_regular_file(p, ec)) {
      files.push_back(p);
    } else {
      return Refuse(ctx, p + " is neither a .csv file nor a folder");
    }
  }

  std::string error;
  std::unique_ptr<Session> s = OpenUserSession(args.db, false, &error);
  if (!s) return Refuse(ctx, error);

  int failed = 0;
  for (const std::string& f : files) {
    const ImportResult r = ImportCsvFile(*s, f);
    if (!r.ok) {
      ++failed;
      Refuse(ctx, r.error);
      continue;
    }
    *ctx.out << std::filesystem::path(f).filename().string() << ": " << r.rows
             << (r.rows == 1 ? " row" : " rows") << " loaded into " << r.table << '\n';
    for (const std::string& n : r.notices) *ctx.out << "  " << n << '\n';
  }
  ctx.out->flush();
  return failed == 0 ? kExitOk : kExitUsage;
}

}  // namespace ppto
