// The benefit parameters: what PRS holds when O_PROMSAL is called, and the
// average it returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/schema/prs.h"
#include "policies/lpp02/call.h"
#include "policies/lpp02/lpp02_fixture.h"

namespace ppto::lpp02_test {
namespace {

// Checks how policy variables, their defaults and the fixture's settings end up in the PRS record,
// and how the average becomes the item's value. A test prepares its input with Var, Vars, lib() or
// s(), then calls Run, and only afterwards reads the record from Prs(), the recorded library calls
// from lib() and the result from Value(). Tests that need a second, independent run call SetUp
// again in between. Text fields are copied with their full width, so trailing blanks are part of
// what is compared.
std::string T(std::string_view field) { return std::string(field); }

TEST(ReadScaledNumberTest, MovesTheDecimalPointBeforeRounding) {
  struct Case {
    const char* text;
    int decimals;
    double expected;
  };
  // Blanks around the number and a minus sign are accepted, while trailing letters, an exponent or
  // an empty text make the whole result 0. "1.1" with 4 decimals shows why the order matters:
  // converting first and dividing by 10000 afterwards rounds twice and can miss the double nearest
  // 0.00011.
  const std::vector<Case> cases = {
      {"12500", 4, 1.25}, {"500", 4, 0.05},   {"1.1", 4, 0.00011},     {" +250 ", 4, 0.025},
      {"-500", 4, -0.05}, {"500000", 6, 0.5}, {"333333", 6, 0.333333}, {"No", 4, 0},
      {"", 4, 0},         {"12abc", 4, 0},    {"1e5", 4, 0},           {"0", 6, 0},
  };
  for (const Case& c : cases) {
    // Exact: the double nearest the decimal quotient.
    EXPECT_EQ(ReadScaledNumber(c.text, c.decimals), c.expected) << '"' << c.text << '"';
  }
}

TEST_F(Lpp02Test, EveryVariableUnset) {
  Run();
  const PrsRecord& p = Prs();
  EXPECT_EQ(T(PrsText(p.cptpag)), "C002");
  // One-letter fields hold the "N" of the default "No".
  for (std::string_view one :
       {PrsText(p.tipo_sal), PrsText(p.tipcld), PrsText(p.tipdmenos), PrsText(p.tipproy),
        PrsText(p.clasesal), PrsText(p.ext_aplic), PrsText(p.ext_fte)}) {
    EXPECT_EQ(T(one), "N");
  }
  // The same kind of default in a four-character field is padded, not cut, so both trailing blanks
  // must be there.
  EXPECT_EQ(T(PrsText(p.agrup_cpt_ba)), "AG  ");
  EXPECT_EQ(T(PrsText(p.agrup_cpt_bh)), "AG  ");
  EXPECT_EQ(T(PrsText(p.agrup_cpt_bsv)), "No  ");
  EXPECT_EQ(T(PrsText(p.agrup_cpt_pry)), "No  ");
  EXPECT_EQ(T(PrsText(p.ext_agrup)), "No  ");
  EXPECT_EQ(T(PrsText(p.tipo_prom)), "No  ");
  EXPECT_EQ(T(PrsText(p.tipporexc)), "    ");

  const Day cut = D(2023, 12, 31);
  // The unary plus makes a temporary copy. EXPECT_EQ takes its arguments by reference, and a
  // reference cannot be bound to a field of a packed record that may be misaligned.
  EXPECT_EQ(+p.f_fin, cut.n);
  // "N" is not blank and not "C": a calendar year.
  EXPECT_EQ(+p.diaslrprm, 365);
  // "No" is not a number, yet this count and ext_dias become 365, unlike the day counts below,
  // which become 0.
  EXPECT_EQ(+p.diasbsv, 365);
  // With no date in its variable, this field takes the same cut date as f_fin.
  EXPECT_EQ(+p.extf_fin, cut.n);
  EXPECT_EQ(+p.ext_dias, 365);
  // The list copies the fields into plain integers, so no unary plus is needed here.
  for (int32_t zero : {p.diaschgsal, p.diasmenos, p.diaspry, p.fechabsv, p.fechaibsv}) {
    EXPECT_EQ(zero, 0);
  }
  for (double zero : {p.vlrsub, p.factor_bsv, p.por_exceso, p.vlr_exceso, p.ext_div, p.diasause}) {
    EXPECT_EQ(zero, 0);
  }
  // For a one-byte field the plus also promotes to int, so a failure prints a number and not a
  // character.
  EXPECT_EQ(+p.var_topsub, 0);
  EXPECT_EQ(+p.debug, 0);
}

TEST_F(Lpp02Test, TheThirtySevenVariablesInTheirOrderWithTheirDefaults) {
  Run();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"PTO:Tipo_Sal", "No"},     {"PTO:Agrup_Cpt_BA", "AG"},  {"PTO:DiaSlrPrm", "No"},
      {"PTO:Agrup_Cpt_BH", "AG"}, {"PTO:TipCld", "No"},        {"PTO:DiasChgSal", "No"},
      {"PTO:DiasMenos", "No"},    {"PTO:tipDmenos", "No"},     {"PTO:Var_topSub", "No"},
      {"PTO:VlrSub", "No"},       {"PTO:Agrup_Cpt_BsV", "No"}, {"PTO:DiasBsV", "No"},
      {"PTO:Factor_BsV", "No"},   {"PTO:FechaBsV", "No"},      {"PTO:FechaIBsV", "No"},
      {"PTO:tipProy", "No"},      {"PTO:DiasPry", "No"},       {"PTO:Agrup_Cpt_Pry", "No"},
      {"PTO:Por_Exceso", "No"},   {"PTO:Vlr_Exceso", "No"},    {"PTO:ClaseSal", "No"},
      {"PTO:Ext_Agrup", "No"},    {"PTO:Ext_APlic", "No"},     {"PTO:ExtF_fin", "No"},
      {"PTO:Ext_dias", "No"},     {"PTO:Ext_Fte", "No"},       {"PTO:Ext_Div", "No"},
      {"PTO:Tipo_Prom", "No"},    {"PTO:TipAu", "No"},         {"PTO:Fi_Au", "No"},
      {"PTO:Ff_Au", "No"},        {"PTO:Agrup_Cpt_AU", "Ag"},  {"PTO:APlicaAu", "No"},
      {"PTO:UltPerCer", "No"},    {"PTO:TpFactPrest", "No"},   {"PTO:ApliAUExt", "No"},
      {"PTO:ApliAUBsv", "No"},
  };
  // Catches a row dropped from the table, which the loop below would not notice.
  ASSERT_EQ(expected.size(), 37u);
  // They are read one after the other, starting with "PTO:Tipo_Sal".
  const auto& reads = lib().var_reads;
  std::size_t first = 0;
  while (first < reads.size() && reads[first].name != "PTO:Tipo_Sal") ++first;
  // If the first name is never found, the search stops at the end of the log and this fails, which
  // keeps the indexing below within bounds.
  ASSERT_LE(first + expected.size(), reads.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Lpp02Library::VarRead& r = reads[first + i];
    EXPECT_EQ(r.name, expected[i].first) << i;
    // Letter case counts: PTO:Agrup_Cpt_AU has "Ag" where the BA and BH groups have "AG".
    EXPECT_EQ(r.default_value, expected[i].second) << r.name;
    EXPECT_EQ(r.default_again, expected[i].second) << r.name;
    EXPECT_EQ(r.flag, 0) << r.name;
  }
}

// Every pass-through variable lands in its own field, cut or padded to its
// width, numbers read as whole numbers or reals.
TEST_F(Lpp02Test, EachVariableReachesItsField) {
  // The debug field is filled from this setting, not from a variable.
  s().glo.mdldebug = 3;
  Vars({{"PTO:Tipo_Sal", "Mensual"}, {"PTO:Agrup_Cpt_BA", "BASICO"}, {"PTO:DiaSlrPrm", "180.9"},
        {"PTO:Agrup_Cpt_BH", "HR"},  {"PTO:TipCld", "Com"},          {"PTO:DiasChgSal", "90"},
        {"PTO:DiasMenos", "-3"},     {"PTO:tipDmenos", "X"},         {"PTO:Var_topSub", "7"},
        {"PTO:VlrSub", "1234.5"},    {"PTO:Agrup_Cpt_BsV", "BSV1"},  {"PTO:DiasBsV", "45"},
        {"PTO:Factor_BsV", "12500"}, {"PTO:FechaBsV", "80000"},      {"PTO:tipProy", "P"},
        {"PTO:DiasPry", "12"},       {"PTO:Agrup_Cpt_Pry", "PRY"},   {"PTO:Por_Exceso", "500"},
        {"PTO:Vlr_Exceso", "99.25"}, {"PTO:ClaseSal", "I"},          {"PTO:Ext_Agrup", "EXTRA"},
        {"PTO:Ext_APlic", "Y"},      {"PTO:ExtF_fin", "80001"},      {"PTO:Ext_dias", "15"},
        {"PTO:Ext_Fte", "Q"},        {"PTO:Ext_Div", "2.5"},         {"PTO:Tipo_Prom", "PROM"}});
  Run();
  const PrsRecord& p = Prs();
  EXPECT_EQ(T(PrsText(p.tipo_sal)), "M");
  EXPECT_EQ(T(PrsText(p.agrup_cpt_ba)), "BASI");
  // "180.9" loses its fraction and is not rounded up to 181.
  EXPECT_EQ(+p.diaslrprm, 180);
  EXPECT_EQ(T(PrsText(p.agrup_cpt_bh)), "HR  ");
  EXPECT_EQ(T(PrsText(p.tipcld)), "C");
  EXPECT_EQ(+p.diaschgsal, 90);
  EXPECT_EQ(+p.diasmenos, -3);
  EXPECT_EQ(T(PrsText(p.tipdmenos)), "X");
  EXPECT_EQ(+p.var_topsub, 7);
  EXPECT_EQ(+p.vlrsub, 1234.5);
  EXPECT_EQ(T(PrsText(p.agrup_cpt_bsv)), "BSV1");
  EXPECT_EQ(+p.diasbsv, 45);
  // Read with four implied decimals: 12500 becomes 1.25, and the 500 of por_exceso below becomes
  // 0.05. The amounts, such as vlrsub, are taken as written.
  EXPECT_EQ(+p.factor_bsv, 1.25);
  EXPECT_EQ(+p.fechabsv, 80000);
  EXPECT_EQ(T(PrsText(p.tipproy)), "P");
  EXPECT_EQ(+p.diaspry, 12);
  EXPECT_EQ(T(PrsText(p.agrup_cpt_pry)), "PRY ");
  EXPECT_EQ(+p.por_exceso, 0.05);
  EXPECT_EQ(+p.vlr_exceso, 99.25);
  EXPECT_EQ(T(PrsText(p.clasesal)), "I");
  EXPECT_EQ(T(PrsText(p.ext_agrup)), "EXTR");
  EXPECT_EQ(T(PrsText(p.ext_aplic)), "Y");
  // A number in the variable replaces the cut date used when it is unset.
  EXPECT_EQ(+p.extf_fin, 80001);
  EXPECT_EQ(+p.ext_dias, 15);
  EXPECT_EQ(T(PrsText(p.ext_fte)), "Q");
  EXPECT_EQ(+p.ext_div, 2.5);
  EXPECT_EQ(T(PrsText(p.tipo_prom)), "PROM");
  EXPECT_EQ(+p.debug, 3);
  EXPECT_EQ(T(PrsText(p.tipporexc)), "    ");
}

TEST_F(Lpp02Test, TheAverageComesFromPromsal) {
  lib().average = 2500;
  // A decoy: if the salary were used in place of the library's average, the value would be 9999.
  s().glo.basicomesppto = 9999;
  Run();
  EXPECT_DOUBLE_EQ(Value(), 2500);
  EXPECT_EQ(lib().promsal.size(), 1u);
}

TEST_F(Lpp02Test, CapitalJSelectsCalendarDaysLowerCaseDoesNot) {
  Var("PTO:TipCld", "Jornada");
  Run();
  EXPECT_EQ(T(PrsText(Prs().tipcld)), "J");
  EXPECT_EQ(+Prs().diaslrprm, 365);

  // Starts the second case afresh, so that nothing from the "Jornada" run can decide its outcome.
  SetUp();
  Var("PTO:TipCld", "jornada");
  Run();
  // Stored as it stands; not blank, so neither "C" nor 360.
  EXPECT_EQ(T(PrsText(Prs().tipcld)), "j");
  EXPECT_EQ(+Prs().diaslrprm, 365);
}

// With the database library: the average is what was paid over the year that
// ends on the cut date, and an employee with no payments falls back to the
// monthly salary before the item's increment.
TEST_F(Lpp02Test, DatabaseLibraryAverageEndToEnd) {
  // Removes the fixed average, so that the result has to be worked out from the rows below.
  lib().average.reset();
  // Puts concept SB in group BA with a plus sign at 100 percent, so each payment counts in full.
  AddRow(s(), "CAD",
         {{"AGRUPACION", "BA"}, {"CONCEPTO", "SB"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  for (int m = 1; m <= 12; ++m) {
    AddRow(s(), "HPG",
           {{"EMPLEADO", "E1"},
            {"CONCEPTO", "SB"},
            {"F_PAGO", FormatIsoDate(D(2023, m, 15))},
            {"VALOR", "2000"}});
  }
  // The blank TipCld selects the 360-day year: 24,000 / 360 * 30 = 2,000.
  Vars({{"PTO:Agrup_Cpt_BA", "BA"}, {"PTO:TipCld", ""}, {"PTO:AgrupCptPto", ""}});
  Run();
  // 24,000 paid in the 360 commercial days up to 2023-12-31: 2,000 a month.
  EXPECT_DOUBLE_EQ(Value(), 2000);
  EXPECT_EQ(::ppto::testing::CountRows(s(), "PTOM", "CONCEPTO = 'C002' AND VALORP = 2000"), 1);

  // No payments are added after this, so the fallback salary of 3000 must come out.
  SetUp();
  lib().average.reset();
  Var("PTO:AgrupCptPto", "");
  Run();
  EXPECT_DOUBLE_EQ(Value(), 3000);
}

}  // namespace
}  // namespace ppto::lpp02_test
