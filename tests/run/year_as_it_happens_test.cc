// The budget's year as it will happen: joiners from their start, leavers to
// their exit, unpaid leave, salary changes, transfers and pay periods shorter
// than a month, each worked out by hand on a tiny company budgeting 2024.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "data/state/run_log.h"
#include "data/state/session.h"
#include "run/kriva.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

// Monthly salary SB, a fixed transport TR of 100,000 a month, health HE at
// 8.5 % of the salary budgeted, a yearly bonus BY of 1,200,000 shared over the
// periods employed, and CC, 50,000 a month for cost centre C2 only.
void AddItems(Session& s) {
  AddConceptItem(s, "I1", "SB", "LPP01");
  SetVar(s, "SB", "PTO:TipoPL", "M");
  SetVar(s, "SB", "Pto:Distribuir", "");
  AddConceptItem(s, "I2", "TR", "LPP01");
  SetVar(s, "TR", "PTO:TipoPL", "V");
  SetVar(s, "TR", "PTO:VALORACT", "10000000");
  SetVar(s, "TR", "Pto:Distribuir", "");
  AddRow(s, "CAD", {{"AGRUPACION", "SALB"}, {"CONCEPTO", "SB"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  AddConceptItem(s, "I3", "HE", "LPP01");
  SetVar(s, "HE", "PTO:TipoPL", "A");
  SetVar(s, "HE", "PTO:AgrupCpt", "SALB");
  SetVar(s, "HE", "PTO:FACTORA", "85000");
  SetVar(s, "HE", "Pto:Distribuir", "");
  AddConceptItem(s, "I4", "BY", "LPP01");
  SetVar(s, "BY", "PTO:TipoPL", "V");
  SetVar(s, "BY", "PTO:VALORACT", "120000000");
  SetVar(s, "BY", "Pto:Distribuir", "S");
  AddConceptItem(s, "I5", "CC", "LPP01");
  SetVar(s, "CC", "PTO:TipoPL", "V");
  SetVar(s, "CC", "PTO:VALORACT", "5000000");
  SetVar(s, "CC", "Pto:Distribuir", "");
  Exec(s, "UPDATE PTOI SET RESTRINGE = 'S', CNSPTIP = 'R5', CCOSTO = 'C2' WHERE CODIGO = 'I5'");
  AddRow(s, "PTIR", {{"CNSPTIP", "R5"}, {"DIMENSION", "CCOSTO"}});
  s.glo.qptoi.back().restringe = "S";
}

void AddPerson(Session& s, std::string_view code, std::string_view hired, std::string_view hsl_date,
               std::string_view salary) {
  AddRow(s, "EMP", {{"EMPLEADO", code}, {"APELLIDO", code}, {"NOMBRE1", "Name"},
                    {"TIPO_NOM", "M"}, {"CLASE_NOM", "N"}, {"CCOSTO", "C1"},
                    {"F_ANTIGUEDAD", hired}, {"CDGCIA", "C1"}});
  AddRow(s, "HSL", {{"EMPLEADO", code}, {"F_VIGENCIA", hsl_date}, {"SALARIO", salary}});
}

// Value stored for employee and concept, by month "01".."12".
std::map<std::string, double> Months(Session& s, std::string_view employee,
                                     std::string_view concept_code) {
  std::map<std::string, double> out;
  WdumRecord rec;
  const std::string sql = "SELECT MES, SUM(VALORP) FROM PTOM WHERE EMPLEADO = '" +
                          std::string(employee) + "' AND CONCEPTO = '" +
                          std::string(concept_code) + "' GROUP BY MES ORDER BY MES";
  EXPECT_TRUE(s.db().Send(Ref(rec), sql)) << s.db().LastError().message;
  while (s.db().Fetch(Ref(rec))) out[rec.c1.Str()] = ReadNumber(rec.c2.Trimmed());
  return out;
}

std::map<std::string, double> From(int first, int last, double value) {
  std::map<std::string, double> out;
  for (int m = first; m <= last; ++m) out[(m < 10 ? "0" : "") + std::to_string(m)] = value;
  return out;
}

class YearTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = NewSession();
    BuildTinyCompany(s());
    AddItems(s());
  }
  Session& s() { return *session_; }
  std::unique_ptr<Session> session_;
};

TEST_F(YearTest, JoinerIsBudgetedFromTheStartOnly) {
  AddPerson(s(), "J", "2024-05-01", "2024-05-01", "2000000");
  AddPerson(s(), "A", "2010-01-01", "2023-01-01", "2000000");
  // A 5 % raise from January on the salary, and another from July: the
  // joiner, hired in May at a salary of the year, has only the second.
  AddRow(s(), "PTOV", {{"PRESUPUESTO", "B24"}, {"CODIGO", "GEN"}, {"F_INICIAL", "2024-01-01"},
                       {"F_FINAL", "2024-12-31"}, {"TPFACTOR", "F"}, {"FACTOR", "5"}});
  AddRow(s(), "PTOV", {{"PRESUPUESTO", "B24"}, {"CODIGO", "JUL"}, {"F_INICIAL", "2024-07-01"},
                       {"F_FINAL", "2024-12-31"}, {"TPFACTOR", "F"}, {"FACTOR", "10"}});
  s().glo.qptoi[0].ptov = "GEN";
  AddConceptItem(s(), "I6", "SJ", "LPP01", "JUL");
  SetVar(s(), "SJ", "PTO:TipoPL", "M");
  SetVar(s(), "SJ", "Pto:Distribuir", "");
  Kriva(s());
  EXPECT_EQ(Months(s(), "A", "SB"), From(1, 12, 2100000));
  EXPECT_EQ(Months(s(), "J", "SB"), From(5, 12, 2000000));
  EXPECT_EQ(Months(s(), "A", "SJ"), From(1, 12, 2200000));
  EXPECT_EQ(Months(s(), "J", "SJ"), From(5, 12, 2200000));
  EXPECT_EQ(Months(s(), "J", "TR"), From(5, 12, 100000));
  EXPECT_EQ(Months(s(), "J", "HE"), From(5, 12, 170000));
  // The yearly bonus over the eight months employed.
  EXPECT_EQ(Months(s(), "J", "BY"), From(5, 12, 150000));
}

// A start or an exit inside a month: that month for its employed days.
TEST_F(YearTest, MidMonthStartAndExitPayTheirMonthsDays) {
  AddPerson(s(), "J", "2024-05-16", "2024-05-16", "2000000");
  AddPerson(s(), "L", "2010-01-01", "2023-01-01", "1500000");
  AddRow(s(), "PTOE", {{"PRESUPUESTO", "B24"}, {"EMPLEADO", "L"}, {"NUMERO", "1"},
                       {"EVENTO", "RETIRO"}, {"F_INICIAL", "2024-06-10"}});
  Kriva(s());
  std::map<std::string, double> joiner = From(6, 12, 2000000);
  joiner["05"] = 1000000;  // the 16th to the 30th of 30 days
  EXPECT_EQ(Months(s(), "J", "SB"), joiner);
  std::map<std::string, double> leaver = From(1, 5, 1500000);
  leaver["06"] = 500000;  // ten days
  EXPECT_EQ(Months(s(), "L", "SB"), leaver);
  EXPECT_EQ(Months(s(), "L", "TR")["06"], 33333);
}

TEST_F(YearTest, LeaverIsBudgetedToThePlannedExit) {
  AddPerson(s(), "L", "2010-01-01", "2023-01-01", "1500000");
  AddRow(s(), "PTOE", {{"PRESUPUESTO", "B24"}, {"EMPLEADO", "L"}, {"NUMERO", "1"},
                       {"EVENTO", "RETIRO"}, {"F_INICIAL", "2024-06-30"}});
  Kriva(s());
  EXPECT_EQ(Months(s(), "L", "SB"), From(1, 6, 1500000));
  EXPECT_EQ(Months(s(), "L", "TR"), From(1, 6, 100000));
  EXPECT_EQ(Months(s(), "L", "BY"), From(1, 6, 200000));
  // An event of another budget changes nothing.
  SetUp();
  AddPerson(s(), "L", "2010-01-01", "2023-01-01", "1500000");
  AddRow(s(), "PTOE", {{"PRESUPUESTO", "B99"}, {"EMPLEADO", "L"}, {"NUMERO", "1"},
                       {"EVENTO", "RETIRO"}, {"F_INICIAL", "2024-06-30"}});
  Kriva(s());
  EXPECT_EQ(Months(s(), "L", "SB"), From(1, 12, 1500000));
}

TEST_F(YearTest, UnpaidLeaveReducesTheMonthsItCovers) {
  AddPerson(s(), "V", "2010-01-01", "2023-01-01", "2400000");
  // 20 unpaid days in March, planned; 15 in late May to early June recorded
  // as absences (10 of them in May, 5 in June); a paid leave changes nothing.
  AddRow(s(), "PTOE", {{"PRESUPUESTO", "B24"}, {"EMPLEADO", "V"}, {"NUMERO", "1"},
                       {"EVENTO", "LICENCIA"}, {"F_INICIAL", "2024-03-05"},
                       {"F_FINAL", "2024-03-24"}, {"REMUNERADA", "N"}});
  AddRow(s(), "PTOE", {{"PRESUPUESTO", "B24"}, {"EMPLEADO", "V"}, {"NUMERO", "2"},
                       {"EVENTO", "LICENCIA"}, {"F_INICIAL", "2024-10-01"},
                       {"F_FINAL", "2024-10-10"}, {"REMUNERADA", "S"}});
  AddRow(s(), "AUS", {{"EMPLEADO", "V"}, {"CONCEPTO", "AU"}, {"TIPO", "LNR"},
                      {"F_INICIAL", "2024-05-21"}, {"F_FINAL", "2024-06-05"}, {"DIAS", "15"}});
  Kriva(s());
  std::map<std::string, double> salary = From(1, 12, 2400000);
  salary["03"] = 800000;   // 10 of 30 days paid
  salary["05"] = 1600000;  // 21st to 31st: 10 commercial days unpaid
  salary["06"] = 2000000;  // 5 days unpaid
  EXPECT_EQ(Months(s(), "V", "SB"), salary);
  std::map<std::string, double> transport = From(1, 12, 100000);
  transport["03"] = 33333;
  transport["05"] = 66667;
  transport["06"] = 83333;
  EXPECT_EQ(Months(s(), "V", "TR"), transport);
  // Health follows the reduced salary once, not twice.
  EXPECT_EQ(Months(s(), "V", "HE")["03"], 68000);
  EXPECT_EQ(Months(s(), "V", "HE")["01"], 204000);
}

TEST_F(YearTest, SalaryRowInsideTheWindowIsLoggedAndASalaryEventIsApplied) {
  AddPerson(s(), "H", "2010-01-01", "2023-01-01", "3000000");
  AddRow(s(), "HSL", {{"EMPLEADO", "H"}, {"F_VIGENCIA", "2024-04-01"}, {"SALARIO", "3300000"}});
  AddPerson(s(), "S", "2010-01-01", "2023-01-01", "2000000");
  AddRow(s(), "PTOE", {{"PRESUPUESTO", "B24"}, {"EMPLEADO", "S"}, {"NUMERO", "1"},
                       {"EVENTO", "SALARIO"}, {"F_INICIAL", "2024-07-01"}, {"SALARIO", "2200000"}});
  // The same change as a salary row is expressed by the event: not listed.
  AddRow(s(), "HSL", {{"EMPLEADO", "S"}, {"F_VIGENCIA", "2024-07-01"}, {"SALARIO", "2200000"}});
  Kriva(s());
  EXPECT_EQ(Months(s(), "H", "SB"), From(1, 12, 3000000));
  std::map<std::string, double> changed = From(1, 6, 2000000);
  for (const auto& [m, v] : From(7, 12, 2200000)) changed[m] = v;
  EXPECT_EQ(Months(s(), "S", "SB"), changed);
  EXPECT_EQ(Months(s(), "S", "HE")["07"], 187000);

  std::vector<std::string> listed;
  for (const std::string& line : LogLines(s())) {
    if (line.find("Salarios de HSL") != std::string::npos) listed.push_back(line);
  }
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(listed[0].find("Para Empleado H: 2024-04-01 3300000"), std::string::npos) << listed[0];
}

TEST_F(YearTest, TransferMovesRowsAndRestrictedItemsToTheNewCostCentre) {
  AddPerson(s(), "T", "2010-01-01", "2023-01-01", "2000000");
  AddRow(s(), "PTOE", {{"PRESUPUESTO", "B24"}, {"EMPLEADO", "T"}, {"NUMERO", "1"},
                       {"EVENTO", "TRASLADO"}, {"F_INICIAL", "2024-09-01"}, {"CCOSTO", "C2"}});
  Kriva(s());
  EXPECT_EQ(Months(s(), "T", "CC"), From(9, 12, 50000));
  EXPECT_EQ(Months(s(), "T", "SB"), From(1, 12, 2000000));
  EXPECT_EQ(CountRows(s(), "PTOM", "EMPLEADO = 'T' AND CONCEPTO = 'SB' AND CCOSTO = 'C1'"), 8);
  EXPECT_EQ(CountRows(s(), "PTOM", "EMPLEADO = 'T' AND CONCEPTO = 'SB' AND CCOSTO = 'C2'"), 4);
  // The snapshot shows where the employee ends the year.
  EXPECT_EQ(CountRows(s(), "PTMC", "EMPLEADO = 'T' AND CCOSTO = 'C2'"), 1);
}

// A fortnightly employee costs the same by month on the company calendar and
// on the pay-period calendar, where each fortnight gets half of the month.
TEST_F(YearTest, FortnightlyPayStoresTheSameMonthlyTotalsOnBothCalendars) {
  AddRow(s(), "TNM", {{"TIPO_NOM", "Q"}, {"HORAS_MES", "240"}, {"HORAS_DIA", "8"},
                      {"DIAS_PERIODO", "15"}});
  for (int m = 1; m <= 12; ++m) {
    const std::string mes = (m < 10 ? "0" : "") + std::to_string(m);
    const Day first = DayFromYmd(2024, m, 1);
    const Day last = DayFromYmd(2024, m + 1, 1) - 1;
    AddRow(s(), "CPR", {{"TIPO_NOM", "Q"}, {"CLASE_NOM", "N"}, {"ANO", "2024"}, {"MES", mes},
                        {"PERIODO", "01"}, {"F_INICIAL", FormatIsoDate(first)},
                        {"F_FINAL", FormatIsoDate(first + 14)}});
    AddRow(s(), "CPR", {{"TIPO_NOM", "Q"}, {"CLASE_NOM", "N"}, {"ANO", "2024"}, {"MES", mes},
                        {"PERIODO", "02"}, {"F_INICIAL", FormatIsoDate(first + 15)},
                        {"F_FINAL", FormatIsoDate(last)}});
  }
  AddRow(s(), "EMP", {{"EMPLEADO", "Q1"}, {"APELLIDO", "Q1"}, {"TIPO_NOM", "Q"},
                      {"CLASE_NOM", "N"}, {"F_ANTIGUEDAD", "2010-01-01"}, {"CDGCIA", "C1"}});
  AddRow(s(), "HSL", {{"EMPLEADO", "Q1"}, {"F_VIGENCIA", "2023-01-01"}, {"SALARIO", "1000000"}});

  Kriva(s());
  const auto salary_company = Months(s(), "Q1", "SB");
  const auto health_company = Months(s(), "Q1", "HE");
  const auto bonus_company = Months(s(), "Q1", "BY");
  EXPECT_EQ(salary_company, From(1, 12, 2000000));
  EXPECT_EQ(health_company, From(1, 12, 170000));

  Exec(s(), "UPDATE PTO SET CALENDARIO = 'P'");
  s().pto.calendario = "P";
  Kriva(s());
  EXPECT_EQ(CountRows(s(), "PTOM", "EMPLEADO = 'Q1' AND CONCEPTO = 'SB'"), 24);
  EXPECT_EQ(CountRows(s(), "PTOM", "EMPLEADO = 'Q1' AND CONCEPTO = 'SB' AND VALORP = 1000000"), 24);
  EXPECT_EQ(Months(s(), "Q1", "SB"), salary_company);
  EXPECT_EQ(Months(s(), "Q1", "HE"), health_company);
  EXPECT_EQ(Months(s(), "Q1", "BY"), bonus_company);

  // Someone who starts on 16 May is paid for the second fortnight of May
  // only, in that fortnight.
  AddRow(s(), "EMP", {{"EMPLEADO", "Q2"}, {"APELLIDO", "Q2"}, {"TIPO_NOM", "Q"},
                      {"CLASE_NOM", "N"}, {"F_ANTIGUEDAD", "2024-05-16"}, {"CDGCIA", "C1"}});
  AddRow(s(), "HSL", {{"EMPLEADO", "Q2"}, {"F_VIGENCIA", "2024-05-16"}, {"SALARIO", "1000000"}});
  Kriva(s());
  EXPECT_EQ(CountRows(s(), "PTOM", "EMPLEADO = 'Q2' AND CONCEPTO = 'SB' AND MES = '05'"), 1);
  EXPECT_EQ(CountRows(s(), "PTOM", "EMPLEADO = 'Q2' AND CONCEPTO = 'SB' AND MES = '05' AND "
                                   "PERIODO = '02' AND VALORP = 1000000"),
            1);
  EXPECT_EQ(Months(s(), "Q2", "SB")["06"], 2000000);
}

// Open positions carry health on their own salary once, whatever their
// number: two analysts from January, one assistant post closed from July.
TEST_F(YearTest, OpenPositionsCarryTheirOnCostsOnce) {
  for (const auto& [office, salary] : {std::pair{"OF1", "3000000"}, std::pair{"OF2", "1000000"}}) {
    AddRow(s(), "OFI", {{"OFICIO", office}, {"NOMBRE", office}});
    AddRow(s(), "OSA", {{"OFICIO", office}, {"SALARIO", salary}});
  }
  int n = 10;
  for (const auto& [office, quantity, from] :
       {std::tuple{"OF1", "2", "2024-01-01"}, std::tuple{"OF2", "-1", "2024-07-01"}}) {
    for (const char* concept_code : {"SB", "HE"}) {
      const std::string code = std::string("P") + std::to_string(++n);
      AddRow(s(), "PTOI", {{"CODIGO", code}, {"PRESUPUESTO", "B24"}, {"ORDEN", std::to_string(n)},
                           {"CONCEPTO", concept_code}, {"POLITICA", "LPP01"},
                           {"TP_ITEM", "OFICIOS"}, {"ITEM", office}, {"CNSPTIP", code},
                           {"CANTIDAD", quantity}, {"OFICIO", office}, {"F_INICIAL", from},
                           {"F_FINAL", "2024-12-31"}});
      AppendItemEntry(s(), code);
    }
  }
  Kriva(s());
  // 8.5 % of each position's salary, times the positions.
  EXPECT_EQ(Months(s(), "OF1", "SB"), From(1, 12, 6000000));
  EXPECT_EQ(Months(s(), "OF1", "HE"), From(1, 12, 510000));
  EXPECT_EQ(Months(s(), "OF2", "HE")["12"], -85000);
}

}  // namespace
}  // namespace ppto::testing
