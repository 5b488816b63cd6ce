// Properties of the demo budgets that hold for every employee, whatever the
// figures: contributions are their rate of their base in every month, yearly
// amounts keep their total, and a personal increment splits the year without
// touching the months before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "data/values/day.h"
#include "data/state/library.h"
#include "data/state/run_log.h"
#include "demo/demo_company.h"
#include "service/budget.h"
#include "report/check.h"
#include "report/pivot.h"
#include "run/kriva.h"
#include "support/fixture.h"

namespace ppto {
namespace {

constexpr const char* kBudgets[] = {kDemoBudget, kDemoBudgetScenario};

struct Row {
  std::string concept_code;
  int month = 0;
  double value = 0;
  auto operator<=>(const Row&) const = default;
};
// Each employee's (or position's) rows of one budget, sorted.
using Ledger = std::map<std::string, std::vector<Row>>;

struct Employee {
  bool integral = false;
  bool sales = false;    // cost centre VENTAS
  bool health = false;   // the company's health entity E1
  bool pension = false;  // the company's pension entity P1
  // Budgeted every day of the year at one salary basis: no start, exit or
  // leave inside the window.
  bool whole_year = true;
  Day first;  // first day employed inside the window
  Day last;   // last day employed inside the window
};

struct Company {
  std::unique_ptr<Session> session;
  std::map<std::string, Ledger> ledgers;  // by budget
};

Ledger ReadLedger(Session& s, const std::string& budget) {
  Ledger out;
  EXPECT_TRUE(s.Send(s.ptom, "SELECT * FROM PTOM WHERE PRESUPUESTO = " + FNSQLFMT(budget)))
      << s.db().LastError().message;
  while (s.Fetch(s.ptom)) {
    out[s.ptom.empleado.Str()].push_back(
        {s.ptom.concepto.Str(), static_cast<int>(ReadNumber(s.ptom.mes.Trimmed())), s.ptom.valorp});
  }
  for (auto& [employee, rows] : out) std::sort(rows.begin(), rows.end());
  return out;
}

const std::vector<Row>& RowsOf(const Ledger& ledger, const std::string& employee) {
  static const std::vector<Row> none;
  const auto it = ledger.find(employee);
  return it == ledger.end() ? none : it->second;
}

// Month -> value of one concept (rows of the same month added up).
std::map<int, double> Monthly(const std::vector<Row>& rows, const std::string& concept_code) {
  std::map<int, double> out;
  for (const Row& r : rows) {
    if (r.concept_code == concept_code) out[r.month] += r.value;
  }
  return out;
}

double At(const std::map<int, double>& m, int month) {
  const auto it = m.find(month);
  return it == m.end() ? 0 : it->second;
}

class DemoProperties : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Build(with_raises_, false);
    Build(without_raises_, true);
    if (::testing::Test::HasFatalFailure()) return;
    ReadCompany(*with_raises_.session);
    ready_ = true;
  }
  static void TearDownTestSuite() {
    with_raises_ = Company{};
    without_raises_ = Company{};
    employees_.clear();
    raise_month_.clear();
    ready_ = false;
  }
  void SetUp() override { ASSERT_TRUE(ready_) << "the demo company could not be budgeted"; }

  static void Build(Company& c, bool drop_personal_raises) {
    c.session = testing::NewSession();
    Session& s = *c.session;
    std::string error;
    ASSERT_TRUE(GenerateDemoCompany(s, DemoOptions{40}, &error)) << error;
    if (drop_personal_raises) testing::Exec(s, "DELETE FROM PTOV WHERE PORESTRUCTURA = '1'");
    for (const char* budget : kBudgets) {
      ASSERT_TRUE(LoadBudget(s, budget, &error)) << error;
      s.glo.proceso_web = "Vesk.exe";
      Kriva(s);
      ASSERT_EQ(s.glo.nmbemp.Trimmed(), "Fin Liquidacion") << budget;
      c.ledgers[budget] = ReadLedger(s, budget);
    }
  }

  // Active employees with what decides their contributions, and the month
  // each personal increment starts in.
  static void ReadCompany(Session& s) {
    ASSERT_TRUE(s.Send(s.emp, "SELECT * FROM EMP WHERE ESTADO = ''"));
    while (s.Fetch(s.emp)) {
      Employee& e = employees_[s.emp.empleado.Str()];
      e.integral = s.emp.rel_laboral.Trimmed() == "INT";
      e.sales = s.emp.ccosto.Trimmed() == "VENTAS";
      e.first = std::max(s.emp.f_antiguedad, DayFromYmd(2027, 1, 1));
      e.last = DayFromYmd(2027, 12, 31);
      e.whole_year = s.emp.f_antiguedad < DayFromYmd(2027, 1, 1);
    }
    ASSERT_TRUE(s.Send(s.ptoe, "SELECT * FROM PTOE WHERE PRESUPUESTO = 'PPTO2027'"));
    while (s.Fetch(s.ptoe)) {
      const auto it = employees_.find(s.ptoe.empleado.Str());
      if (it == employees_.end()) continue;
      if (s.ptoe.evento.Trimmed() == "LICENCIA" || s.ptoe.evento.Trimmed() == "RETIRO") {
        it->second.whole_year = false;
      }
      if (s.ptoe.evento.Trimmed() == "RETIRO") it->second.last = s.ptoe.f_inicial;
    }
    ASSERT_TRUE(s.Send(s.ese, "SELECT * FROM ESE"));
    while (s.Fetch(s.ese)) {
      const auto it = employees_.find(s.ese.empleado.Str());
      if (it == employees_.end()) continue;
      if (s.ese.servicio.Trimmed() == "SA") it->second.health = s.ese.entidad.Trimmed() == "E1";
      if (s.ese.servicio.Trimmed() == "PE") it->second.pension = s.ese.entidad.Trimmed() == "P1";
    }
    ASSERT_TRUE(s.Send(s.ptov, "SELECT * FROM PTOV WHERE PORESTRUCTURA = '1'"));
    while (s.Fetch(s.ptov)) {
      const YearMonthDay from = YmdFromDay(s.ptov.f_inicial);
      ASSERT_EQ(from.year, kDemoYear);
      raise_month_[s.ptov.presupuesto.Str()][s.ptov.codigo.Str()] = from.month;
    }
  }

  static int RaiseMonth(const std::string& budget, const std::string& employee) {
    const auto& months = raise_month_[budget];
    const auto it = months.find(employee);
    return it == months.end() ? 13 : it->second;
  }

  static inline Company with_raises_;
  static inline Company without_raises_;  // the same company without personal increments
  static inline std::map<std::string, Employee> employees_;
  static inline std::map<std::string, std::map<std::string, int>> raise_month_;  // budget, employee
  static inline bool ready_ = false;
};

TEST_F(DemoProperties, ContributionsAreTheirRateOfTheBaseEveryMonth) {
  struct Rate {
    const char* concept_code;
    const char* base;
    double rate;
    bool Employee::*member;  // who it is budgeted for; null: whoever has the base
  };
  const Rate rates[] = {
      {"0010", "0001", 0.085, &Employee::health},
      {"0011", "0001", 0.12, &Employee::pension},
      {"0041", "0040", 0.12, nullptr},
  };
  std::map<std::string, int> checked;
  int integral_checked = 0;
  for (const char* budget : kBudgets) {
    const Ledger& ledger = with_raises_.ledgers[budget];
    for (const auto& [code, employee] : employees_) {
      SCOPED_TRACE(std::string(budget) + " " + code);
      const std::vector<Row>& rows = RowsOf(ledger, code);
      for (const Rate& r : rates) {
        const std::map<int, double> base = Monthly(rows, r.base);
        const std::map<int, double> value = Monthly(rows, r.concept_code);
        if (r.member != nullptr && !(employee.*r.member)) {
          EXPECT_TRUE(value.empty()) << r.concept_code << " for a member of another entity";
          continue;
        }
        // Employer contributions are on 70 % of an integral salary.
        const double share = r.member != nullptr && employee.integral ? 0.7 : 1;
        for (int month = 1; month <= 12; ++month) {
          const bool has_base = At(base, month) != 0;
          const bool has_value = value.count(month) > 0;
          EXPECT_EQ(has_value, has_base) << r.concept_code << " month " << month;
          if (!has_value) continue;
          EXPECT_NEAR(value.at(month), std::round(r.rate * share * At(base, month)), 1)
              << r.concept_code << " month " << month << " base " << At(base, month);
          ++checked[r.concept_code];
          integral_checked += share != 1;
        }
      }
    }
  }
  for (const Rate& r : rates) EXPECT_GT(checked[r.concept_code], 0) << r.concept_code;
  EXPECT_GT(integral_checked, 0);
}

// Nobody is budgeted before they start or after they leave, and everyone
// employed in a month has rows in it.
TEST_F(DemoProperties, NothingIsStoredOutsideTheEmploymentWindow) {
  int joiners = 0, leavers = 0;
  for (const char* budget : kBudgets) {
    const Ledger& ledger = with_raises_.ledgers[budget];
    for (const auto& [code, employee] : employees_) {
      SCOPED_TRACE(std::string(budget) + " " + code);
      const int first = YmdFromDay(employee.first).month;
      const int last = YmdFromDay(employee.last).month;
      joiners += first > 1;
      leavers += last < 12;
      std::set<int> months;
      for (const Row& r : RowsOf(ledger, code)) months.insert(r.month);
      if (months.empty()) continue;
      EXPECT_EQ(*months.begin(), first);
      EXPECT_EQ(*months.rbegin(), last);
      EXPECT_EQ(static_cast<int>(months.size()), last - first + 1);
    }
  }
  EXPECT_GT(joiners, 0);
  EXPECT_GT(leavers, 0);
}

// `ppto check` names the demo's joiners and leavers, and nothing is amiss in
// its inputs; the headcount walk adds up to them.
TEST_F(DemoProperties, CheckAndHeadcountNameThePlannedYear) {
  Session& s = *with_raises_.session;
  std::set<std::string> joiners, leavers;
  for (const auto& [code, employee] : employees_) {
    if (YmdFromDay(employee.first).month > 1) joiners.insert(code);
    if (employee.last < DayFromYmd(2027, 12, 31)) leavers.insert(code);
  }
  ASSERT_FALSE(joiners.empty());
  ASSERT_FALSE(leavers.empty());
  for (const char* budget : kBudgets) {
    SCOPED_TRACE(budget);
    std::vector<CheckWarning> warnings;
    std::string error;
    ASSERT_TRUE(CheckBudget(s, budget, &warnings, &error)) << error;
    std::set<std::string> said_joining, said_leaving;
    for (const CheckWarning& w : warnings) {
      if (w.kind == CheckKind::kJoiner) said_joining.insert(w.subject);
      if (w.kind == CheckKind::kLeaver) said_leaving.insert(w.subject);
      for (const CheckKind amiss : {CheckKind::kBadEvent, CheckKind::kSalaryRowLeftOut,
                                    CheckKind::kNoSocialSecurity, CheckKind::kCodeSpelling,
                                    CheckKind::kSalaryFalls, CheckKind::kPositionNoOnCosts}) {
        EXPECT_NE(w.kind, amiss) << w.subject << ": " << w.message;
      }
    }
    EXPECT_EQ(said_joining, joiners);
    EXPECT_EQ(said_leaving, leavers);

    Pivot p;
    ASSERT_TRUE(BuildPivot(s, budget, Dimension::kMonth, Measure::kHeadcount, &p, &error)) << error;
    int joined = 0, left = 0;
    for (const HeadcountMonth& m : p.walk) {
      EXPECT_EQ(m.end, m.start + m.joiners - m.leavers) << m.month;
      joined += m.joiners;
      left += m.leavers;
    }
    EXPECT_EQ(joined, static_cast<int>(joiners.size()));
    EXPECT_EQ(left, static_cast<int>(leavers.size()));
    ASSERT_FALSE(p.walk.empty());
    EXPECT_EQ(p.walk.back().end, static_cast<int>(employees_.size() - leavers.size()));
  }
}

TEST_F(DemoProperties, YearlyAmountsKeepTheirTotal) {
  int sales = 0, with_bonus = 0;
  for (const char* budget : kBudgets) {
    const Ledger& ledger = with_raises_.ledgers[budget];
    for (const auto& [code, employee] : employees_) {
      SCOPED_TRACE(std::string(budget) + " " + code);
      // The sales bonus: 300,000 a year shared over the months, for the
      // sales cost centre only; each stored row may round by one unit.
      int bonus_rows = 0;
      double bonus_total = 0;
      std::vector<int> seniority_months;
      for (const Row& r : RowsOf(ledger, code)) {
        if (r.concept_code == "0060") {
          ++bonus_rows;
          bonus_total += r.value;
        }
        if (r.concept_code == "0020") seniority_months.push_back(r.month);
      }
      if (employee.sales && employee.whole_year) {
        ++sales;
        EXPECT_GT(bonus_rows, 0);
        EXPECT_NEAR(bonus_total, 300000, bonus_rows);
      } else if (!employee.sales) {
        EXPECT_EQ(bonus_rows, 0);
      }
      // The seniority bonus is stored once, in the last month, however many
      // salary segments the year has.
      EXPECT_LE(seniority_months.size(), 1u);
      if (!seniority_months.empty()) {
        ++with_bonus;
        EXPECT_EQ(seniority_months.front(), 12);
      }
    }
  }
  EXPECT_GT(sales, 0);
  EXPECT_GT(with_bonus, 0);
}

// Without the personal increment rows every employee has one segment; with
// them the year is split at the increment. Nobody's rows change before that
// month, and the rows of employees without an increment do not change at all.
TEST_F(DemoProperties, IncrementLeavesEarlierMonthsAlone) {
  for (const char* budget : kBudgets) {
    ASSERT_FALSE(raise_month_[budget].empty()) << budget;
    const Ledger& with = with_raises_.ledgers[budget];
    const Ledger& without = without_raises_.ledgers[budget];
    std::set<std::string> codes;
    for (const Ledger* l : {&with, &without}) {
      for (const auto& [code, rows] : *l) codes.insert(code);
    }
    for (const std::string& code : codes) {
      SCOPED_TRACE(std::string(budget) + " " + code);
      const int from = RaiseMonth(budget, code);
      auto before = [from](const std::vector<Row>& rows) {
        std::vector<Row> out;
        for (const Row& r : rows) {
          if (r.month < from) out.push_back(r);
        }
        return out;
      };
      EXPECT_EQ(before(RowsOf(with, code)), before(RowsOf(without, code)))
          << "increment from month " << from;
    }
  }
}

// An employee's increment takes the place of the general raise in its
// stretch: the mid-year ones are written on top of it, and E000005's dollar
// salary follows the 3 % dollar index instead of the general 5 % or 7 %. The
// salary of the first month of the increment tells which way it goes; from
// then on the salary, the contributions on it, the seniority bonus and the
// provisions all go that way, and stay put when the salary does.
TEST_F(DemoProperties, LaterValuesFollowTheIncrement) {
  const char* const follow[] = {"0001", "0010", "0011", "0020", "0040", "0041", "0050", "0051"};
  int up = 0, down = 0;
  for (const char* budget : kBudgets) {
    const Ledger& with = with_raises_.ledgers[budget];
    const Ledger& without = without_raises_.ledgers[budget];
    for (const auto& [code, from] : raise_month_[budget]) {
      SCOPED_TRACE(std::string(budget) + " " + code + " from month " + std::to_string(from));
      const std::vector<Row>& raised = RowsOf(with, code);
      const std::vector<Row>& plain = RowsOf(without, code);
      ASSERT_FALSE(Monthly(plain, "0001").empty());
      const double first_change = At(Monthly(raised, "0001"), from) - At(Monthly(plain, "0001"), from);
      const int direction = first_change > 0 ? 1 : first_change < 0 ? -1 : 0;
      up += direction > 0;
      down += direction < 0;
      for (const char* concept_code : follow) {
        const std::map<int, double> a = Monthly(raised, concept_code);
        const std::map<int, double> b = Monthly(plain, concept_code);
        for (int month = from; month <= 12; ++month) {
          const double change = At(a, month) - At(b, month);
          if (direction > 0) {
            EXPECT_GE(change, 0) << concept_code << " month " << month << ": " << At(a, month)
                                 << " with the increment, " << At(b, month) << " without";
          } else if (direction < 0) {
            EXPECT_LE(change, 0) << concept_code << " month " << month << ": " << At(a, month)
                                 << " with the increment, " << At(b, month) << " without";
          } else {
            EXPECT_EQ(change, 0) << concept_code << " month " << month << ": " << At(a, month)
                                 << " with the increment, " << At(b, month) << " without";
          }
        }
      }
    }
  }
  EXPECT_GT(up, 0);
  EXPECT_GT(down, 0);
}

// Nobody's salary falls during the year: a raise from a month on adds to the
// general raise of the months before it. Integral salaries have no severance,
// interest or service bonus (the salary includes them), and union dues, which
// the employee pays, are no one's cost.
TEST_F(DemoProperties, SalariesNeverFallAndIntegralSalariesIncludeTheirBenefits) {
  int integral = 0, raised_mid_year = 0;
  for (const char* budget : kBudgets) {
    const Ledger& ledger = with_raises_.ledgers[budget];
    for (const auto& [code, employee] : employees_) {
      SCOPED_TRACE(std::string(budget) + " " + code);
      const std::vector<Row>& rows = RowsOf(ledger, code);
      const std::map<int, double> salary = Monthly(rows, "0001");
      if (!employee.whole_year) continue;
      ASSERT_EQ(salary.size(), 12u);
      for (int month = 2; month <= 12; ++month) {
        EXPECT_GE(At(salary, month), At(salary, month - 1)) << "month " << month;
      }
      raised_mid_year += At(salary, 12) > At(salary, 1);
      for (const char* concept_code : {"0040", "0041", "0051"}) {
        EXPECT_EQ(Monthly(rows, concept_code).empty(), employee.integral) << concept_code;
      }
      integral += employee.integral;
      EXPECT_TRUE(Monthly(rows, "0030").empty());
    }
  }
  EXPECT_GT(integral, 0);
  EXPECT_GT(raised_mid_year, 0);
}

// Open positions carry the employer's health and pension on their salary in
// every month they are budgeted, closing posts (negative) as well.
TEST_F(DemoProperties, PositionsCarryTheirContributions) {
  for (const char* budget : kBudgets) {
    const Ledger& ledger = with_raises_.ledgers[budget];
    for (const char* office : {"ANALISTA", "AUXILIAR"}) {
      SCOPED_TRACE(std::string(budget) + " " + office);
      const std::vector<Row>& rows = RowsOf(ledger, office);
      const std::map<int, double> salary = Monthly(rows, "0001");
      ASSERT_FALSE(salary.empty());
      for (const auto& [concept_code, rate] :
           {std::pair<const char*, double>{"0010", 0.085}, {"0011", 0.12}}) {
        const std::map<int, double> value = Monthly(rows, concept_code);
        ASSERT_EQ(value.size(), salary.size()) << concept_code;
        for (const auto& [month, base] : salary) {
          EXPECT_NEAR(At(value, month), std::round(rate * base), 1)
              << concept_code << " month " << month;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ppto
