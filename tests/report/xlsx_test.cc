// The xlsx report opened again and its cells read back. An .xlsx is a zip of
// XML parts; Python's standard library (zipfile, xml.etree) reads it, so the
// check does not depend on the writer's own code.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
out = {'sheets': [], 'frozen': {}, 'cells': {}}
for s in wb.find(M + 'sheets'):
    name = s.get('name')
    target = rels[s.get(R + 'id')]
    sheet = ET.fromstring(z.read(target[1:] if target.startswith('/') else 'xl/' + target))
    out['sheets'].append(name)
    pane = sheet.find(M + 'sheetViews/' + M + 'sheetView/' + M + 'pane')
    out['frozen'][name] = None if pane is None else pane.get('state') + ' ' + pane.get('topLeftCell')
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
                             'fmt': codes.get(fid, str(fid))}
    out['cells'][name] = cells
print(json.dumps(out))
)PY";

std::string Col(std::size_t i) {  // 0 -> A
  std::string s;
  for (std::size_t n = i + 1; n > 0; n = (n - 1) / 26)
    s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
  return s;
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

  testing::WriteFile(dir + "/read_xlsx.py", kReadXlsx);
  int status = 0;
  const std::string text =
      testing::Shell(testing::Python() + " " + dir + "/read_xlsx.py " + xlsx, &status);
  ASSERT_EQ(status, 0) << "python3 could not read the workbook";
  const nlohmann::json book = nlohmann::json::parse(text);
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

  // Detail: a header of PTOM's columns, then every row of the budget.
  const nlohmann::json& detail = book["cells"]["Detail"];
  const TableDef& ptom = TableDefOf<PtomRecord>();
  std::size_t valorp = 0;
  for (std::size_t c = 0; c < ptom.columns.size(); ++c) {
    EXPECT_EQ(detail[Col(c) + "1"]["v"], ptom.columns[c].name);
    if (ptom.columns[c].name == "VALORP") valorp = c;
  }
  const int64_t ledger_rows = pivot["ledger_rows"].get<int64_t>();
  double value = 0;
  int64_t n = 0;
  for (int64_t row = 2; detail.contains("A" + std::to_string(row)); ++row, ++n) {
    const nlohmann::json& cell = detail[Col(valorp) + std::to_string(row)];
    EXPECT_EQ(cell["fmt"], "#,##0");
    value += cell["v"].get<double>();
  }
  EXPECT_EQ(n, ledger_rows);
  EXPECT_DOUBLE_EQ(value, pivot["totals"]["total"].get<double>());
}

}  // namespace
}  // namespace ppto
