// The demo budget of a small company, every stored column but the row key,
// the structure snapshot and the run log (one employee traced), against the
// copy kept in tests/demo/golden/. A change meant to make the engine faster
// must leave this file as it is; a change of behaviour updates it on purpose:
//   PPTO_UPDATE_GOLDEN=1 tests/test_demo --gtest_filter=Golden.*
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/state/run_log.h"
#include "demo/demo_company.h"
#include "service/budget.h"
#include "run/kriva.h"
#include "support/fixture.h"

namespace ppto {
namespace {

std::string Produce() {
  auto s = testing::NewSession();
  std::string error;
  EXPECT_TRUE(GenerateDemoCompany(*s, DemoOptions{6}, &error)) << error;
  EXPECT_TRUE(LoadBudget(*s, kDemoBudget, &error)) << error;
  s->glo.proceso_web = "Vesk.exe";
  Kriva(*s);
  EXPECT_EQ(s->glo.nmbemp.Trimmed(), "Fin Liquidacion");
  // The same employee again with the policies' traces on: the run log shows
  // how its values came about.
  EXPECT_TRUE(LoadBudget(*s, kDemoBudget, &error)) << error;
  s->glo.proceso_web = "Vesk.exe";
  s->glo.tipprc = "P";
  s->glo.tipnmn = "E";
  s->glo.e_d = "E000001";
  s->glo.mdldebug = 1;
  Kriva(*s);
  std::ostringstream out;
  out << "# PTOM\n";
  for (const std::string& row : testing::Dump(*s, "PTOM", {"CONSECUTIVO"})) out << row << '\n';
  out << "# PTMC\n";
  for (const std::string& row : testing::Dump(*s, "PTMC")) out << row << '\n';
  out << "# RRU\n";
  for (const std::string& line : testing::LogLines(*s)) out << Cp1252ToUtf8(line) << '\n';
  return out.str();
}

// The year as it will happen in both demo budgets, for the employees whose
// year has a joining date, a planned exit, unpaid leave, a transfer or a
// fortnightly payroll, one line a stored row.
std::string ProduceYear() {
  auto s = testing::NewSession();
  std::string error;
  EXPECT_TRUE(GenerateDemoCompany(*s, DemoOptions{41}, &error)) << error;
  std::ostringstream out;
  for (const char* budget : {kDemoBudget, kDemoBudgetScenario}) {
    EXPECT_TRUE(LoadBudget(*s, budget, &error)) << error;
    s->glo.proceso_web = "Vesk.exe";
    Kriva(*s);
    out << "# " << budget << "\n";
    PtomRecord& r = s->ptom;
    EXPECT_TRUE(s->Send(r, std::string("SELECT * FROM PTOM WHERE PRESUPUESTO = '") + budget +
                               "' AND EMPLEADO IN ('E000007', 'E000012', 'E000013', 'E000029', "
                               "'E000037', 'E000041') ORDER BY EMPLEADO, CONCEPTO, ANO, MES, "
                               "PERIODO"));
    while (s->Fetch(r)) {
      out << r.empleado.Str() << ' ' << r.concepto.Str() << ' ' << r.ano.Str() << r.mes.Str()
          << r.periodo.Str() << ' ' << Num(r.valorp) << ' ' << Num(r.horasp) << ' '
          << r.ccosto.Str() << ' ' << r.dpto.Str() << '\n';
    }
  }
  return out.str();
}

void ExpectGolden(const std::string& name, const std::string& produced) {
  const std::filesystem::path golden =
      std::filesystem::path(__FILE__).parent_path() / "golden" / name;
  if (std::getenv("PPTO_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden) << produced;
    GTEST_SKIP() << "golden file written: " << golden;
  }
  std::ifstream in(golden);
  ASSERT_TRUE(in) << "no golden file " << golden;
  std::stringstream kept;
  kept << in.rdbuf();
  if (kept.str() == produced) return;
  // Show the first lines that differ rather than two large texts.
  std::istringstream a(kept.str()), b(produced);
  std::string la, lb;
  int line = 0, shown = 0;
  while (shown < 5) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) break;
    ++line;
    if (la != lb) {
      ADD_FAILURE() << "line " << line << "\n  kept:     " << la << "\n  produced: " << lb;
      ++shown;
    }
    la.clear();
    lb.clear();
  }
  if (shown == 0) ADD_FAILURE() << "the produced text differs from the kept one";
}

TEST(Golden, DemoBudgetIsStoredAndLoggedAsBefore) {
  ExpectGolden("demo_6_employees.txt", Produce());
}

TEST(Golden, DemoYearOfJoinersLeaversLeaveTransfersAndFortnights) {
  ExpectGolden("demo_year_events.txt", ProduceYear());
}

}  // namespace
}  // namespace ppto
