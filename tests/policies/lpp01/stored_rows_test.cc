// End to end with the ledger: what the policy leaves in PTOM, and the bases
// it takes from budget already stored for the employee.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/state/run_log.h"
#include "policies/lpp01/lpp01_fixture.h"

namespace ppto::testing {
namespace {

class StoredRows : public Lpp01Test {
 protected:
  void SetUp() override {
    Lpp01Test::SetUp();
    s().ptoi.codigo = "I1";
    s().ptoi.f_inicial = DayFromYmd(2024, 1, 1);
    s().ptoi.f_final = DayFromYmd(2024, 12, 31);
  }
  // Twelve monthly rows of concept C050 for E1 in budget B24.
  void Budgeted(double value_per_month, double hours_per_month) {
    Grouping("GB", "C050");
    for (int m = 1; m <= 12; ++m) {
      const std::string mes = (m < 10 ? "0" : "") + std::to_string(m);
      AddRow(s(), "PTOM", {{"PRESUPUESTO", "B24"}, {"CONSECUTIVO", "K" + mes}, {"ANO", "2024"},
                           {"MES", mes}, {"PERIODO", "01"}, {"EMPLEADO", "E1"},
                           {"CONCEPTO", "C050"}, {"TP_ITEM", "CONCEPTOS"},
                           {"VALORP", Num(value_per_month)}, {"HORASP", Num(hours_per_month)}});
    }
  }
  // The rows the policy stored for C001: "ANOMES value hours".
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (const std::string& row : Dump(s(), "PTOM")) {
      if (row.find("|CONCEPTO=C001|") == std::string::npos) continue;
      const auto field = [&](const std::string& col) {
        const std::size_t at = row.find("|" + col + "=");
        const std::size_t from = at + col.size() + 2;
        return row.substr(from, row.find('|', from) - from);
      };
      rows.push_back(field("ANO") + field("MES") + " " + field("VALORP") + " " + field("HORASP"));
    }
    return rows;
  }
};

TEST_F(StoredRows, OnlyAPositiveValueIsStored) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> vars;
    std::vector<std::string> rows;
  } cases[] = {
      {"monthly_salary", {{"PTO:TipoPL", "M"}}, {"202412 3000 0"}},
      {"rounded_to_whole_units", {{"PTO:TipoPL", "V"}, {"PTO:VALORACT", "123460"}},
       {"202412 1235 0"}},
      {"negative_value", {{"PTO:TipoPL", "V"}, {"PTO:VALORACT", "-100000"}}, {}},
      {"zero_value", {}, {}},
      {"suppressed", {{"PTO:Npag", "S"}, {"PTO:TipoPL", "M"}}, {}},
      {"above_the_ceiling", {{"PTO:TipoPL", "M"}, {"PTO:TOPE", "200000"}}, {}},
  };
  for (const auto& c : cases) {
    Exec(s(), "DELETE FROM VPC");
    Exec(s(), "DELETE FROM PTOM");
    for (const auto& [name, value] : c.vars) Var(name, value);
    Run();
    EXPECT_EQ(Rows(), c.rows) << c.what;
  }
}

// The budget base: what the grouping holds for the employee, per month.
TEST_F(StoredRows, BudgetBaseIsMonthly) {
  Budgeted(1000, 10);
  const struct {
    const char* what;
    const char* baseen;
    const char* nmeses;
    std::vector<std::string> rows;
  } cases[] = {
      {"value", "No", "No", {"202412 1000 0"}},
      {"hours_at_the_hourly_salary", "H", "No", {"202412 125 10"}},
      {"month_count_1", "No", "N", {"202412 12000 0"}},
  };
  Vars({{"PTO:TipoPL", "A"}, {"PTO:AgrupCpt", "GB"}});
  for (const auto& c : cases) {
    Exec(s(), "DELETE FROM PTOM WHERE CONCEPTO = 'C001'");
    Vars({{"PTO:BASEEN", c.baseen}, {"Pto:NmesesBPto", c.nmeses}});
    Run();
    EXPECT_EQ(Rows(), c.rows) << c.what;
  }
}

// The seniority-date divisor belongs to the accumulated base only.
TEST_F(StoredRows, BudgetBaseKeepsItsDivisor) {
  Budgeted(1200, 0);
  Vars({{"PTO:TipoPL", "A"}, {"PTO:AgrupCpt", "GB"}, {"PTO:TpDivisor", "F"}});
  s().emp.f_antiguedad = DayFromYmd(2024, 7, 1);
  Run();
  EXPECT_EQ(Rows(), std::vector<std::string>{"202412 1200 0"});
}

TEST_F(StoredRows, SalaryFromTheBudget) {
  Budgeted(2000, 0);
  Vars({{"PTO:TipoSalario", "PTO"}, {"PTO:TipoPL", "M"}});
  s().glo.mdldebug = 1;

  // A blank grouping keeps the item's salary.
  Var("PTO:AgrupCptSal", "");
  Run();
  EXPECT_EQ(Rows(), std::vector<std::string>{"202412 3000 0"});

  Exec(s(), "DELETE FROM PTOM WHERE CONCEPTO = 'C001'");
  Exec(s(), "DELETE FROM RRU");
  Var("PTO:AgrupCptSal", "GB");
  Run();
  EXPECT_EQ(Rows(), std::vector<std::string>{"202412 2000 0"});
  const std::vector<std::string> log = Log();
  const auto has = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(has(" w_BASEV$ 2000 NrodeMeses# 12 Salario Mes 2000 Salario Hora 8.333333"
                  " PTO:AgrupCptSal GB"));
  EXPECT_TRUE(has("Despues de Calcular el salario para el  Concepto C001 Para Empleado E1"
                  " LOC:w_Salh_Act 8.333333 Ppto:TipoSalario PTO PPtO:TipoPl M   "
                  " LOC:w_Sala_Act (Mes) 2000 Pto:MnjCvrxOfi N PTO:OFACTORA 0"));
}

// Unset (its default "No"), the salary grouping is no grouping: the
// employee's salary is kept and nothing is summed or logged.
TEST_F(StoredRows, UnsetSalaryGroupingKeepsTheSalary) {
  Budgeted(2000, 0);
  Vars({{"PTO:TipoSalario", "PTO"}, {"PTO:TipoPL", "M"}});
  Run();
  EXPECT_FALSE(Rows().empty());
  EXPECT_TRUE(Log().empty());
}

}  // namespace
}  // namespace ppto::testing
