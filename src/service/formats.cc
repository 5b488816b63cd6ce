/*
 * Lists the formats each product can be written in and passes a finished pivot, comparison, check
 * or bridge to the writer of the chosen one. The name list, the lookup and its error text all read
 * the same table, so they agree on names and order. Text formats go straight onto the caller's
 * stream. A workbook writer takes a path instead, so its output goes through a temporary file
 * whose bytes are then copied to the stream.
 */
#include "service/formats.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "report/check.h"
#include "service/bridge.h"
#include "report/compare.h"
#include "report/pivot.h"
#include "report/pivot_output.h"

namespace ppto {
namespace {

constexpr FormatInfo kTable{Format::kTable, "table", "text/plain; charset=utf-8"};
constexpr FormatInfo kCsv{Format::kCsv, "csv", "text/csv; charset=utf-8"};
constexpr FormatInfo kJson{Format::kJson, "json", "application/json; charset=utf-8"};
// The trailing true sets file_only, which the other entries leave at its default of false.
constexpr FormatInfo kXlsx{Format::kXlsx, "xlsx",
                           "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                           true};
constexpr FormatInfo kHtml{Format::kHtml, "html", "text/html; charset=utf-8"};

}  // namespace

// The lists are built on the first call and live until the program ends, so callers may keep the
// reference. The order within a list matters, because its first entry is the default. A kExport
// leaves the switch and gets the list returned at the end.
const std::vector<FormatInfo>& FormatsOf(Product what) {
  static const std::vector<FormatInfo> report{kTable, kCsv, kJson, kXlsx, kHtml};
  static const std::vector<FormatInfo> download{kCsv, kXlsx, kHtml};
  static const std::vector<FormatInfo> listing{kTable, kCsv, kJson};
  static const std::vector<FormatInfo> rows{kCsv, kJson};
  switch (what) {
    case Product::kReport:
    case Product::kBridge:
      return report;
    case Product::kDownload:
      return download;
    case Product::kCompare:
    case Product::kCheck:
      return listing;
    case Product::kExport:
      break;
  }
  return rows;
}

std::vector<std::string> FormatNameList(Product what) {
  std::vector<std::string> names;
  for (const FormatInfo& f : FormatsOf(what)) names.emplace_back(f.name);
  return names;
}

std::string FormatNames(Product what) {
  const std::vector<FormatInfo>& formats = FormatsOf(what);
  std::string names;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    // The last name is joined with "or" and the earlier ones with commas: for two names, i = 1
    // gives i + 1 == 2, so the text is "csv or json".
    if (i > 0) names += i + 1 == formats.size() ? " or " : ", ";
    names += formats[i].name;
  }
  return names;
}

// The name must match exactly, including case. On a match `error` is left untouched.
std::optional<FormatInfo> FindFormat(Product what, std::string_view name, std::string* error) {
  for (const FormatInfo& f : FormatsOf(what)) {
    if (f.name == name) return f;
  }
  *error = "unknown format '" + std::string(name) + "' (" + FormatNames(what) + ")";
  return std::nullopt;
}

bool WritePivotFile(Session& s, const Pivot& p, Format f, const std::string& path,
                    std::string* error) {
  // Any other format is refused before the path is touched.
  if (f != Format::kXlsx) {
    *error = "only a workbook is written to a file by name";
    return false;
  }
  return WritePivotXlsx(s, p, path, error);
}

namespace {

// Writes what `write` writes into a file of its own by name onto `out`: a
// private file in the temporary folder (created here, so that no one else's
// file of that name is written), read back and removed.
template <class Write>
bool ThroughPrivateFile(Write write, std::ostream& out, std::string* error) {
  std::error_code ec;
  std::string path = (std::filesystem::temp_directory_path(ec) / "ppto-XXXXXX.xlsx").string();
  // mkstemps replaces the six X's inside `path` itself, so the string holds the real name
  // afterwards. The 5 is the length of the ".xlsx" suffix it must leave alone.
  const int fd = mkstemps(path.data(), 5);
  if (fd < 0) {
    *error = "cannot create a temporary file for the workbook";
    return false;
  }
  // The writer opens the file by name, so the descriptor is not needed; the empty file stays on
  // disk and keeps the name taken.
  close(fd);
  const bool written = write(path, error);
  // After a failed write nothing is copied, so `out` receives no part of a workbook.
  if (written) {
    std::ifstream in(path, std::ios::binary);
    out << in.rdbuf();
  }
  // The file is removed whether or not the write succeeded, and the error code overload keeps a
  // failed removal from throwing or changing the result.
  std::filesystem::remove(path, ec);
  return written;
}

}  // namespace

// Only the page uses `chart`, and only the workbook uses `s` and can set `error`; the text formats
// return true once their writer returns.
bool WritePivotAs(Session& s, const Pivot& p, const Pivot& chart, Format f, std::ostream& out,
                  std::string* error) {
  switch (f) {
    case Format::kTable:
      WritePivotTable(p, out);
      return true;
    case Format::kCsv:
      WritePivotCsv(p, out);
      return true;
    case Format::kJson:
      WritePivotJson(p, out);
      return true;
    case Format::kHtml:
      WritePivotHtml(p, chart, out);
      return true;
    case Format::kXlsx:
      break;
  }
  return ThroughPrivateFile(
      [&](const std::string& path, std::string* why) { return WritePivotFile(s, p, f, path, why); },
      out, error);
}

// A format other than CSV or JSON comes out as the table, so the caller is expected to have chosen
// one from FormatsOf.
void WriteComparisonAs(const Comparison& c, Format f, std::ostream& out) {
  if (f == Format::kCsv) {
    WriteComparisonCsv(c, out);
  } else if (f == Format::kJson) {
    WriteComparisonJson(c, out);
  } else {
    WriteComparisonTable(c, out);
  }
}

void WriteCheckAs(const std::vector<CheckWarning>& warnings, std::string_view budget, Format f,
                  std::ostream& out) {
  if (f == Format::kCsv) {
    WriteCheckCsv(warnings, out);
  } else if (f == Format::kJson) {
    WriteCheckJson(warnings, budget, out);
  } else {
    WriteCheckTable(warnings, budget, out);
  }
}

// Follows the same path as WritePivotAs, except that the workbook writer needs no session and is
// called directly with the temporary path.
bool WriteBridgeAs(const Bridge& b, Format f, std::ostream& out, std::string* error) {
  switch (f) {
    case Format::kTable:
      WriteBridgeTable(b, out);
      return true;
    case Format::kCsv:
      WriteBridgeCsv(b, out);
      return true;
    case Format::kJson:
      WriteBridgeJson(b, out);
      return true;
    case Format::kHtml:
      WriteBridgeHtml(b, out);
      return true;
    case Format::kXlsx:
      break;
  }
  return ThroughPrivateFile(
      [&](const std::string& path, std::string* why) { return WriteBridgeXlsx(b, path, why); }, out,
      error);
}

}  // namespace ppto
