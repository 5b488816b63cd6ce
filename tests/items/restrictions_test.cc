// Structure restrictions: which dimensions bind and how values compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "item_fixture.h"
#include "items/items.h"

namespace ppto::testing {
namespace {

// Item and employee start from the same place, so a case names only the field in which they differ
// and every other dimension agrees.
struct Place {
  const char* area = "A1";
  const char* nivel = "N2";
  const char* division = "D1";
  const char* dpto = "DP";
  const char* suc_cia = "SU";
  const char* tp_contr = "FIJO";
};

// A dimension binds only if the item's flag is S and a PTIR row names it. Dimension names are read
// in any letter case, but the values are compared exactly: "a1" is not "A1", and a blank on the
// item's side is a value like any other, not a wildcard. An unknown dimension is ignored. One
// differing dimension is enough to exclude.
TEST(CheckRestrictionsTest, BindingDimensionsCompareItemAndEmployeeAsTheyStand) {
  const struct {
    const char* name;
    const char* restringe;
    std::vector<const char*> dimensions;
    Place item;
    Place emp;
    int excluded;
  } cases[] = {
      {"same place", "S", {"AREA", "nivel"}, {}, {}, 0},
      {"area in other letter case", "S", {"AREA", "nivel"}, {}, {.area = "a1"}, 1},
      {"other level", "S", {"AREA", "nivel"}, {}, {.nivel = "N3"}, 1},
      {"other level, restriction not binding", "S", {"AREA"}, {}, {.nivel = "N3"}, 0},
      {"no restriction flag: rows ignored", " ", {"AREA"}, {}, {.area = "ZZ"}, 0},
      {"flag but no rows", "S", {}, {}, {.area = "ZZ"}, 0},
      {"division", "S", {"division"}, {}, {.division = "D2"}, 1},
      {"DIVISION", "S", {"DIVISION"}, {}, {.division = "D2"}, 1},
      {"Division", "S", {"Division"}, {}, {.division = "D2"}, 1},
      {"DEPTO compares the department", "S", {"DEPTO"}, {}, {.dpto = "XX"}, 1},
      {"Sucursal compares the branch", "S", {"Sucursal"}, {}, {.suc_cia = "XX"}, 1},
      {"ContratoTrabajo compares the contract",
       "S",
       {"ContratoTrabajo"},
       {},
       {.tp_contr = "TEMP"},
       1},
      {"blank item area excludes an employee with an area", "S", {"AREA"}, {.area = ""}, {}, 1},
      {"blank matches blank", "S", {"AREA"}, {.area = ""}, {.area = ""}, 0},
      {"unknown dimension", "S", {"Planeta"}, {}, {.area = "ZZ"}, 0},
      {"payroll type restricts nobody",
       "S",
       {"TipoNomina", "ClaseNomina", "ClaseEmpleado"},
       {},
       {},
       0},
      {"two rows for one dimension", "S", {"AREA", "area"}, {}, {.area = "ZZ"}, 1},
      {"excluded by the first of several rows", "S", {"AREA", "nivel"}, {}, {.area = "ZZ"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunState rs;
    auto s = ItemSession(rs);
    for (const char* d : c.dimensions) AddRow(*s, "PTIR", {{"CNSPTIP", "77"}, {"DIMENSION", d}});
    // If rows were not picked by CNSPTIP, this one would wrongly exclude the employee in the case
    // "other level, restriction not binding".
    AddRow(*s, "PTIR", {{"CNSPTIP", "78"}, {"DIMENSION", "NIVEL"}});  // another item's
    s->ptoi.cnsptip = "77";
    s->ptoi.area = c.item.area;
    s->ptoi.nivel = c.item.nivel;
    s->ptoi.division = c.item.division;
    s->ptoi.dpto = c.item.dpto;
    s->ptoi.suc_cia = c.item.suc_cia;
    s->ptoi.tp_contr = c.item.tp_contr;
    s->emp.area = c.emp.area;
    s->emp.nivel = c.emp.nivel;
    s->emp.division = c.emp.division;
    s->emp.dpto = c.emp.dpto;
    s->emp.suc_cia = c.emp.suc_cia;
    s->emp.tp_contr = c.emp.tp_contr;
    // The employee has a payroll type and class while the item is given none, so the payroll case
    // would exclude if those dimensions were compared.
    s->emp.tipo_nom = "M";
    s->emp.clase_emp = "X";
    QptoiEntry item;
    // The flag is read from the list entry, whereas the values to compare come from the PTOI and
    // EMP buffers.
    item.restringe = c.restringe;
    // Neither possible answer, so the check proves that the result is written on every path,
    // including the one where a blank flag means there is nothing to look up.
    rs.excluded = 7;
    CheckRestrictions(*s, rs, item);
    EXPECT_EQ(rs.excluded, c.excluded);
  }
}

// The query is traced under rs.debug, and when it fails the employee is not excluded: the item
// applies as if it had no restriction.
TEST(CheckRestrictionsTest, StatementIsTracedAndAFailureLetsTheItemApply) {
  RunState rs;
  auto s = ItemSession(rs);
  // The value host.c sets to run without asking.
  s->glo.proceso_web = "Vesk.exe";
  rs.debug = 1;
  s->ptoi.cnsptip = "77";
  QptoiEntry item;
  item.restringe = "S";
  CheckRestrictions(*s, rs, item);
  EXPECT_EQ(LogLines(*s), std::vector<std::string>{"SELECT * FROM PTIR WHERE PTIR.CNSPTIP = '77'"});
  // Makes the next query fail; the session and its log stay usable.
  Exec(*s, "DROP TABLE PTIR");
  CheckRestrictions(*s, rs, item);
  EXPECT_EQ(rs.excluded, 0);
  const auto log = LogLines(*s);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].rfind(" error ", 0), 0u) << log[1];
}

}  // namespace
}  // namespace ppto::testing
