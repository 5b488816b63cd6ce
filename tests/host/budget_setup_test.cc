/*
 * Checks how loading a budget prepares a session for a run, and how it reports a budget it cannot
 * load. Each test starts from a new session, writes rows straight into the tables and calls
 * LoadBudget, then reads the result from the session's shared state: the globals, the header and
 * settings records and the run-log record. One test loads two budgets in turn into the same
 * session, so values left over from the first would show. The last covers the sample budget, which
 * must load like any other and be written only once.
 */
#include "service/budget.h"

#include <gtest/gtest.h>

#include "data/state/session.h"
#include "host/sample.h"
#include "support/fixture.h"

namespace ppto {
namespace {

using testing::AddRow;

// Only the code, budget, order and concept vary; the other columns are the same for every item.
// The description holds a single non-ASCII byte, which has to come back unchanged.
void AddItem(Session& s, const char* budget, const char* codigo, const char* orden,
             const char* concepto) {
  AddRow(s, "PTOI",
         {{"CODIGO", codigo},
          {"PRESUPUESTO", budget},
          {"ORDEN", orden},
          {"CONCEPTO", concepto},
          {"POLITICA", "LPP01"},
          {"PTOV", "INC1"},
          {"RESTRINGE", "S"},
          {"DESCRIPCION", "Item \xE1"},
          {"TP_ITEM", "CONCEPTOS"}});
}

TEST(LoadBudgetTest, FillsHeaderItemsAndRunGlobals) {
  auto s = testing::NewSession();
  AddRow(*s, "PTO",
         {{"PRESUPUESTO", "B1"},
          {"DESCRIPCION", "Budget"},
          {"FIV", "2024-02-01"},
          {"FFV", "2024-11-30"},
          {"CALENDARIO", "P"},
          {"DIVISION", "NORTE"},
          {"COMPANIA", "C9"}});
  // B2 has no DIVISION, so the second load must blank the NORTE that B1 left in the header record.
  AddRow(*s, "PTO", {{"PRESUPUESTO", "B2"}, {"FIV", "2024-01-01"}, {"FFV", "2024-12-31"}});
  // Ordered by ORDEN, then CODIGO, whatever the order of insertion; other
  // budgets' items stay out.
  AddItem(*s, "B1", "I-C", "2", "0003");
  AddItem(*s, "B1", "I-B", "1", "0002");
  AddItem(*s, "B2", "I-X", "1", "0009");
  AddItem(*s, "B1", "I-A", "2", "0001");
  AddRow(*s, "VSY", {{"REL_SAL_INTEGRAL", "INTEGRAL"}, {"REL_ESPECIAL", "ESPECIAL"}});
  // Set to something other than the expected L, so the later check proves that loading overwrites
  // it.
  s->glo.tipprc = "P";

  std::string error;
  ASSERT_TRUE(LoadBudget(*s, "b1", &error)) << error;  // codes ignore letter case
  const Globals& g = s->glo;
  ASSERT_EQ(g.qptoi.size(), 3u);
  EXPECT_EQ(g.n_cpt, 3);
  EXPECT_EQ(g.qptoi[0].codigo.Str(), "I-B");
  EXPECT_EQ(g.qptoi[1].codigo.Str(), "I-A");
  EXPECT_EQ(g.qptoi[2].codigo.Str(), "I-C");
  // I-A was inserted last but sorts second: I-B has order 1, then I-A and I-C tie on 2 and go by
  // code. Its concept 0001 shows that the fields moved with their code.
  const QptoiEntry& e = g.qptoi[1];
  EXPECT_EQ(e.concepto.Str(), "0001");
  EXPECT_EQ(e.ptov.Str(), "INC1");
  EXPECT_EQ(e.restringe.Str(), "S");
  EXPECT_EQ(e.politica.Str(), "LPP01");
  EXPECT_EQ(e.descripcion.Str(), "Item \xE1");

  EXPECT_EQ(s->pto.presupuesto.Str(), "B1");
  EXPECT_EQ(s->pto.calendario.Str(), "P");
  EXPECT_EQ(s->pto.division.Str(), "NORTE");
  EXPECT_EQ(g.convenio.Str(), "B1");
  EXPECT_EQ(g.f_inicial, DayFromYmd(2024, 2, 1));
  EXPECT_EQ(g.f_final, DayFromYmd(2024, 11, 30));
  EXPECT_EQ(g.ciausr.Str(), "C9");
  EXPECT_EQ(g.tipprc.Str(), "L");
  EXPECT_EQ(s->vsy.rel_sal_integral.Str(), "INTEGRAL");
  EXPECT_EQ(s->vsy.rel_especial.Str(), "ESPECIAL");
  // The test clock stands at 5 March 2024 10:00:00.
  EXPECT_EQ(s->rru.proceso.Str(), "B1");
  EXPECT_EQ(s->rru.fecha.Str(), "2024-03-05 10:00:00");

  // A second budget replaces the first budget's items; an empty VSY leaves a
  // blank buffer.
  testing::Exec(*s, "DELETE FROM VSY");
  ASSERT_TRUE(LoadBudget(*s, "B2", &error)) << error;
  // Appending instead of replacing would give four items here.
  ASSERT_EQ(s->glo.qptoi.size(), 1u);
  EXPECT_EQ(s->glo.qptoi[0].codigo.Str(), "I-X");
  EXPECT_TRUE(s->vsy.rel_sal_integral.Blank());
  EXPECT_TRUE(s->pto.division.Blank());
}

TEST(LoadBudgetTest, UnknownBudgetIsAnError) {
  auto s = testing::NewSession();
  std::string error;
  EXPECT_FALSE(LoadBudget(*s, "NOPE", &error));
  EXPECT_EQ(error, "budget NOPE is not in PTO");
}

// A header that cannot be read is a failure with the database's reason, not
// a budget that is missing.
TEST(LoadBudgetTest, AFailedReadIsNoMissingBudget) {
  auto s = testing::NewSession();
  AddRow(*s, "PTO", {{"PRESUPUESTO", "B1"}, {"FIV", "2024-01-01"}, {"FFV", "2024-12-31"}});
  testing::Exec(*s, "ALTER TABLE PTO RENAME TO PTO_GONE");
  std::string error;
  EXPECT_FALSE(LoadBudget(*s, "B1", &error));
  // Finding the text at position 0 makes this a prefix test; the database's own reason follows it.
  EXPECT_EQ(error.rfind("cannot read budget B1 from PTO: ", 0), 0u) << error;
  EXPECT_NE(error.find(s->db().LastError().message), std::string::npos) << error;
  EXPECT_FALSE(s->db().LastError().ok());
}

TEST(SampleTest, SampleBudgetLoadsAndIsWrittenOnce) {
  auto s = testing::NewSession();
  std::string error;
  // Starts as true so that the first call has to clear it.
  bool already = true;
  ASSERT_TRUE(CreateSample(*s, &error, &already)) << error;
  EXPECT_FALSE(already);
  EXPECT_EQ(testing::CountRows(*s, "EMP", "ESTADO = ''"), kSampleActiveEmployees);
  EXPECT_EQ(testing::CountRows(*s, "CPC"), 12);
  ASSERT_TRUE(LoadBudget(*s, kSampleBudget, &error)) << error;
  EXPECT_EQ(s->glo.n_cpt, 2);
  EXPECT_EQ(s->glo.ciausr.Str(), kSampleCompany);

  const int64_t employees = testing::CountRows(*s, "EMP");
  // False together with the flag set tells a sample that already exists from a failed write.
  EXPECT_FALSE(CreateSample(*s, &error, &already));
  EXPECT_TRUE(already);
  EXPECT_EQ(testing::CountRows(*s, "EMP"), employees);
}

}  // namespace
}  // namespace ppto
