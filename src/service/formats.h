// The formats every output can be written in, in one registry: the command
// line validates its --format against it, the web workspace its downloads,
// and both write through it. A new format is one entry here and its writer.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ppto {

class Session;
struct Pivot;
struct Comparison;
struct CheckWarning;
struct Bridge;

enum class Format { kTable, kCsv, kJson, kXlsx, kHtml };

// What is written.
enum class Product {
  kReport,    // a budget as a pivot (`ppto report`)
  kDownload,  // a pivot downloaded from the web workspace
  kCompare,   // two budgets, or a budget and the paid history
  kCheck,     // the check's warnings
  kExport,    // a table's rows
  kBridge,    // the steps from a starting point to a budget
};

struct FormatInfo {
  Format format;
  std::string_view name;          // as --format and ?format= spell it
  std::string_view content_type;  // as the web serves it
  // Written to a file by name only (a workbook), never to a stream.
  bool file_only = false;
};

// The formats `what` can be written in, the default first.
const std::vector<FormatInfo>& FormatsOf(Product what);

// The format called `name` among those of `what`, or nullopt with
// "unknown format 'NAME' (table, csv or json)" in `error`.
std::optional<FormatInfo> FindFormat(Product what, std::string_view name, std::string* error);

// The names of `what`'s formats, the default first, as --format takes them.
std::vector<std::string> FormatNameList(Product what);

// "table, csv, json, xlsx or html": the names of `what`'s formats.
std::string FormatNames(Product what);

// Writes `p` (and, for a page, its chart `chart`) in format `f` on `out`.
// A file-only format is written into a private file and copied over.
bool WritePivotAs(Session& s, const Pivot& p, const Pivot& chart, Format f, std::ostream& out,
                  std::string* error);
// Writes `p` in file-only format `f` into the file `path`.
bool WritePivotFile(Session& s, const Pivot& p, Format f, const std::string& path,
                    std::string* error);

void WriteComparisonAs(const Comparison& c, Format f, std::ostream& out);
void WriteCheckAs(const std::vector<CheckWarning>& warnings, std::string_view budget, Format f,
                  std::ostream& out);
// Writes `b` in format `f` on `out` (a workbook through a private file);
// false with a reason when the workbook cannot be written.
bool WriteBridgeAs(const Bridge& b, Format f, std::ostream& out, std::string* error);

}  // namespace ppto
