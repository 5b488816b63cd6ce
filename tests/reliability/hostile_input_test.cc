// Quotes, semicolons, comment markers and NUL bytes in every text that reaches
// a statement: the statements still do what they were built for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "data/state/library.h"
#include "run/kriva.h"
#include "support/fixture.h"

namespace ppto {
namespace {

using testing::AddRow;

const std::string kHostileCodes[] = {
    "O'Brien",
    "x' OR '1'='1",
    "E;DROP TABLE PTOM;--",
    "E/*c*/'--",
    std::string("NUL\0BYTE", 8),
};

TEST(HostileInput, CodesAndVariablesCannotChangeAStatement) {
  auto s = testing::NewSession();
  testing::BuildTinyCompany(*s);
  // The budget's own code, a grouping and an office with quotes in them.
  const std::string budget = "B'24;--";
  testing::Exec(*s, "UPDATE PTO SET PRESUPUESTO = " + FNSQLFMT(budget));
  s->pto.presupuesto = budget;
  s->glo.convenio = budget;
  AddRow(*s, "EMP", {{"EMPLEADO", "PLAIN"}, {"APELLIDO", "A"}, {"TIPO_NOM", "M"},
                     {"F_ANTIGUEDAD", "2015-01-01"}});
  AddRow(*s, "HSL", {{"EMPLEADO", "PLAIN"}, {"F_VIGENCIA", "2023-01-01"}, {"SALARIO", "3000"}});
  for (const std::string& code : kHostileCodes) {
    AddRow(*s, "EMP", {{"EMPLEADO", code}, {"APELLIDO", "B"}, {"TIPO_NOM", "M"},
                       {"F_ANTIGUEDAD", "2015-01-01"}});
    AddRow(*s, "HSL", {{"EMPLEADO", code}, {"F_VIGENCIA", "2023-01-01"}, {"SALARIO", "3000"}});
  }
  // 0001: the monthly salary every month. 0002: 10 % of a grouping whose code
  // holds a quote, read from a policy variable.
  testing::AddConceptItem(*s, "I'1", "0001", "LPP01");
  testing::SetVar(*s, "0001", "PTO:TipoPL", "M");
  testing::SetVar(*s, "0001", "Pto:Distribuir", "");
  testing::AddConceptItem(*s, "I'2", "0002", "LPP01");
  testing::SetVar(*s, "0002", "PTO:TipoPL", "A");
  testing::SetVar(*s, "0002", "PTO:AgrupCpt", "G'1;");
  testing::SetVar(*s, "0002", "PTO:FACTORA", "100000");
  testing::SetVar(*s, "0002", "Pto:Distribuir", "");
  AddRow(*s, "CAD", {{"AGRUPACION", "G'1;"}, {"CONCEPTO", "0001"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  testing::Exec(*s, "UPDATE PTOI SET PRESUPUESTO = " + FNSQLFMT(budget));
  s->glo.proceso_web = "Vesk.exe";

  Kriva(*s);
  ASSERT_TRUE(s->run_error.empty()) << s->run_error;
  ASSERT_EQ(s->glo.nmbemp.Trimmed(), "Fin Liquidacion");

  auto rows = [&](const std::string& emp, const char* concept_code) {
    PtomRecord r;
    std::vector<double> values;
    s->db().Send(Ref(r), "SELECT * FROM PTOM WHERE PTOM.PRESUPUESTO = " + FNSQLFMT(budget) +
                             " AND PTOM.EMPLEADO = " + FNSQLFMT(emp) +
                             " AND PTOM.CONCEPTO = " + FNSQLFMT(concept_code));
    while (s->db().Fetch(Ref(r))) values.push_back(r.valorp);
    return values;
  };
  EXPECT_EQ(rows("PLAIN", "0001"), std::vector<double>(12, 3000));
  EXPECT_EQ(rows("PLAIN", "0002"), std::vector<double>(12, 300));
  for (std::string code : kHostileCodes) {
    // A NUL byte never reaches the database: the code is stored without it.
    code.erase(std::remove(code.begin(), code.end(), '\0'), code.end());
    SCOPED_TRACE(code);
    EXPECT_EQ(rows(code, "0001"), std::vector<double>(12, 3000));
    EXPECT_EQ(rows(code, "0002"), std::vector<double>(12, 300));
  }
  // Nothing else was touched: every table is there, and the rows are exactly
  // those of the employees (12 + 12 each).
  std::string why;
  EXPECT_TRUE(CheckSchema(s->db(), &why)) << why;
  EXPECT_EQ(testing::CountRows(*s, "PTOM"), 24 * 6);
  EXPECT_EQ(testing::CountRows(*s, "EMP"), 6);
}

TEST(HostileInput, TextsLongerThanTheirWidthAreCut) {
  auto s = testing::NewSession();
  AddRow(*s, "EMP", {{"EMPLEADO", std::string(300, 'X')}, {"NOMBRE1", std::string(5000, 'N')}});
  ASSERT_TRUE(s->Send(s->emp, "SELECT * FROM EMP"));
  ASSERT_TRUE(s->Fetch(s->emp));
  EXPECT_EQ(s->emp.empleado.Trimmed(), std::string(20, 'X'));
  EXPECT_EQ(s->emp.nombre1.Trimmed(), std::string(160, 'N'));
}

}  // namespace
}  // namespace ppto
