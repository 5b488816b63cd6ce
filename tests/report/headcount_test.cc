// Headcount: people weighted by the days of each month they are employed,
// and the walk from the first month's people to the last's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/state/session.h"
#include "report/compare.h"
#include "report/pivot.h"
#include "run/kriva.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

TEST(Headcount, PeopleWeightedByDaysEmployedAndTheWalk) {
  auto session = NewSession();
  Session& s = *session;
  BuildTinyCompany(s);
  AddConceptItem(s, "I1", "SB", "LPP01");
  SetVar(s, "SB", "PTO:TipoPL", "M");
  SetVar(s, "SB", "Pto:Distribuir", "");
  AddConceptItem(s, "I2", "TR", "LPP01");
  SetVar(s, "TR", "PTO:TipoPL", "V");
  SetVar(s, "TR", "PTO:VALORACT", "10000000");
  SetVar(s, "TR", "Pto:Distribuir", "");
  AddEmployee(s, "A", 1000);
  AddEmployee(s, "B", 1000);
  // C joins on 16 May; B leaves on 30 June.
  AddRow(s, "EMP", {{"EMPLEADO", "C"}, {"APELLIDO", "C"}, {"TIPO_NOM", "M"}, {"CLASE_NOM", "N"},
                    {"F_ANTIGUEDAD", "2024-05-16"}, {"CDGCIA", "C1"}});
  AddRow(s, "HSL", {{"EMPLEADO", "C"}, {"F_VIGENCIA", "2024-05-16"}, {"SALARIO", "1000"}});
  AddRow(s, "PTOE", {{"PRESUPUESTO", "B24"}, {"EMPLEADO", "B"}, {"NUMERO", "1"},
                     {"EVENTO", "RETIRO"}, {"F_INICIAL", "2024-06-30"}});
  Kriva(s);

  for (const Dimension by : {Dimension::kConcept, Dimension::kMonth, Dimension::kEmployee}) {
    Pivot p;
    std::string error;
    ASSERT_TRUE(BuildPivot(s, "B24", by, Measure::kHeadcount, &p, &error)) << error;
    SCOPED_TRACE(std::string(DimensionName(by)));
    // Each month counts each person once, however many concepts they have.
    const std::vector<double> want = {2, 2, 2, 2, 2.5, 3, 2, 2, 2, 2, 2, 2};
    std::vector<double> totals;
    if (by == Dimension::kMonth) {
      for (const PivotRow& r : p.rows) totals.push_back(r.total);
    } else {
      totals = p.column_totals;
    }
    EXPECT_EQ(totals, want);
    EXPECT_NEAR(p.grand_total, 25.5 / 12, 1e-9);
    ASSERT_EQ(p.walk.size(), 12u);
    EXPECT_EQ(p.walk[0].start, 2);
    EXPECT_EQ(p.walk[4].joiners, 1);   // May
    EXPECT_EQ(p.walk[5].leavers, 1);   // June
    for (const HeadcountMonth& m : p.walk) {
      EXPECT_EQ(m.end, m.start + m.joiners - m.leavers) << m.month;
    }
    EXPECT_EQ(p.walk[11].end, 2);
  }
  // Compared, each month's people once and the year as their average.
  Comparison c;
  std::string compare_error;
  ASSERT_TRUE(CompareBudgets(s, "B24", "B24", Measure::kHeadcount, &c, &compare_error));
  ASSERT_FALSE(c.lines.empty());
  EXPECT_NEAR(c.lines.back().value, 25.5 / 12, 1e-9);
  EXPECT_EQ(c.lines.back().difference, 0);
  // By employee, a row's total is the year's FTE.
  Pivot p;
  std::string error;
  ASSERT_TRUE(BuildPivot(s, "B24", Dimension::kEmployee, Measure::kHeadcount, &p, &error));
  for (const PivotRow& r : p.rows) {
    if (r.key == "B") {
      EXPECT_DOUBLE_EQ(r.total, 0.5);
    } else if (r.key == "C") {
      EXPECT_NEAR(r.total, 7.5 / 12, 1e-9);
    }
  }
}

}  // namespace
}  // namespace ppto::testing
