// The xlsx report opened again and its cells read back. An .xlsx is a zip of
// XML parts; Python's standard library (zipfile, xml.etree) reads it, so the
// check does not depend on the writer's own code.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "report_fixture.h"

namespace ppto {
namespace {

using testing::RunUser;

constexpr const char* kReadXlsx = R"PY(
import json, sys, zipfile
import xml.etree.ElementTree as ET
M = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
R = '{http://schemas.openxmlformats.org/officeDocument/2006/relationships}'
z = zipfile.ZipFile(sys.argv[1])
wb = ET.fromstring(z.read('xl/workbook.xml'))
rels = {r.get('Id'): r.get('Target') for r in ET.fromstring(z.read('xl/_rels/workbook.xml.rels'))}
shared = []
if 'xl/sharedStrings.xml' in z.namelist():
    for si in ET.fromstring(z.read('xl/sharedStrings.xml')).iter(M + 'si'):
        shared.append(''.join(t.text or '' for t in si.iter(M + 't')))
styles = ET.fromstring(z.read('xl/styles.xml'))
codes = {0: 'General', 3: '#,##0', 4: '#,##0.00'}
for n in styles.iter(M + 'numFmt'):
    codes[int(n.get('numFmtId'))] = n.get('formatCode')
xfs = [int(x.get('numFmtId', '0')) for x in styles.find(M + 'cellXfs')]
out = {'sheets': [], 'frozen': {}, 'cells': {}, 'print': {}, 'names': {}}
names = wb.find(M + 'definedNames')
for d in ([] if names is None else names):
    out['names'][d.get('name') + '@' + str(d.get('localSheetId'))] = d.text
for s in wb.find(M + 'sheets'):
    name = s.get('name')
    target = rels[s.get(R + 'id')]
    sheet = ET.fromstring(z.read(target[1:] if target.startswith('/') else 'xl/' + target))
    out['sheets'].append(name)
    pane = sheet.find(M + 'sheetViews/' + M + 'sheetView/' + M + 'pane')
    out['frozen'][name] = None if pane is None else pane.get('state') + ' ' + pane.get('topLeftCell')
    setup = sheet.find(M + 'pageSetup')
    fit = sheet.find(M + 'sheetPr/' + M + 'pageSetUpPr')
    hf = sheet.find(M + 'headerFooter')
    ignored = sheet.find(M + 'ignoredErrors/' + M + 'ignoredError')
    out['print'][name] = {
        'setup': {} if setup is None else dict(setup.attrib),
        'fit_to_page': None if fit is None else fit.get('fitToPage'),
        'header': None if hf is None or hf.find(M + 'oddHeader') is None
                  else hf.find(M + 'oddHeader').text,
        'footer': None if hf is None or hf.find(M + 'oddFooter') is None
                  else hf.find(M + 'oddFooter').text,
        'number_as_text_ignored': None if ignored is None else ignored.get('sqref'),
    }
    cells = {}
    for c in sheet.iter(M + 'c'):
        t, v, f = c.get('t'), c.find(M + 'v'), c.find(M + 'f')
        if t == 's':
            val = shared[int(v.text)]
        elif t == 'inlineStr':
            val = ''.join(x.text or '' for x in c.iter(M + 't'))
        elif t == 'str':
            val = v.text if v is not None else ''
        elif v is not None:
            val = float(v.text)
        else:
            val = None
        fid = xfs[int(c.get('s', '0'))]
        cells[c.get('r')] = {'v': val, 'f': None if f is None else f.text,
                             'fmt': codes.get(fid, str(fid)),
                             't': 'text' if t in ('s', 'inlineStr', 'str') else t or 'n'}
    out['cells'][name] = cells
print(json.dumps(out))
)PY";

// Whether the cell `ref` ("B1") lies in one of the space-separated ranges of
// `sqref` ("A1:A1048576 B1:N1").
bool InRanges(const std::string& sqref, const std::string& ref) {
  auto split = [](const std::string& cell, int* col, int* row) {
    std::size_t i = 0;
    *col = 0;
    for (; i < cell.size() && std::isalpha(static_cast<unsigned char>(cell[i])); ++i)
      *col = *col * 26 + (cell[i] - 'A' + 1);
    *row = std::stoi(cell.substr(i));
  };
  int col = 0, row = 0;
  split(ref, &col, &row);
  std::istringstream ranges(sqref);
  for (std::string range; ranges >> range;) {
    const std::size_t colon = range.find(':');
    int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    split(range.substr(0, colon), &c1, &r1);
    split(colon == std::string::npos ? range : range.substr(colon + 1), &c2, &r2);
    if (c1 <= col && col <= c2 && r1 <= row && row <= r2) return true;
  }
  return false;
}

std::string Col(std::size_t i) {  // 0 -> A
  std::string s;
  for (std::size_t n = i + 1; n > 0; n = (n - 1) / 26)
    s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
  return s;
}

// The workbook at `xlsx` as kReadXlsx prints it.
nlohmann::json ReadBook(const std::string& dir, const std::string& xlsx) {
  testing::WriteFile(dir + "/read_xlsx.py", kReadXlsx);
  int status = 0;
  const std::string text =
      testing::Shell(testing::Python() + " " + dir + "/read_xlsx.py " + xlsx, &status);
  EXPECT_EQ(status, 0) << "python3 could not read the workbook";
  return status == 0 ? nlohmann::json::parse(text) : nlohmann::json::object();
}

TEST(Xlsx, SummaryAndDetailReadBack) {
  const std::string& db = testing::DemoDatabase();
  const std::string dir = testing::ScratchDir();
  const std::string xlsx = dir + "/report.xlsx";
  testing::CommandResult r =
      RunUser({"report", "--db", db, "--budget", kDemoBudget, "--format", "xlsx", "-o", xlsx});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  r = RunUser({"report", "--db", db, "--budget", kDemoBudget, "--format", "json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json pivot = nlohmann::json::parse(r.out);

  const nlohmann::json book = ReadBook(dir, xlsx);
  ASSERT_FALSE(book.empty());
  EXPECT_EQ(book["sheets"], nlohmann::json({"Summary", "Detail"}));
  EXPECT_EQ(book["frozen"]["Summary"], "frozen C2") << "header row and key columns frozen";
  EXPECT_EQ(book["frozen"]["Detail"], "frozen A2");

  const nlohmann::json& sum = book["cells"]["Summary"];
  const std::size_t months = pivot["columns"].size();
  const std::string total_col = Col(2 + months);
  EXPECT_EQ(sum["A1"]["v"], "Concept");
  EXPECT_EQ(sum["B1"]["v"], "Description");
  EXPECT_EQ(sum["C1"]["v"], pivot["columns"][0]);
  EXPECT_EQ(sum[total_col + "1"]["v"], "Total");
  const auto& rows = pivot["rows"];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string n = std::to_string(i + 2);
    EXPECT_EQ(sum["A" + n]["v"], rows[i]["key"]);
    EXPECT_EQ(sum["B" + n]["v"], rows[i]["label"]);
    for (std::size_t m = 0; m < months; ++m) {
      const nlohmann::json& cell = sum[Col(2 + m) + n];
      EXPECT_DOUBLE_EQ(cell["v"].get<double>(), rows[i]["values"][m].get<double>())
          << Col(2 + m) + n;
      EXPECT_EQ(cell["fmt"], "#,##0");
    }
    EXPECT_EQ(sum[total_col + n]["f"], "SUM(C" + n + ":" + Col(1 + months) + n + ")");
    EXPECT_DOUBLE_EQ(sum[total_col + n]["v"].get<double>(), rows[i]["total"].get<double>());
  }
  const std::string t = std::to_string(rows.size() + 2);
  EXPECT_EQ(sum["A" + t]["v"], "Total");
  for (std::size_t m = 0; m < months; ++m) {
    EXPECT_DOUBLE_EQ(sum[Col(2 + m) + t]["v"].get<double>(),
                     pivot["totals"]["values"][m].get<double>());
  }
  EXPECT_EQ(sum[total_col + t]["f"],
            "SUM(" + total_col + "2:" + total_col + std::to_string(rows.size() + 1) + ")");
  EXPECT_DOUBLE_EQ(sum[total_col + t]["v"].get<double>(), pivot["totals"]["total"].get<double>());

  // Detail: a header of PTOM's columns, the ones a reader filters on first
  // and the row key last, then every row of the budget.
  const nlohmann::json& detail = book["cells"]["Detail"];
  const TableDef& ptom = TableDefOf<PtomRecord>();
  std::map<std::string, std::string> col_of;  // PTOM column -> sheet column
  for (std::size_t c = 0; detail.contains(Col(c) + "1"); ++c) {
    const std::string name = detail[Col(c) + "1"]["v"];
    EXPECT_TRUE(col_of.emplace(name, Col(c)).second) << name << " twice";
  }
  ASSERT_EQ(col_of.size(), ptom.columns.size());
  for (const ColumnDesc& c : ptom.columns) EXPECT_TRUE(col_of.count(c.name)) << c.name;
  const std::vector<std::string> leading = {"PRESUPUESTO", "EMPLEADO", "CONCEPTO", "ANO",
                                            "MES",         "PERIODO",  "VALORP",   "HORASP"};
  for (std::size_t c = 0; c < leading.size(); ++c) EXPECT_EQ(col_of[leading[c]], Col(c));
  const std::set<std::string> structure = {"AREA",     "DPTO",        "CCOSTO",       "OFICIO",
                                           "GRUPO",    "SUBGRUPO",    "UBICACION",    "NIVEL",
                                           "SECCION",  "SUC_CIA",     "DIVISION",     "SUBDIVISION",
                                           "PROYECTO", "REL_LABORAL", "REL_SINDICAL", "TP_CONTR"};
  std::set<std::string> next;
  for (std::size_t c = leading.size(); c < leading.size() + structure.size(); ++c)
    next.insert(detail[Col(c) + "1"]["v"].get<std::string>());
  EXPECT_EQ(next, structure) << "the structure follows the leading columns";
  EXPECT_EQ(col_of["CONSECUTIVO"], Col(ptom.columns.size() - 1));

  // Year, month and period are numbers (no cell a spreadsheet flags as a
  // number kept as text); the codes stay texts with their leading zeros. The
  // value summed by the cells' year and month gives the summary's months.
  const int64_t ledger_rows = pivot["ledger_rows"].get<int64_t>();
  std::map<std::string, double> by_month;
  std::set<std::string> concepts;
  double value = 0;
  int64_t n = 0;
  for (int64_t row = 2; detail.contains("A" + std::to_string(row)); ++row, ++n) {
    const std::string r = std::to_string(row);
    auto cell = [&](const char* column) -> const nlohmann::json& {
      return detail.at(col_of[column] + r);
    };
    for (const char* period : {"ANO", "MES", "PERIODO"}) {
      ASSERT_EQ(cell(period)["t"], "n") << period << r << ": " << cell(period);
      ASSERT_TRUE(cell(period)["v"].is_number()) << period << r;
    }
    EXPECT_EQ(cell("MES")["fmt"], "00");
    EXPECT_EQ(cell("CONCEPTO")["t"], "text");
    concepts.insert(cell("CONCEPTO")["v"].get<std::string>());
    EXPECT_EQ(cell("VALORP")["fmt"], "#,##0");
    const double v = cell("VALORP")["v"].get<double>();
    by_month[fmt::format("{:04d}-{:02d}", cell("ANO")["v"].get<int>(),
                         cell("MES")["v"].get<int>())] += v;
    value += v;
  }
  EXPECT_EQ(n, ledger_rows);
  EXPECT_DOUBLE_EQ(value, pivot["totals"]["total"].get<double>());
  for (std::size_t m = 0; m < months; ++m) {
    const std::string month = pivot["columns"][m];
    EXPECT_DOUBLE_EQ(by_month[month], pivot["totals"]["values"][m].get<double>()) << month;
  }
  std::set<std::string> keys;
  for (const auto& row : rows) keys.insert(row["key"].get<std::string>());
  EXPECT_EQ(concepts, keys);
  // The code columns are marked as texts on purpose; the periods are not.
  std::set<std::string> ignored;
  std::istringstream ranges(book["print"]["Detail"]["number_as_text_ignored"].get<std::string>());
  for (std::string range; ranges >> range;) ignored.insert(range);
  auto whole_column = [&](const char* name) {
    return col_of[name] + "2:" + col_of[name] + "1048576";
  };
  EXPECT_TRUE(ignored.count(whole_column("CONCEPTO")));
  EXPECT_TRUE(ignored.count(whole_column("EMPLEADO")));
  EXPECT_FALSE(ignored.count(whole_column("ANO")));
}

// The summary prints on landscape pages one page wide, as many tall as its
// rows need, with the header row and the key columns on every page, the
// budget (code and description) as the page title and "page N of M" with the
// budget in the footer. "&" is a field code in a page header, so the
// description's own is doubled.
TEST(Xlsx, SummaryPrintsOnLandscapePagesOneWide) {
  const std::string dir = testing::ScratchDir();
  const std::string db = testing::EmptyDatabase(dir);
  testing::AddSmallBudget(db);
  {
    auto s = testing::NewSessionOnFile(db);
    testing::AddRow(*s, "PTO",
                    {{"PRESUPUESTO", "B9"},
                     {"DESCRIPCION", "Sueldos & horas"},
                     {"FIV", "2024-01-01"},
                     {"FFV", "2024-12-31"}});
    testing::AddLedgerRow(*s, "B9", "E1", "CONCEPTOS", "0001", "2024", "01", "10", "1", "1020");
  }
  struct Case {
    const char* budget;
    const char* by;
    const char* print_titles;
    const char* title;
    double first_month;  // MES of the first detail row
  };
  for (const Case& c : {
           Case{"B1", "concept", "Summary!$A:$B,Summary!$1:$1", "Budget B1 (Plan 2024)", 2},
           Case{"B9", "cost-center", "Summary!$A:$A,Summary!$1:$1", "Budget B9 (Sueldos && horas)",
                1},
           Case{"B1", "month", "Summary!$A:$A,Summary!$1:$1", "Budget B1 (Plan 2024)", 2},
       }) {
    SCOPED_TRACE(std::string(c.budget) + " by " + c.by);
    const std::string xlsx = dir + "/" + c.budget + "-" + c.by + ".xlsx";
    const testing::CommandResult r = RunUser(
        {"report", "--db", db, "--budget", c.budget, "--by", c.by, "--format", "xlsx", "-o", xlsx});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    const nlohmann::json book = ReadBook(dir, xlsx);
    ASSERT_FALSE(book.empty());
    const nlohmann::json& print = book["print"]["Summary"];
    EXPECT_EQ(print["setup"]["orientation"], "landscape");
    // An absent fitToWidth is the schema's default, 1; fitToHeight 0 is "as
    // many as needed".
    EXPECT_EQ(print["setup"].value("fitToWidth", "1"), "1");
    EXPECT_EQ(print["setup"].value("fitToHeight", "1"), "0");
    EXPECT_EQ(print["fit_to_page"], "1");
    EXPECT_EQ(book["names"].value("_xlnm.Print_Titles@0", ""), c.print_titles);
    const std::string header = print["header"];
    EXPECT_NE(header.find("&C"), std::string::npos) << header;
    EXPECT_NE(header.find(c.title), std::string::npos) << header;
    const std::string footer = print["footer"];
    EXPECT_NE(footer.find("Budget " + std::string(c.budget)), std::string::npos) << footer;
    EXPECT_NE(footer.find("Page &P of &N"), std::string::npos) << footer;
    // Codes (a cost centre "1020" in the key column, a concept "0001" heading
    // a column by month) are kept as texts and not flagged: every text cell
    // that reads as a number lies in a range marked so.
    const std::string ignored = print["number_as_text_ignored"];
    int codes = 0;
    for (const auto& [ref, cell] : book["cells"]["Summary"].items()) {
      if (cell["t"] != "text") continue;
      const std::string v = cell["v"];
      if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) continue;
      ++codes;
      EXPECT_TRUE(InRanges(ignored, ref))
          << ref << " '" << v << "' is flagged; ignored: " << ignored;
    }
    EXPECT_GT(codes, 0) << "no code to check";
    // The detail's first row: its year and month as numbers.
    const nlohmann::json& detail = book["cells"]["Detail"];
    EXPECT_EQ(detail["D2"]["v"], 2024.0);
    EXPECT_EQ(detail["E2"]["v"], c.first_month);
    EXPECT_EQ(detail["E2"]["t"], "n");
  }
}

}  // namespace
}  // namespace ppto
