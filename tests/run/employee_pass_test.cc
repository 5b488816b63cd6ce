// Employee selection and the two-phase employee pass, seen through QEMP, the
// progress globals and the buffers the pass leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/kriva.h"
#include "run/run_support.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

std::vector<std::string> Segments(const RunState& rs) {
  std::vector<std::string> out;
  for (const QempEntry& e : rs.qemp) {
    out.push_back(e.empleado.Str() + " " + e.rango.Str() + " " + FormatIsoDate(e.fii) + ".." +
                  FormatIsoDate(e.ffi));
  }
  return out;
}

void AddEmployeeIn(Session& s, std::string_view code, std::string_view apellido,
                   std::string_view division) {
  AddRow(s, "EMP",
         {{"EMPLEADO", code},
          {"APELLIDO", apellido},
          {"NOMBRE1", "Name"},
          {"NOMBRE2", code},
          {"TIPO_NOM", "M"},
          {"DIVISION", division}});
  AddRow(s, "HSL", {{"EMPLEADO", code}, {"F_VIGENCIA", "2023-01-01"}, {"SALARIO", "3000"}});
}

TEST(EmployeeSelectionTest, StatementsAsSent) {
  struct Case {
    const char* name;
    const char* tipprc;
    const char* tipnmn;
    const char* trcindicecia;
    const char* statement;
  };
  const std::vector<Case> cases = {
      {"complete", "L", "", "",
       "Select * FROM EMP  WHERE  EMP.ESTADO  = '' ORDER BY EMP.APELLIDO,EMP.EMPLEADO"},
      {"complete, by division in lower case", "l", "", "division ",
       "Select * FROM EMP  WHERE  EMP.ESTADO  = '' AND  EMP.DIVISION  = 'D1' ORDER BY "
       "EMP.APELLIDO,EMP.EMPLEADO"},
      {"complete, other value", "L", "", "DIV",
       "Select * FROM EMP  WHERE  EMP.ESTADO  = '' ORDER BY EMP.APELLIDO,EMP.EMPLEADO"},
      {"one employee", "P", "e", "DIVISION",
       "Select * FROM EMP  WHERE  EMP.EMPLEADO  = 'E1' AND  EMP.ESTADO  = '' ORDER BY "
       "EMP.EMPLEADO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = NewSession();
    BuildTinyCompany(*s);
    s->glo.tipprc = c.tipprc;
    s->glo.tipnmn = c.tipnmn;
    s->glo.e_d = "E1";
    s->glo.trcindicecia = c.trcindicecia;
    RunState rs;
    rs.debug = 1;
    rs.division = "D1";
    EmployeePasses(*s, rs);
    const std::vector<std::string> log = LogLines(*s);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], c.statement);
  }
}

TEST(EmployeeSelectionTest, DivisionFilter) {
  for (const char* trc : {"DIVISION", ""}) {
    SCOPED_TRACE(trc);
    auto s = NewSession();
    BuildTinyCompany(*s);
    AddEmployeeIn(*s, "E1", "A", "D1");
    AddEmployeeIn(*s, "E2", "B", "D2");
    AddEmployeeIn(*s, "E3", "C", "d1");  // the database ignores letter case
    s->glo.trcindicecia = trc;
    RunState rs;
    rs.division = "D1";
    EmployeePasses(*s, rs);
    if (*trc) {
      EXPECT_EQ(Segments(rs), (std::vector<std::string>{"E1 E 2024-01-01..2024-12-31",
                                                        "E3 E 2024-01-01..2024-12-31"}));
    } else {
      EXPECT_EQ(rs.qemp.size(), 3u);
    }
  }
}

// Employees are fetched by family name but evaluated by code; each segment
// counts once in the per-mille, against every row of EMP.
TEST(EmployeePassTest, SegmentsInCodeOrderAndProgressPerSegment) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  AddRow(*s, "TNM",
         {{"TIPO_NOM", "Q"}, {"HORAS_MES", "120"}, {"HORAS_DIA", "4"}, {"DIAS_PERIODO", "15"}});
  AddRow(*s, "EMP",
         {{"EMPLEADO", "E1"},
          {"APELLIDO", "Zeta"},
          {"NOMBRE1", "Ana"},
          {"NOMBRE2", "Zeta"},
          {"TIPO_NOM", "M"}});
  AddRow(*s, "HSL", {{"EMPLEADO", "E1"}, {"F_VIGENCIA", "2023-01-01"}, {"SALARIO", "3000"}});
  AddRow(*s, "EMP",
         {{"EMPLEADO", "E2"},
          {"APELLIDO", "Alfa"},
          {"NOMBRE1", "Luis"},
          {"NOMBRE2", "Alfa"},
          {"TIPO_NOM", "Q"}});
  AddRow(*s, "HSL",
         {{"EMPLEADO", "E2"},
          {"F_VIGENCIA", "2023-01-01"},
          {"SALARIO", "1000"},
          {"OTRA_MONEDA", "1"},
          {"MONEDA", "USD"}});
  AddRow(*s, "EMP", {{"EMPLEADO", "E3"}, {"APELLIDO", "Beta"}, {"ESTADO", "R"}, {"TIPO_NOM", "M"}});
  AddRow(*s, "EMP", {{"EMPLEADO", "E4"}, {"APELLIDO", "Gama"}});  // no payroll type
  AddRow(*s, "HSL", {{"EMPLEADO", "E4"}, {"F_VIGENCIA", "2023-01-01"}, {"SALARIO", "3000"}});
  AddRow(*s, "EMP", {{"EMPLEADO", "E5"}, {"APELLIDO", "Delta"}, {"TIPO_NOM", "M"}});  // no salary
  AddRow(*s, "PTOV",
         {{"PRESUPUESTO", "B24"},
          {"PORESTRUCTURA", "1"},
          {"CODIGO", "E1"},
          {"F_INICIAL", "2024-07-01"},
          {"F_FINAL", "2024-12-31"},
          {"TPFACTOR", "F"},
          {"FACTOR", "10"}});
  RunState rs;

  EmployeePasses(*s, rs);

  EXPECT_EQ(Segments(rs),
            (std::vector<std::string>{"E1 R 2024-01-01..2024-06-30", "E1 P 2024-07-01..2024-12-31",
                                      "E2 E 2024-01-01..2024-12-31"}));
  EXPECT_EQ(rs.emp_table_size, 5);
  EXPECT_EQ(rs.segments_done, 3);
  EXPECT_EQ(s->glo.treg, 600);  // 3 x 1000 / 5
  EXPECT_EQ(s->glo.nmbemp.Str(), "Luis Alfa");
  EXPECT_EQ(s->glo.hraini, TestClock(*s).Now().time);
  EXPECT_EQ(s->glo.tp_item.Str(), "OFICIOS");  // the office pass ran last
  EXPECT_TRUE(LogLines(*s).empty());           // the silent skips write nothing
  EXPECT_EQ(Ui(*s).wait_cursor, (std::vector<bool>{true, false}));
  // The first phase ended on E1 (family name "Zeta"); the evaluation of E2,
  // the last segment, saw E2's own payroll type and salary-history row.
  EXPECT_EQ(s->tnm.tipo_nom.Str(), "Q");
  EXPECT_EQ(s->tnm.horas_mes, 120);
  EXPECT_EQ(s->hsl.empleado.Str(), "E2");
  EXPECT_EQ(s->hsl.otra_moneda, 1);
  EXPECT_EQ(s->glo.f_inicial, DayFromYmd(2024, 1, 1));
  EXPECT_EQ(s->glo.f_final, DayFromYmd(2024, 12, 31));
}

// With 1,000 employees of one segment each the per-mille ends at 1000;
// inactive rows hold it below.
TEST(EmployeePassTest, PerMilleAgainstTheWholeTable) {
  for (int inactive : {0, 10}) {
    SCOPED_TRACE(inactive);
    auto s = NewSession();
    BuildTinyCompany(*s);
    Exec(*s, "BEGIN");
    for (int i = 0; i < 1000; ++i) {
      const std::string code = "E" + std::to_string(1000 + i);
      AddRow(*s, "EMP",
             {{"EMPLEADO", code},
              {"APELLIDO", code},
              {"TIPO_NOM", "M"},
              {"ESTADO", i < inactive ? "R" : ""}});
      AddRow(*s, "HSL", {{"EMPLEADO", code}, {"F_VIGENCIA", "2023-01-01"}, {"SALARIO", "10"}});
    }
    Exec(*s, "COMMIT");
    RunState rs;
    EmployeePasses(*s, rs);
    EXPECT_EQ(s->glo.treg, 1000 - inactive);
  }
}

// A payroll type that would divide by zero: the employee is left out with one
// log line naming it and the payroll type, whatever the trace switch.
TEST(EmployeePassTest, UnusablePayrollTypeSkipsTheEmployeeWithOneLine) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  AddRow(*s, "TNM",
         {{"TIPO_NOM", "Z0"}, {"HORAS_MES", "240"}, {"HORAS_DIA", "0"}, {"DIAS_PERIODO", "30"}});
  AddEmployeeIn(*s, "E1", "A", "");
  AddRow(*s, "EMP", {{"EMPLEADO", "E6"}, {"APELLIDO", "B"}, {"TIPO_NOM", "ZZ"}});
  AddRow(*s, "HSL", {{"EMPLEADO", "E6"}, {"F_VIGENCIA", "2023-01-01"}, {"SALARIO", "3000"}});
  AddRow(*s, "EMP", {{"EMPLEADO", "E7"}, {"APELLIDO", "C"}, {"TIPO_NOM", "Z0"}});
  AddRow(*s, "HSL", {{"EMPLEADO", "E7"}, {"F_VIGENCIA", "2023-01-01"}, {"SALARIO", "3000"}});
  RunState rs;

  EmployeePasses(*s, rs);

  EXPECT_EQ(Segments(rs), std::vector<std::string>{"E1 E 2024-01-01..2024-12-31"});
  EXPECT_EQ(LogLines(*s),
            (std::vector<std::string>{
                " Empleado E6 Tipo de Nomina ZZ No Existe - Empleado no Presupuestado",
                " Empleado E7 Tipo de Nomina Z0 con Dias u Horas en 0 - Empleado no "
                "Presupuestado"}));
  EXPECT_EQ(s->glo.treg, 333);  // one segment of three rows
}

// One-employee run on an existing budget: the employee's earlier rows go just
// before its salary is computed, with the wait cursor shown again.
TEST(EmployeePassTest, OneEmployeeRunDeletesThatEmployeesRows) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  AddEmployeeIn(*s, "E1", "A", "");
  AddEmployeeIn(*s, "E2", "B", "");
  AddLedgerRow(*s, "B24", "E1", "01");
  AddLedgerRow(*s, "B24", "E2", "01");
  s->glo.tipprc = "P";
  s->glo.tipnmn = "E";
  s->glo.e_d = "E1";
  RunState rs;
  rs.debug = 1;
  rs.deletion_mode = 1;

  EmployeePasses(*s, rs);

  EXPECT_EQ(CountRows(*s, "PTOM", "EMPLEADO = 'E1'"), 0);
  EXPECT_EQ(CountRows(*s, "PTOM", "EMPLEADO = 'E2'"), 1);
  EXPECT_EQ(Segments(rs), std::vector<std::string>{"E1 E 2024-01-01..2024-12-31"});
  EXPECT_EQ(Ui(*s).wait_cursor, (std::vector<bool>{true, true, false}));
  const std::vector<std::string> log = LogLines(*s);
  ASSERT_EQ(log.size(), 4u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[1],
            " SELECT * FROM PTOM  WHERE  PTOM.PRESUPUESTO = 'B24' AND  PTOM.EMPLEADO = 'E1'");
  EXPECT_EQ(log[2], " Salario Mensual para Empleado E1 3000 Por hora 12.5");
  EXPECT_EQ(log[3].rfind(" SELECT * FROM PTOV ", 0), 0u) << log[3];
  EXPECT_EQ(s->glo.tp_item.Str(), "CONCEPTOS");  // no office pass in a one-employee run
}

TEST(EmployeePassTest, OneEmployeeRunOfAnInactiveEmployeeSelectsNothing) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  AddRow(*s, "EMP", {{"EMPLEADO", "E3"}, {"ESTADO", "R"}, {"TIPO_NOM", "M"}});
  AddRow(*s, "HSL", {{"EMPLEADO", "E3"}, {"F_VIGENCIA", "2023-01-01"}, {"SALARIO", "3000"}});
  s->glo.tipprc = "P";
  s->glo.tipnmn = "E";
  s->glo.e_d = "E3";
  RunState rs;
  EmployeePasses(*s, rs);
  EXPECT_TRUE(rs.qemp.empty());
  EXPECT_EQ(s->glo.treg, 0);
  EXPECT_TRUE(s->glo.tp_item.Blank());
}

// Any other partial run: the office's earlier rows go, then only the office
// pass runs.
TEST(EmployeePassTest, OfficeRunRunsOnlyTheOfficePass) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  AddEmployeeIn(*s, "E1", "A", "");
  AddLedgerRow(*s, "B24", "OF1", "01");
  AddLedgerRow(*s, "B24", "E1", "01");
  s->glo.tipprc = "P";
  s->glo.tipnmn = "O";
  s->glo.e_d = "OF1";
  RunState rs;
  rs.deletion_mode = 1;
  EmployeePasses(*s, rs);
  EXPECT_TRUE(rs.qemp.empty());
  EXPECT_EQ(s->glo.tp_item.Str(), "OFICIOS");
  EXPECT_EQ(CountRows(*s, "PTOM", "EMPLEADO = 'OF1'"), 0);
  EXPECT_EQ(CountRows(*s, "PTOM", "EMPLEADO = 'E1'"), 1);
}

}  // namespace
}  // namespace ppto::testing
