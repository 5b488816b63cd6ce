// The item pass: filters, per-item globals, salary for the item, dispatch and
// progress.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "item_fixture.h"
#include "items/items.h"

namespace ppto::testing {
namespace {

// An item is dispatched by its policy code, and the code is matched without regard to letter case:
// "lpp02" and "Lpp01" are known policies, while "LPP03" is as unknown as "ZZZ". Recognition is
// seen only as silence, because the log line that DispatchedConcepts looks for is written for
// unknown codes alone.
TEST(ItemPassTest, PolicyCodeDecidesTheDispatch) {
  const struct {
    const char* politica;
    bool logged;
  } cases[] = {{"ZZZ", true}, {"lpp02", false}, {"Lpp01", false}, {"LPP03", true}};
  // Each case builds its own session, so the log starts empty and its first line can be compared
  // by index.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.politica);
    RunState rs;
    auto s = ItemSession(rs);
    AddConceptItem(*s, "I1", "C001", c.politica);
    ItemPass(*s, rs);
    const auto dispatched = DispatchedConcepts(*s);
    EXPECT_EQ(dispatched.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      // The policy code is echoed as the item spells it, followed by the concept code.
      EXPECT_EQ(LogLines(*s)[0], std::string(kDispatchLine) + c.politica +
                                     " No encontrada Liquidacion Concepto C001");
    }
  }
}

// Six items are listed and two reach the dispatch. Each of the other four breaks exactly one
// condition, and comparing the whole log shows that a skipped item leaves no line of its own. The
// two lines also come out in list order.
TEST(ItemPassTest, ItemsFailingAFilterAreSkippedSilently) {
  RunState rs;
  auto s = ItemSession(rs);
  AddConceptItem(*s, "I1", "C001", "");  // no policy
  AddConceptItem(*s, "I2", "C002", "ZZZ");
  AddConceptItem(*s, "I3", "C003", "ZZZ");
  // The entry stays in the in-memory list glo.qptoi after its row is deleted, so the pass meets an
  // entry it cannot read and has to go on to I4.
  Exec(*s, "DELETE FROM PTOI WHERE CODIGO = 'I3'");  // no item row
  AddConceptItem(*s, "I4", "C004", "ZZZ");
  // ItemSession sets the run to CONCEPTOS, so an item of kind OFICIOS does not belong to it.
  Exec(*s, "UPDATE PTOI SET TP_ITEM = 'OFICIOS' WHERE CODIGO = 'I4'");  // the other kind
  AddConceptItem(*s, "I5", "C005", "ZZZ");
  Exec(*s, "DELETE FROM CPT WHERE CONCEPTO = 'C005'");  // unknown concept
  AddConceptItem(*s, "I6", "C006", "ZZZ");
  // The kind is compared case-blind: lower-case 'conceptos' still matches the run's CONCEPTOS, and
  // C006 is dispatched below.
  Exec(*s, "UPDATE PTOI SET TP_ITEM = 'conceptos' WHERE CODIGO = 'I6'");
  ItemPass(*s, rs);
  EXPECT_EQ(LogLines(*s),
            (std::vector<std::string>{
                std::string(kDispatchLine) + "ZZZ No encontrada Liquidacion Concepto C002",
                std::string(kDispatchLine) + "ZZZ No encontrada Liquidacion Concepto C006",
            }));
}

// The concept's PTO:MnjAgrupEmp picks the rule. Under S only PTO:AgrupEmp counts, and a blank
// value excludes the employee. Under O the employee needs an OGR row in the concept's own grouping
// with exactly its value, so "v1" does not satisfy "V1". No, or no rule at all, lets the item
// through whatever the other settings say. The mode letter itself may be in either case.
TEST(ItemPassTest, EmployeeGroupingOfTheConcept) {
  const struct {
    const char* name;
    std::optional<std::string> mode;    // PTO:MnjAgrupEmp
    std::optional<std::string> agrup;   // PTO:AgrupEmp
    std::optional<std::string> member;  // OGR value of E1 in grouping G1
    bool computed;
  } cases[] = {
      {"no grouping rule", std::nullopt, std::nullopt, std::nullopt, true},
      {"S with a value", "s", "X", std::nullopt, true},
      {"S with a blank value", "S", "", std::nullopt, false},
      {"S with the default", "S", std::nullopt, std::nullopt, true},
      {"O and the value held", "O", std::nullopt, "V1", true},
      {"O and the value in other case", "o", std::nullopt, "v1", false},
      {"O and another value", "O", std::nullopt, "V2", false},
      {"O without membership", "O", std::nullopt, std::nullopt, false},
      {"No", "No", "", "V2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunState rs;
    auto s = ItemSession(rs);
    AddRow(*s, "CPT", {{"CONCEPTO", "C001"}, {"GRUPO_AGRUP", "G1"}, {"VALOR_AGRUP", "V1"}});
    AddConceptItem(*s, "I1", "C001", "ZZZ");
    // An empty optional leaves the variable unset, which is not the same as setting it blank:
    // under S an unset PTO:AgrupEmp falls back to a default that lets the item through, while ""
    // excludes it.
    if (c.mode) SetVar(*s, "C001", "PTO:MnjAgrupEmp", *c.mode);
    if (c.agrup) SetVar(*s, "C001", "PTO:AgrupEmp", *c.agrup);
    if (c.member) {
      AddRow(*s, "OGR", {{"EMPLEADO", "E1"}, {"GRUPO_AGRUP", "G1"}, {"VALOR_AGRUP", *c.member}});
    }
    // A row with the right value in the wrong grouping. If the lookup ignored GRUPO_AGRUP, the
    // cases "O and another value" and "O without membership" would be computed.
    AddRow(*s, "OGR", {{"EMPLEADO", "E1"}, {"GRUPO_AGRUP", "G2"}, {"VALOR_AGRUP", "V1"}});
    ItemPass(*s, rs);
    EXPECT_EQ(DispatchedConcepts(*s).size(), c.computed ? 1u : 0u);
    if (c.computed) {
      // The concept's grouping has to be in the tab_c buffer once the item has been evaluated.
      EXPECT_EQ(s->glo.tab_c.grupo_agrup.Str(), "G1");
      EXPECT_EQ(s->glo.tab_c.valor_agrup.Str(), "V1");
    }
  }
}

// Where the rate comes from depends on the segment's rango. With P the segment brings its own rate
// and currency, 10 and USD, and the item's PTOV row is not read even though V1 exists. With E or R
// the item's increment code is looked up in PTOV; a blank code or one without a row gives rate 0
// and no currency.
TEST(ItemPassTest, SegmentSalaryAndTheItemIncrement) {
  const struct {
    const char* rango;
    const char* ptov;
    bool increment_row_read;
    // Left empty where a PTOV row is read, since the rate then depends on the increment
    // calculation, which this test does not pin down.
    std::optional<double> tasa;  // what the policy saw, when known without the increment
    const char* moneda;
  } cases[] = {
      {"P", "V1", false, 10, "USD"},  // the segment's own rate, never the item's row
      {"E", "V1", true, std::nullopt, ""}, {"R", "V1", true, std::nullopt, ""},
      {"E", "NOPE", false, 0, ""},         {"E", "", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rango) + " " + c.ptov);
    RunState rs;
    auto s = ItemSession(rs);
    AddRow(*s, "PTOV",
           {{"PRESUPUESTO", "B24"},
            {"CODIGO", "V1"},
            {"F_INICIAL", "2024-01-01"},
            {"F_FINAL", "2024-12-31"},
            {"FACTOR", "5"},
            {"MONEDA", "COP"}});
    AddConceptItem(*s, "I1", "C001", "ZZZ", c.ptov);
    QempEntry& seg = rs.qemp_current;
    seg.rango = c.rango;
    // The incremented figures differ from the current salary of 1000, so one left behind in the
    // globals would fail the checks for 1000 and 1000/240 below.
    seg.incrementomes = 1100;
    seg.incrementohrs = 1100.0 / 240;
    seg.tasa = 10;
    seg.moneda = "USD";
    // Stale values that no case expects to find again. For "NOPE" and the blank code the pass must
    // replace 99 by 0 and EUR by blank.
    s->glo.tasa = 99;  // left by an earlier evaluation
    s->glo.moneda = "EUR";
    ItemPass(*s, rs);
    // Without a dispatch the checks below would say nothing about what a policy sees, so the test
    // stops here.
    ASSERT_EQ(DispatchedConcepts(*s).size(), 1u);
    // Only a row actually read brings its currency into the PTOV buffer.
    EXPECT_EQ(s->ptov.moneda.Str(), c.increment_row_read ? "COP" : "");
    if (c.tasa) {
      EXPECT_EQ(s->glo.tasa, *c.tasa);
      EXPECT_EQ(s->glo.moneda.Str(), c.moneda);
    }
    // The monthly base is the segment's w_sala_act, not its incremented figure of 1100.
    EXPECT_EQ(s->glo.basicomesppto, 1000);
    // Put back after the policy, whatever the increment made of it.
    EXPECT_EQ(s->glo.w_sala_act, 1000);
    EXPECT_DOUBLE_EQ(s->glo.w_salh_act, 1000.0 / 240);
    // An employee item is evaluated over the segment, April to June, although the budget year is
    // longer.
    EXPECT_EQ(s->glo.f_inicial, DayFromYmd(2024, 4, 1));
    EXPECT_EQ(s->glo.f_final, DayFromYmd(2024, 6, 30));
    EXPECT_EQ(s->glo.cvrxoficio.Str(), "N");
  }
}

// Every global is given a value the pass must clear before the item is evaluated. The policy is
// unknown and computes nothing, so the zeros and blanks found afterwards come from the reset and
// not from a calculation.
TEST(ItemPassTest, PerItemGlobalsAreReset) {
  RunState rs;
  auto s = ItemSession(rs);
  AddConceptItem(*s, "I1", "C001", "ZZZ");
  Globals& g = s->glo;
  g.w_vlr_liq = g.w_vlr_aso = g.w_hrs_liq = g.valor_a = 5;
  g.w_nvp_est = "X";
  g.tbw1 = "TBW";
  g.tbw2 = "ABC";
  g.cvrxoficio = "S";
  ItemPass(*s, rs);
  EXPECT_EQ(g.w_vlr_liq, 0);
  EXPECT_EQ(g.w_vlr_aso, 0);
  EXPECT_EQ(g.w_hrs_liq, 0);
  EXPECT_EQ(g.valor_a, 0);
  EXPECT_TRUE(g.w_nvp_est.Blank());
  EXPECT_TRUE(g.tbw1.Blank());
  EXPECT_TRUE(g.tbw2.Blank());
  EXPECT_EQ(g.cvrxoficio.Str(), "N");
  EXPECT_EQ(g.tab_c.concepto.Str(), "C001");
}

// Progress counts items examined, not items computed: I2 has no policy and is skipped, yet it
// takes its share of regcpt and causes one of the three screen refreshes.
TEST(ItemPassTest, ProgressGlobalsPerItemExamined) {
  RunState rs;
  auto s = ItemSession(rs);
  rs.emp_table_size = 2;
  AddConceptItem(*s, "I1", "C001", "ZZZ");
  AddConceptItem(*s, "I2", "C002", "");
  AddConceptItem(*s, "I3", "C003", "ZZZ");
  s->glo.n_cpt = 5;  // more than the list holds: only the list is walked
  s->glo.hraini = 1;
  ItemPass(*s, rs);
  // Adding the three steps gives exactly 500, so the shares must not lose anything to rounding
  // along the way.
  EXPECT_EQ(s->glo.regcpt, 500);  // 3 x 1000 / (3 items x 2 employees)
  EXPECT_EQ(s->glo.dsccpt.Str(), "C003");
  // The expected end is hraini plus the expected total: 1 + 3600000 = 3600001.
  EXPECT_EQ(s->glo.hrafnl, 3600001);
  EXPECT_EQ(s->glo.hrattl, 3600000);
  EXPECT_EQ(Ui(*s).refreshes, 3);

  // With n_cpt at 0 the one listed item is not visited, so together with the case above the walk
  // ends at the smaller of n_cpt and the list size. The per-item values are cleared all the same,
  // since valor_a goes to 0, but the progress figures keep what they held and nothing is refreshed
  // or logged.
  RunState idle;
  auto empty = ItemSession(idle);
  AddConceptItem(*empty, "I1", "C001", "ZZZ");
  empty->glo.n_cpt = 0;
  empty->glo.valor_a = 5;
  empty->glo.regcpt = 42;
  ItemPass(*empty, idle);
  EXPECT_EQ(empty->glo.valor_a, 0);
  EXPECT_EQ(empty->glo.regcpt, 42);
  EXPECT_EQ(Ui(*empty).refreshes, 0);
  EXPECT_TRUE(LogLines(*empty).empty());
}

// I1 runs through to the end and I2 is excluded by its structure restriction. With the switch on,
// the trace shows how far each one got: I1 has its start, after-structure and end lines around the
// dispatch, while I2 stops after the restriction query.
TEST(ItemPassTest, TraceLinesFollowTheModuleSwitch) {
  for (const uint8_t mdldebug : {0, 1}) {
    // A uint8_t would be printed as a character, so it is widened to show as 0 or 1.
    SCOPED_TRACE(static_cast<int>(mdldebug));
    RunState rs;
    auto s = ItemSession(rs);
    s->glo.mdldebug = mdldebug;
    AddConceptItem(*s, "I1", "C03", "ZZZ");
    AddConceptItem(*s, "I2", "C004", "ZZZ");
    // Index 1 is I2. The flag on the list entry is what makes the pass query PTIR at all, which is
    // why I1 shows no SELECT in the trace.
    s->glo.qptoi[1].restringe = "S";
    AddRow(*s, "PTIR", {{"CNSPTIP", "I2"}, {"DIMENSION", "AREA"}});
    s->emp.area = "A9";  // the item's area is blank: excluded
    ItemPass(*s, rs);
    const std::string dispatch =
        std::string(kDispatchLine) + "ZZZ No encontrada Liquidacion Concepto C03";
    if (mdldebug == 0) {
      EXPECT_EQ(LogLines(*s), std::vector<std::string>{dispatch});
      continue;
    }
    // The concept code keeps its blank; the budget code is shown as stored.
    const std::string fields =
        "C03  Para Empleado E1 POLITICA ZZZ glo:TP_ITEM CONCEPTOS pRESUPUESTO B24";
    // "C03" is one character shorter than "C004" and is followed by two blanks instead of one: the
    // trace lines pad the code, the dispatch line does not.
    EXPECT_EQ(
        LogLines(*s),
        (std::vector<std::string>{
            "---Inicia Liquidacion del Concepto " + fields,
            " Despues de Estructura " + fields,
            dispatch,
            "---Fin Liquidacion del Concepto C03  Para Empleado E1 POLITICA ZZZ",
            "---Inicia Liquidacion del Concepto C004 Para Empleado E1 POLITICA ZZZ glo:TP_ITEM "
            "CONCEPTOS pRESUPUESTO B24",
            "SELECT * FROM PTIR WHERE PTIR.CNSPTIP = 'I2'",
        }));
  }
}

// The grouping check comes before the item's start line, so an item excluded by it shows only
// these two lines and no "---Inicia".
TEST(ItemPassTest, GroupingTracesUnderTheSwitch) {
  RunState rs;
  auto s = ItemSession(rs);
  s->glo.mdldebug = 1;
  AddConceptItem(*s, "I1", "C001", "ZZZ");
  SetVar(*s, "C001", "PTO:MnjAgrupEmp", "S");
  SetVar(*s, "C001", "PTO:AgrupEmp", "");
  ItemPass(*s, rs);
  EXPECT_EQ(LogLines(*s),
            (std::vector<std::string>{"Tbc:AgrupEmp", " Concepto no Liquidado  por Agrupacion"}));
}

// In office mode there is no real employee, so the pass fills the EMP buffer from the office and
// the item: the code and name of the office, the item's area and cost centre, and its contract
// type, of which "FIJO-12" keeps "FIJO". The salary comes from OSA, 3600 a month or 3600 / 240 =
// 15 an hour. Unlike in concept mode, these values are still in the globals after the pass.
TEST(ItemPassTest, OfficeItemBudgetsTheOfficeSalaryOnASubstituteEmployee) {
  RunState rs;
  auto s = ItemSession(rs);
  s->glo.tp_item = "OFICIOS";
  AddRow(*s, "OFI", {{"OFICIO", "OF1"}, {"NOMBRE", "Cajero"}});
  AddRow(*s, "OSA", {{"OFICIO", "OF1"}, {"SALARIO", "2400"}});
  AddRow(*s, "OSA", {{"OFICIO", "OF1"}, {"SALARIO", "3600"}});
  AddOfficeItem(*s, "P1", "C001", "OF1");
  SetVar(*s, "C001", "PTO:MnjCvrxOfi", "S");
  // Belongs to the previous employee. The substitute must not inherit it, so it has to be blank
  // afterwards.
  s->emp.tipo_nom = "M";
  ItemPass(*s, rs);
  ASSERT_EQ(DispatchedConcepts(*s), std::vector<std::string>{"C001"});
  // The last OSA row wins.
  EXPECT_EQ(s->glo.w_sala_act, 3600);
  EXPECT_EQ(s->glo.w_salh_act, 15);
  EXPECT_EQ(s->glo.basicomesppto, 3600);
  EXPECT_EQ(s->glo.cvrxoficio.Str(), "S");
  EXPECT_EQ(s->emp.empleado.Str(), "OF1");
  EXPECT_EQ(s->emp.nombre1.Str(), "Cajero");
  EXPECT_EQ(s->emp.area.Str(), "AR");
  EXPECT_EQ(s->emp.ccosto.Str(), "CC");
  EXPECT_EQ(s->emp.tp_contr.Str(), "FIJO");
  EXPECT_TRUE(s->emp.tipo_nom.Blank());
  // The window stays the budget's.
  EXPECT_EQ(s->glo.f_inicial, DayFromYmd(2024, 1, 1));
  EXPECT_EQ(s->glo.f_final, DayFromYmd(2024, 12, 31));
}

// A position follows its own increment, never the currency of the salary
// history row the last employee left in the buffer.
TEST(ItemPassTest, OfficeIncrementIgnoresTheLastEmployeesCurrency) {
  RunState rs;
  auto s = ItemSession(rs);
  s->glo.tp_item = "OFICIOS";
  // This flag, the USD history row and its MNDC rate of 12 are all there to be ignored. The
  // position must end with the 5 of its own PTOV factor and no currency.
  rs.verificmndd = "S";
  s->hsl.otra_moneda = 1;
  s->hsl.moneda = "USD";
  AddRow(*s, "MNDC", {{"ORIGEN", "USD"}, {"FECHA", "2024-01-01"}, {"VALOR", "12"}});
  AddRow(*s, "PTOV", {{"PRESUPUESTO", "B24"}, {"CODIGO", "GEN"}, {"F_INICIAL", "2024-01-01"},
                      {"F_FINAL", "2024-12-31"}, {"TPFACTOR", "F"}, {"FACTOR", "5"},
                      {"FECHA", "2024-01-01"}});
  AddRow(*s, "OFI", {{"OFICIO", "OF1"}, {"NOMBRE", "Cajero"}});
  AddRow(*s, "OSA", {{"OFICIO", "OF1"}, {"SALARIO", "2400"}});
  AddOfficeItem(*s, "P1", "C001", "OF1");
  // AddOfficeItem stores no increment code, so it is set on the entry just appended; the pass
  // takes the code from the list, not from the PTOI row.
  s->glo.qptoi.back().ptov = "GEN";
  ItemPass(*s, rs);
  ASSERT_EQ(DispatchedConcepts(*s), std::vector<std::string>{"C001"});
  EXPECT_EQ(s->glo.tasa, 5);
  EXPECT_TRUE(s->glo.moneda.Blank());
}

// An office missing from OFI, one without an OSA row and one with a negative salary are each
// reported by name and passed over, with no trace switch set. The concept item, being of the other
// kind, is skipped without a line. The run kind is written "Oficios" here and still matches.
TEST(ItemPassTest, OfficeItemNeedsAnOfficeWithASalary) {
  RunState rs;
  auto s = ItemSession(rs);
  s->glo.tp_item = "Oficios";
  AddRow(*s, "OFI", {{"OFICIO", "OF1"}});
  AddRow(*s, "OSA", {{"OFICIO", "OF1"}, {"SALARIO", "1000"}});
  AddRow(*s, "OFI", {{"OFICIO", "OF2"}});
  AddRow(*s, "OFI", {{"OFICIO", "OF3"}});
  AddRow(*s, "OSA", {{"OFICIO", "OF3"}, {"SALARIO", "-5"}});
  AddOfficeItem(*s, "P9", "C009", "OF9");
  AddOfficeItem(*s, "P2", "C002", "OF2");
  AddOfficeItem(*s, "P3", "C003", "OF3");
  AddOfficeItem(*s, "P1", "C001", "OF1");
  AddConceptItem(*s, "I1", "C005", "ZZZ");  // not an office item
  ItemPass(*s, rs);
  EXPECT_EQ(LogLines(*s),
            (std::vector<std::string>{
                " Oficio No encontrado OF9",
                " Salario no encontrado para el oficio OF2",
                " Salario no encontrado para el oficio OF3",
                std::string(kDispatchLine) + "ZZZ No encontrada Liquidacion Concepto C001",
            }));
}

// A run narrows to the office in e_d when tipprc is P, unless tipnmn is E, in which case e_d names
// an employee and all offices are computed. A blank tipnmn narrows just as O does, so OF3, which
// has no item, leaves nothing to compute. The office code is compared case-blind: "of1" selects
// OF1.
TEST(ItemPassTest, OneOfficeRunComputesOnlyThatOffice) {
  const struct {
    const char* tipprc;
    const char* tipnmn;
    const char* e_d;
    std::vector<std::string> computed;
  } cases[] = {
      {"L", "", "", {"C001", "C002"}},
      {"P", "E", "E7", {"C001", "C002"}},
      {"P", "O", "of1", {"C001"}},
      {"P", "", "OF3", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tipprc) + "/" + c.tipnmn + "/" + c.e_d);
    RunState rs;
    auto s = ItemSession(rs);
    s->glo.tp_item = "OFICIOS";
    s->glo.tipprc = c.tipprc;
    s->glo.tipnmn = c.tipnmn;
    s->glo.e_d = c.e_d;
    // Both offices exist and have a salary, so an item missing from the result was left out by the
    // narrowing and not by the office checks.
    for (const char* office : {"OF1", "OF2"}) {
      AddRow(*s, "OFI", {{"OFICIO", office}});
      AddRow(*s, "OSA", {{"OFICIO", office}, {"SALARIO", "1000"}});
    }
    AddOfficeItem(*s, "P1", "C001", "OF1");
    AddOfficeItem(*s, "P2", "C002", "OF2");
    ItemPass(*s, rs);
    EXPECT_EQ(DispatchedConcepts(*s), c.computed);
  }
}

}  // namespace
}  // namespace ppto::testing
