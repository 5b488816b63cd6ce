// The demo budget against values worked out independently from the demo's
// own inputs (salary history, paid history, absences, memberships), one or
// more employees per computation kind.
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "demo/demo_company.h"
#include "service/budget.h"
#include "run/kriva.h"
#include "support/fixture.h"

namespace ppto {
namespace {

class DemoBudget : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = testing::NewSession().release();
    std::string error;
    ASSERT_TRUE(GenerateDemoCompany(*session_, DemoOptions{40}, &error)) << error;
    ASSERT_TRUE(LoadBudget(*session_, kDemoBudget, &error)) << error;
    session_->glo.proceso_web = "Vesk.exe";
    Kriva(*session_);
    ASSERT_EQ(session_->glo.nmbemp.Trimmed(), "Fin Liquidacion");
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  Session& s() { return *session_; }

  double Number(const std::string& sql) {
    EXPECT_TRUE(s().Send(s().wdum, sql)) << sql << ": " << s().db().LastError().message;
    return s().Fetch(s().wdum) ? ReadNumber(s().wdum.c1.Trimmed()) : 0;
  }
  std::string Text(const std::string& sql) {
    EXPECT_TRUE(s().Send(s().wdum, sql)) << sql;
    return s().Fetch(s().wdum) ? std::string(s().wdum.c1.Trimmed()) : std::string();
  }

  // Month (1..12) -> VALORP (or another column) of the employee's rows of a
  // concept.
  std::map<int, double> Rows(const std::string& emp, const std::string& concept_code,
                             double PtomRecord::*column = &PtomRecord::valorp) {
    std::map<int, double> out;
    const std::string sql = "SELECT * FROM PTOM WHERE PRESUPUESTO = 'PPTO2027' AND EMPLEADO = " +
                            FNSQLFMT(emp) + " AND CONCEPTO = " + FNSQLFMT(concept_code);
    EXPECT_TRUE(s().Send(s().ptom, sql));
    while (s().Fetch(s().ptom)) {
      out[static_cast<int>(ReadNumber(s().ptom.mes.Trimmed()))] += s().ptom.*column;
    }
    return out;
  }
  std::map<int, double> Hours(const std::string& emp, const std::string& concept_code) {
    return Rows(emp, concept_code, &PtomRecord::horasp);
  }

  bool Integral(const std::string& emp) {
    return Text("SELECT REL_LABORAL FROM EMP WHERE EMPLEADO = " + FNSQLFMT(emp)) == "INT";
  }

  double Salary(const std::string& emp) {
    return Number("SELECT SALARIO FROM HSL WHERE EMPLEADO = " + FNSQLFMT(emp));
  }

  // Employees of the demo with no personal increment, paid the whole year
  // before the budget, active.
  std::vector<std::string> PlainEmployees() {
    std::vector<std::string> out;
    for (int i = 6; i <= 40; ++i) {
      if (i % 20 >= 1 && i % 20 <= 4) continue;
      if (i % 33 == 0 || i % 7 == 0) continue;  // inactive, or joined in the budget year
      // Joiners, leavers, leave, transfers and the fortnightly payroll have
      // their own tests.
      if (i % 50 == 7 || i % 50 == 13 || i % 50 == 29 || i % 100 == 41 || i % 25 == 12) continue;
      const std::string code = "E0000" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      const double first_paid =
          Number("SELECT COUNT(*) FROM HPG WHERE CONCEPTO = '0001' AND EMPLEADO = " + FNSQLFMT(code));
      if (first_paid == 12) out.push_back(code);
    }
    return out;
  }

  // The average monthly salary of the year before; net of unpaid leave when
  // the concept deducts absences.
  // Last year's pay of the averaging grouping (salary and allowance) over the
  // days served in the 360 commercial days before the budget.
  double Average(const std::string& emp, bool net_of_absences) {
    const double paid = Number("SELECT SUM(VALOR) FROM HPG WHERE EMPLEADO = " + FNSQLFMT(emp) +
                               " AND CONCEPTO IN ('0001', '0002')");
    const double absent =
        net_of_absences ? Number("SELECT SUM(DIAS) FROM AUS WHERE EMPLEADO = " + FNSQLFMT(emp)) : 0;
    const std::string since = Text("SELECT F_ANTIGUEDAD FROM EMP WHERE EMPLEADO = " + FNSQLFMT(emp));
    const double served = std::min(
        360, (2026 - std::stoi(since.substr(0, 4))) * 360 + (12 - std::stoi(since.substr(5, 2))) * 30 +
                 (31 - std::stoi(since.substr(8, 2))) + 1);
    return paid * 30 / (served - absent);
  }

  static Session* session_;
};

Session* DemoBudget::session_ = nullptr;

std::map<int, double> Every(int from, int to, double v) {
  std::map<int, double> m;
  for (int i = from; i <= to; ++i) m[i] = v;
  return m;
}

TEST_F(DemoBudget, BasicSalaryAllowanceAndContributions) {
  const std::vector<std::string> plain = PlainEmployees();
  ASSERT_GE(plain.size(), 5u);
  int with_allowance = 0;
  for (const std::string& e : plain) {
    SCOPED_TRACE(e);
    const double monthly = Salary(e);  // 30-day pay periods: the period salary is monthly
    const double raised = std::round(monthly * 1.05);
    EXPECT_EQ(Rows(e, "0001"), Every(1, 12, raised));
    EXPECT_EQ(Hours(e, "0001"), Every(1, 12, 240)) << "the payroll type's month";
    // Transport allowance (162,000 raised 5 %) only up to the ceiling of
    // 2,600,000, which rises with the salary's 5 %: whoever was paid it.
    if (monthly <= 2600000) {
      ++with_allowance;
      EXPECT_EQ(Rows(e, "0002"), Every(1, 12, 170100));
    } else {
      EXPECT_TRUE(Rows(e, "0002").empty());
    }
    // Employer contributions on the budgeted salary, 70 % for integral
    // salaries, only for the company's entities.
    const bool integral = Integral(e);
    const double base = raised * (integral ? 0.7 : 1);
    for (const auto& [concept_code, service, entity, rate] :
         {std::tuple<const char*, const char*, const char*, double>{"0010", "SA", "E1", 0.085},
          {"0011", "PE", "P1", 0.12}}) {
      const bool member = Text("SELECT ENTIDAD FROM ESE WHERE EMPLEADO = " + FNSQLFMT(e) +
                               " AND SERVICIO = '" + service + "'") == entity;
      const std::map<int, double> expected =
          member ? Every(1, 12, std::round(base * rate)) : std::map<int, double>{};
      EXPECT_EQ(Rows(e, concept_code), expected) << concept_code;
    }
  }
  EXPECT_GT(with_allowance, 0);
}

TEST_F(DemoBudget, SeniorityDuesAndProvisions) {
  int with_bonus = 0, percent_dues = 0, fixed_dues = 0, integral_seen = 0;
  for (const std::string& e : PlainEmployees()) {
    SCOPED_TRACE(e);
    const double raised = Salary(e) * 1.05;
    // Seniority: completed commercial years at the 2027 anniversary.
    const std::string since = Text("SELECT F_ANTIGUEDAD FROM EMP WHERE EMPLEADO = " + FNSQLFMT(e));
    const int years = 2027 - std::stoi(since.substr(0, 4));
    const double days = years >= 20 ? 1500 : years >= 10 ? 1000 : years >= 5 ? 500 : 0;
    std::map<int, double> bonus;
    if (days > 0) bonus[12] = std::round(days * raised / 30 / 100);
    with_bonus += days > 0;
    EXPECT_EQ(Rows(e, "0020"), bonus);
    // Union members (a fixed 25,000 or 1 % of the salary) pay their dues
    // from their pay: nothing of them is the employer's cost.
    percent_dues += Number("SELECT PORCENT FROM ASE WHERE EMPLEADO = " + FNSQLFMT(e)) > 0;
    fixed_dues += Number("SELECT VR_FIJO FROM ASE WHERE EMPLEADO = " + FNSQLFMT(e)) > 0;
    EXPECT_TRUE(Rows(e, "0030").empty());
    // Vacation (1.25 days a month) on the raised average; for ordinary
    // salaries the service bonus and the severance, one month a year each
    // (1/12 a month), and 12 % of the severance as its interest. An integral
    // salary already includes those three.
    const double average = Average(e, true);
    EXPECT_EQ(Rows(e, "0050"), Every(1, 12, std::round(1.05 * average * 0.041667)));
    const double month_a_year = std::round(1.05 * average * 0.083333);
    const bool integral = Integral(e);
    integral_seen += integral;
    for (const char* accrued : {"0051", "0040"}) {
      EXPECT_EQ(Rows(e, accrued), (integral ? std::map<int, double>{} : Every(1, 12, month_a_year)))
          << accrued;
    }
    EXPECT_EQ(Rows(e, "0041"), (integral ? std::map<int, double>{}
                                         : Every(1, 12, std::round(month_a_year * 0.12))));
  }
  EXPECT_GT(with_bonus, 0);
  EXPECT_GT(percent_dues, 0);
  EXPECT_GT(fixed_dues, 0);
  EXPECT_GT(integral_seen, 0);
}

TEST_F(DemoBudget, PersonalIncrementsSplitTheYear) {
  // Each on top of the general raise of 5 %, which the months before have.
  // E000001: promotion of 8 % from July (1.05 x 1.08 = 13.4 %); E000002: the
  // price index (4.5 %) from February, added to the 5 %; E000003: a merit
  // raise by salary band from April, compounded with the 5 %.
  const double m1 = Salary("E000001");
  std::map<int, double> promotion = Every(1, 6, std::round(m1 * 1.05));
  for (int i = 7; i <= 12; ++i) promotion[i] = std::round(m1 * 1.134);
  EXPECT_EQ(Rows("E000001", "0001"), promotion);

  const double m2 = Salary("E000002");
  std::map<int, double> index = Every(2, 12, std::round(m2 * 1.095));
  index[1] = std::round(m2 * 1.05);
  EXPECT_EQ(Rows("E000002", "0001"), index);

  const double m3 = Salary("E000003");
  const double band = m3 <= 2000000 ? 1.1235 : m3 <= 5000000 ? 1.1025 : 1.0815;
  std::map<int, double> banded = Every(4, 12, std::round(m3 * band));
  for (int i = 1; i <= 3; ++i) banded[i] = std::round(m3 * 1.05);
  EXPECT_EQ(Rows("E000003", "0001"), banded);

  // E000005 is paid in dollars: its fixed 5 % row follows the dollar index
  // (3 %) instead, for the whole year.
  EXPECT_EQ(Rows("E000005", "0001"), Every(1, 12, std::round(Salary("E000005") * 1.03)));
}

TEST_F(DemoBudget, OpenPositions) {
  // Two analysts from March, one assistant post closed from July, at the
  // office's salary with the general raise of 5 %, with their on-costs: 8.5 %
  // health, 12 % pension, and transport for the assistant's salary, which is
  // under the ceiling (the analysts' is not).
  EXPECT_EQ(Rows("ANALISTA", "0001"), Every(3, 12, 2 * 4095000.0));
  EXPECT_EQ(Hours("ANALISTA", "0001"), Every(3, 12, 2 * 240.0));
  EXPECT_EQ(Rows("ANALISTA", "0010"), Every(3, 12, 696150));
  EXPECT_EQ(Rows("ANALISTA", "0011"), Every(3, 12, 982800));
  EXPECT_TRUE(Rows("ANALISTA", "0002").empty());
  EXPECT_EQ(Rows("AUXILIAR", "0001"), Every(7, 12, -1942500.0));
  EXPECT_EQ(Rows("AUXILIAR", "0002"), Every(7, 12, -170100.0));
  EXPECT_EQ(Rows("AUXILIAR", "0010"), Every(7, 12, std::round(-1942500.0 * 0.085)));
  EXPECT_EQ(Rows("AUXILIAR", "0011"), Every(7, 12, -233100.0));
  EXPECT_EQ(Number("SELECT COUNT(*) FROM PTOM WHERE EMPLEADO = 'AUXILIAR' AND TIPO_MOV = 'D'"),
            30);  // salary, transport, health, pension and vacation rows
  EXPECT_EQ(Number("SELECT COUNT(*) FROM PTOM WHERE TP_ITEM = 'OFICIOS' AND TIPO_MOV = 'I'"), 40);
}

TEST_F(DemoBudget, SalesBonusOnlyForSalesCostCentre) {
  EXPECT_GT(Number("SELECT COUNT(*) FROM PTOM WHERE CONCEPTO = '0060'"), 0);
  EXPECT_EQ(Number("SELECT COUNT(*) FROM PTOM WHERE CONCEPTO = '0060' AND CCOSTO <> 'VENTAS'"), 0);
  // 300,000 a year (in hundredths: 30000000) shared over the twelve months.
  EXPECT_EQ(Rows("E000005", "0060"), Every(1, 12, 25000));
}

}  // namespace
}  // namespace ppto
