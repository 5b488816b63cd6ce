// ppto check names every planted oddity of a budget's inputs, and nothing on
// an employee with none.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/state/session.h"
#include "report/check.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

TEST(Check, NamesEachPlantedOddityAndNothingElse) {
  auto session = NewSession();
  Session& s = *session;
  BuildTinyCompany(s);
  AddConceptItem(s, "I1", "SB", "LPP01");
  SetVar(s, "SB", "PTO:TipoPL", "M");
  Exec(s, "UPDATE PTOI SET PTOV = 'GEN' WHERE CODIGO = 'I1'");
  AddConceptItem(s, "I2", "TR", "LPP01");  // a fixed value with no raise
  SetVar(s, "TR", "PTO:TipoPL", "V");
  AddConceptItem(s, "I3", "HE", "LPP01", "GEN");  // health: an on-cost
  SetVar(s, "HE", "PTO:TipoPL", "ESE");
  // An open position with its salary and the raise, but no health.
  AddRow(s, "PTOI", {{"CODIGO", "P1"}, {"PRESUPUESTO", "B24"}, {"CONCEPTO", "SB"},
                     {"POLITICA", "LPP01"}, {"PTOV", "GEN"}, {"TP_ITEM", "OFICIOS"},
                     {"ITEM", "OF1"}, {"CANTIDAD", "1"}});
  for (const char* c : {"SB", "HE"}) {
    AddRow(s, "HPG", {{"EMPLEADO", "OK"}, {"CONCEPTO", c}, {"F_PAGO", "2023-06-30"}, {"VALOR", "1"}});
  }
  const auto person = [&](const char* code, const char* hired) {
    AddEmployee(s, code, 1000, hired);
    AddRow(s, "ESE", {{"EMPLEADO", code}, {"SERVICIO", "SA"}, {"ENTIDAD", "E1"}});
  };
  person("OK", "2010-01-01");
  person("JOIN", "2024-05-01");
  person("LEAVE", "2010-01-01");
  person("ROW", "2010-01-01");
  AddEmployee(s, "NOSS", 1000, "2010-01-01");
  AddRow(s, "HSL", {{"EMPLEADO", "ROW"}, {"F_VIGENCIA", "2024-04-01"}, {"SALARIO", "1100"}});
  const auto event = [&](const char* who, const char* n, const char* kind, const char* from,
                         const char* to) {
    AddRow(s, "PTOE", {{"PRESUPUESTO", "B24"}, {"EMPLEADO", who}, {"NUMERO", n},
                       {"EVENTO", kind}, {"F_INICIAL", from}, {"F_FINAL", to}});
  };
  event("LEAVE", "1", "RETIRO", "2024-06-30", "");
  event("GHOST", "1", "RETIRO", "2024-06-30", "");
  event("LEAVE", "2", "LICENCIA", "2024-03-01", "2024-03-10");
  event("LEAVE", "3", "LICENCIA", "2024-03-05", "2024-03-20");
  event("LEAVE", "4", "SALARIO", "2025-02-01", "");
  // One code in two spellings: statements would tell them apart.
  Exec(s, "INSERT INTO ESE (EMPLEADO, SERVICIO, ENTIDAD) VALUES ('row', 'PE', 'P1')");

  std::vector<CheckWarning> warnings;
  std::string error;
  ASSERT_TRUE(CheckBudget(s, "B24", &warnings, &error)) << error;
  std::set<std::pair<std::string, std::string>> found;
  for (const CheckWarning& w : warnings) found.emplace(CheckKindName(w.kind), w.subject);
  const std::set<std::pair<std::string, std::string>> want = {
      {"joiner", "JOIN"},
      {"leaver", "LEAVE"},
      {"salary-row-left-out", "ROW"},
      {"no-social-security", "NOSS"},
      {"item-without-raise", "I2"},
      {"concept-without-actuals", "TR"},
      {"event", "GHOST"},
      {"event", "LEAVE"},  // the overlapping leaves, the salary event outside the window
      {"code-spelling", "ROW"},
      {"position-without-on-costs", "OF1"},
  };
  EXPECT_EQ(found, want);
  int leave_events = 0;
  for (const CheckWarning& w : warnings) leave_events += w.kind == CheckKind::kBadEvent && w.subject == "LEAVE";
  EXPECT_EQ(leave_events, 3);  // overlap, outside the window, and no amount

  EXPECT_FALSE(CheckBudget(s, "NOPE", &warnings, &error));
  EXPECT_NE(error.find("is not in PTO"), std::string::npos);
}

}  // namespace
}  // namespace ppto::testing
