// The formula lines of an explanation add up to what the ledger stores: for
// every computation kind of both policies, a small company is explained and
// each formula's own arithmetic, applied to the share each period received
// and rounded as the ledger rounds, gives that period's stored value. Its
// derivations and base members add up to the terms they explain, and the
// line speaks in the analyst's words.
#include "data/state/formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "data/state/session.h"
#include "ledger/rounding.h"
#include "service/explain.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

// The tolerance grows with the expected amount: about 0.00005 for 52,506, and never below 1e-9, so
// an expected zero still has some room.
void Near(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << what;
}

// A formula's arithmetic agrees with the value it names, and so does each
// derivation and base with the term it explains.
void ExpectConsistent(const Formula& f, const std::string& text) {
  Near(EvaluateFormula(f), f.result, "result of: " + text);
  for (const FormulaTerm& t : f.terms) {
    // A negative index marks a term without a derivation. Otherwise it points into the parts of
    // the same formula, and that part's result must equal the term's value.
    if (t.part >= 0) {
      // The index is checked before it is used. A failed ASSERT leaves only this call, so the
      // caller goes on with its own checks.
      ASSERT_LT(static_cast<std::size_t>(t.part), f.parts.size()) << text;
      const Formula& part = f.parts[static_cast<std::size_t>(t.part)];
      Near(t.value, part.result, "term " + t.label + " of: " + text);
      // A part is a formula in its own right and may have parts and bases of its own, so the check
      // goes down through every level.
      ExpectConsistent(part, text);
    }
    if (!t.members.empty()) {
      double sum = 0;
      // Weighted() brings in sign and percentage. For grouping G of the weighted case: 37,200 +
      // 12,000 x 50 % - 2,400 = 40,800.
      for (const BaseMember& m : t.members) sum += m.Weighted();
      Near(sum, t.value, "members of " + t.label + " in: " + text);
    }
  }
}

// Tiny company additions shared by the cases. A variable set again replaces
// the one a helper set.
void Var(Session& s, std::string_view concept_code, std::string_view name, std::string_view value) {
  // The old row goes first, so that a case can override what a helper set without leaving two
  // values for the same variable. Calls therefore matter in order: the last one wins.
  Exec(s, "DELETE FROM VPC WHERE CONCEPTO = '" + std::string(concept_code) + "' AND VARIABLE = '" +
              std::string(name) + "'");
  SetVar(s, concept_code, name, value);
}
// Adds one member to a grouping, so larger groupings are built by repeated calls. The defaults
// count the member in full; a "-" sign subtracts it.
void Grouping(Session& s, std::string_view code, std::string_view member,
              std::string_view porcent = "100", std::string_view sign = "+") {
  AddRow(s, "CAD",
         {{"AGRUPACION", code}, {"CONCEPTO", member}, {"SIGNO", sign}, {"PORCENT", porcent}});
}
// Budgets the monthly salary as a concept that others can use as their base. The empty
// Pto:Distribuir stores it whole in each month, so a salary of 3,000 gives a yearly base of
// 36,000.
void Salary(Session& s, std::string_view concept_code = "SB") {
  AddConceptItem(s, "I" + std::string(concept_code), concept_code, "LPP01");
  Var(s, concept_code, "PTO:TipoPL", "M");
  Var(s, concept_code, "Pto:Distribuir", "");
}
// An item of a fixed monthly value.
void FixedValue(Session& s, std::string_view concept_code, std::string_view valoract) {
  // The value is written in hundredths: "100000" is 1,000 a month, which makes 12,000 over the
  // year.
  AddConceptItem(s, "I" + std::string(concept_code), concept_code, "LPP01");
  Var(s, concept_code, "PTO:TipoPL", "V");
  Var(s, concept_code, "PTO:VALORACT", valoract);
  Var(s, concept_code, "Pto:Distribuir", "");
}
// A 5 % raise for the budget year, named GEN.
void RaiseOfFivePercent(Session& s) {
  // Has an effect only on items that name GEN, so a case needs both this row and an item linked to
  // it. The factor 5 multiplies by 1.05.
  AddRow(s, "PTOV",
         {{"PRESUPUESTO", "B24"},
          {"CODIGO", "GEN"},
          {"F_INICIAL", "2024-01-01"},
          {"F_FINAL", "2024-12-31"},
          {"TPFACTOR", "F"},
          {"FACTOR", "5"}});
}
// The explained concept X: an item of `policy` (with the raise GEN) whose
// monthly value is stored in each month.
void Explained(Session& s, std::string_view policy, bool raised = false) {
  // The item is linked to GEN only when raised is true; otherwise the rate is left blank and no
  // raise enters the formula.
  AddConceptItem(s, "IX", "X", policy, raised ? "GEN" : "");
  Var(s, "X", "Pto:Distribuir", "");
}
// Paid 2,000 a month of SB in 2023, the history LPP02 averages.
void PaidIn2023(Session& s) {
  Grouping(s, "BA", "SB");
  // One payment in the middle of each month: twelve of 2,000 make a paid base of 24,000 and a
  // monthly average of 2,000.
  for (int m = 1; m <= 12; ++m) {
    AddRow(s, "HPG",
           {{"EMPLEADO", "E1"},
            {"CONCEPTO", "SB"},
            {"F_PAGO", FormatIsoDate(DayFromYmd(2023, m, 15))},
            {"VALOR", "2000"},
            {"HORAS", "240"}});
  }
}
// The common start of the LPP02 cases. It names GEN in every case, but a raise appears only where
// the case also calls RaiseOfFivePercent. Cases set their own variables after this call, because
// it resets PTO:TipCld and PTO:AgrupCptPto to blank.
void Benefit(Session& s) {
  PaidIn2023(s);
  Explained(s, "LPP02", true);
  Var(s, "X", "PTO:Agrup_Cpt_BA", "BA");
  Var(s, "X", "PTO:TipCld", "");
  Var(s, "X", "PTO:AgrupCptPto", "");
}

// The explained concept X as an office item: `count` positions of office OF1
// (salary 2,000) from July; `orden` puts it after the items it reads.
void OfficeItem(Session& s, std::string_view code, std::string_view concept_code,
                std::string_view policy, std::string_view count, std::string_view orden,
                std::string_view ptov = "") {
  // A case may add several office items, so the office and its salary are inserted only the first
  // time.
  if (CountRows(s, "OFI", "OFICIO = 'OF1'") == 0) {
    AddRow(s, "OFI", {{"OFICIO", "OF1"}, {"NOMBRE", "Analyst"}});
    AddRow(s, "OSA", {{"OFICIO", "OF1"}, {"SALARIO", "2000"}});
  }
  // The concept is added only if the company does not have it yet, for the same reason.
  if (CountRows(s, "CPT", "CONCEPTO = '" + std::string(concept_code) + "'") == 0) {
    AddRow(s, "CPT", {{"CONCEPTO", concept_code}});
  }
  // The validity of July to December makes six months, which is the divisor the office cases
  // expect.
  AddRow(s, "PTOI", {{"CODIGO", code}, {"PRESUPUESTO", "B24"}, {"ORDEN", orden},
                     {"CONCEPTO", concept_code}, {"POLITICA", policy}, {"PTOV", ptov},
                     {"TP_ITEM", "OFICIOS"}, {"ITEM", "OF1"}, {"CNSPTIP", code},
                     {"CANTIDAD", count}, {"OFICIO", "OF1"}, {"F_INICIAL", "2024-07-01"},
                     {"F_FINAL", "2024-12-31"}});
  Var(s, concept_code, "Pto:Distribuir", "");
}
// X as an office item of `policy` with the policy variables `vars`.
void OfficeExplained(Session& s, std::string_view policy,
                     const std::vector<std::pair<std::string, std::string>>& vars,
                     std::string_view count = "2", std::string_view ptov = "") {
  // Order 9 places X after the items it reads, such as the salary item with order 1. The variables
  // come last so that they override what OfficeItem set.
  OfficeItem(s, "OX", "X", policy, count, "9", ptov);
  for (const auto& [name, value] : vars) Var(s, "X", name, value);
}

// One explained company: the employee's salary and seniority date, the extra set-up, and what must
// come out of it. The text is looked for as a part of the lines, so it may begin or end in
// mid-sentence.
struct Case {
  // Also becomes part of the test's name, so it must be unique and made of letters and digits
  // only.
  const char* name;  // what the case shows
  double salary;
  const char* seniority;
  // A plain function pointer, so the lambdas in the table cannot capture anything; all they need
  // comes through the session.
  void (*build)(Session&);
  const char* words;  // what the lines must say, in the analyst's terms
  // False when the explanation must give a reason and no period may hold a value.
  bool stores;
  const char* subject = "E1";  // the employee explained, or an office
};

const Case kCases[] = {
    {"Lpp01SalaryDividedAndRaised", 3000, "2015-01-01",
     [](Session& s) {
       Explained(s, "LPP01");
       Var(s, "X", "PTO:TipoPL", "M");
       // Divisor and increment are in hundredths: 200 is 2 and 500 is 5 %. So 3,000 / 2 x 1.05 =
       // 1,575.
       Var(s, "X", "PTO:Divisor", "200");
       Var(s, "X", "PTO:Incremento", "500");
     },
     "X, January–December 2024 = monthly salary 3,000 ÷ divisor 2 × (1 + 5 % increment) = 1,575",
     true},
    {"Lpp01FixedValue", 3000, "2015-01-01",
     [](Session& s) {
       Explained(s, "LPP01");
       Var(s, "X", "PTO:TipoPL", "V");
       // This is 12,345.67; the line shows it in whole units as 12,346.
       Var(s, "X", "PTO:VALORACT", "1234567");
     },
     "= fixed value 12,346 = 12,346", true},
    // Half a unit reads as the ledger rounds it, not to the even neighbour.
    {"Lpp01FixedValueOfAHalfUnitReadsAsStored", 3000, "2015-01-01",
     [](Session& s) {
       Explained(s, "LPP01");
       for (const auto& [name, value] : {std::pair{"PTO:TipoPL", "V"}, {"PTO:VALORACT", "123450"}}) {
         Var(s, "X", name, value);
       }
     },
     "= fixed value 1,235 = 1,235", true},
    {"Lpp01OtherKindRaisesTheFixedValue", 3000, "2015-01-01",
     [](Session& s) {
       RaiseOfFivePercent(s);
       Explained(s, "LPP01", true);
       // The arithmetic runs on the unrounded value: 12,345.67 x 1.05 x 2 = 25,925.91, shown as
       // 25,926. Starting from the displayed 12,346 would give 25,927.
       Var(s, "X", "PTO:TipoPL", "Q");
       Var(s, "X", "PTO:VALORACT", "1234567");
       // Factors are in millionths, so 2000000 is 2.
       Var(s, "X", "PTO:FACTORA", "2000000");
     },
     "fixed value 12,346 × (1 + 5 % rate) × factor 2 = 25,926", true},
    {"Lpp01BudgetBaseOfWeightedMembers", 3100, "2015-01-01",
     [](Session& s) {
       // The members cover a full, a half and a subtracted share. With the factor 85000, which is
       // 8.5 %, the result is 40,800 / 12 x 0.085 = 289.
       Salary(s);
       FixedValue(s, "TR", "100000");
       FixedValue(s, "DS", "20000");
       Grouping(s, "G", "SB");
       Grouping(s, "G", "TR", "50");
       Grouping(s, "G", "DS", "100", "-");
       Explained(s, "LPP01");
       Var(s, "X", "PTO:TipoPL", "A");
       Var(s, "X", "PTO:AgrupCpt", "G");
       Var(s, "X", "PTO:FACTORA", "85000");
     },
     "base budgeted in grouping G 40,800 (− DS 2,400; SB 37,200; TR 12,000 × 50 %) ÷ 12 months × "
     "8.5 % = 289",
     true},
    {"Lpp01BudgetHoursAtTheHourlyPay", 3000, "2015-01-01",
     [](Session& s) {
       // With H the base is counted in hours: 240 a month, 2,880 a year. At 3,000 / 240 = 12.50 an
       // hour that is 240 x 12.50 x 1.5 = 4,500 a month.
       Salary(s);
       Var(s, "SB", "PTO:BASEEN", "H");
       Grouping(s, "G", "SB");
       Explained(s, "LPP01");
       Var(s, "X", "PTO:TipoPL", "A");
       Var(s, "X", "PTO:AgrupCpt", "G");
       Var(s, "X", "PTO:BASEEN", "H");
       Var(s, "X", "PTO:FACTORA", "1500000");
     },
     "2,880 hours budgeted in grouping G (SB 2,880) ÷ 12 months × hourly pay 12.50 × factor 1.5",
     true},
    {"Lpp01PaidBaseKeptInPartOnIntegralSalary", 3000, "2015-01-01",
     [](Session& s) {
       PaidIn2023(s);
       // The employee's REL_LABORAL must match this row for the salary to count as integral. Only
       // then is 70 % of the base kept: 24,000 x 0.70 / 12 = 1,400.
       AddRow(s, "VSY", {{"REL_SAL_INTEGRAL", "INT"}});
       Exec(s, "UPDATE EMP SET REL_LABORAL = 'INT' WHERE EMPLEADO = 'E1'");
       Explained(s, "LPP01");
       Var(s, "X", "PTO:TipoPL", "A");
       Var(s, "X", "PTO:TPBASE", "A");
       Var(s, "X", "PTO:AgrupCpt", "BA");
       // Counting 365 days back from 1 January 2024 reaches 1 January 2023, so all twelve payments
       // fall in the period.
       Var(s, "X", "PTO:DiasAcu", "365");
       Var(s, "X", "PTO:FACT_PRES", "70");
       Var(s, "X", "PTO:Divisor", "1200");
     },
     "base paid in grouping BA from 1 January 2023 to 1 January 2024 24,000 × 70 % kept on "
     "integral salary ÷ divisor 12 = 1,400",
     true},
    {"Lpp01SocialSecurityBaseOfAnEligibleEmployee", 3000, "2015-01-01",
     [](Session& s) {
       Salary(s);
       Grouping(s, "G", "SB");
       // The employee is linked to the ESE row through COD_ESE, not through his own code. Entity
       // and service of that row must agree with the two variables below.
       Exec(s, "UPDATE EMP SET COD_ESE = 'X1' WHERE EMPLEADO = 'E1'");
       AddRow(s, "ESE", {{"EMPLEADO", "X1"}, {"SERVICIO", "01"}, {"ENTIDAD", "EPS"}});
       Explained(s, "LPP01");
       Var(s, "X", "PTO:TipoPL", "ESE");
       Var(s, "X", "PTO:AgrupCpt", "G");
       Var(s, "X", "PTO:EssEpr", "EPS");
       Var(s, "X", "PTO:EssSrv", "01");
       Var(s, "X", "PTO:FACTORA", "120000");
     },
     "base budgeted in grouping G 36,000 (SB 36,000) ÷ 12 months × 12 % = 360", true},
    {"Lpp01SocialSecurityOfAnotherEntityStoresNothing", 3000, "2015-01-01",
     [](Session& s) {
       // The base is set up as in the case before, so the missing ESE row is the only reason why
       // nothing is stored.
       Salary(s);
       Grouping(s, "G", "SB");
       Explained(s, "LPP01");
       Var(s, "X", "PTO:TipoPL", "ESE");
       Var(s, "X", "PTO:AgrupCpt", "G");
       Var(s, "X", "PTO:EssEpr", "EPS");
       Var(s, "X", "PTO:EssSrv", "01");
     },
     "X, January–December 2024: nothing stored: the employee does not hold", false},
    {"Lpp01SeniorityTableTimesTheDailyPay", 3000, "2015-03-01",
     [](Session& s) {
       // The band from 5 to 99 years takes in the 9 years of service. Its 1500 is divided by 100,
       // so the daily pay of 100 is multiplied by 15.
       AddRow(s, "TAG", {{"CLASE", "ANT"}, {"DESDE", "5"}, {"HASTA", "99"}, {"VARIABLE", "1500"}});
       Explained(s, "LPP01");
       Var(s, "X", "PTO:TipoPL", "TA");
       Var(s, "X", "PTO:Clase_AntG", "ANT");
     },
     "daily pay 100 × seniority table ANT at 9 years 1,500 ÷ 100 = 1,500\n"
     "where daily pay 100 = monthly salary 3,000 ÷ 240 hours a month × 8 hours a day",
     true},
    {"Lpp01AssociationDuesOfTheSalaryAndTheBasicSalary", 3000, "2015-01-01",
     [](Session& s) {
       RaiseOfFivePercent(s);
       // The 2 % applies to the raised salary: 3,000 x 1.05 = 3,150, and 2 % of that is 63.
       AddRow(s, "ASE",
              {{"EMPLEADO", "E1"}, {"ASOCIACION", "A1"}, {"CONCEPTO", "C900"}, {"PORCENT", "2"}});
       Explained(s, "LPP01", true);
       Var(s, "X", "PTO:TipoPL", "ASC");
       Var(s, "X", "Pto:Asociacion", "A1");
       Var(s, "X", "Pto:CptAsociacion", "C900");
       // With B the basic salary is added to the dues, so the formula gives 3,150 + 63 = 3,213.
       Var(s, "X", "Pto:SumBasAsoc", "B");
     },
     "monthly basic salary 3,000 × (1 + 5 % rate) + dues from the salary 63", true},
    {"Lpp01AssociationDuesPerPayPeriod", 3000, "2015-01-01",
     [](Session& s) {
       // Fixed dues of 50 belong to a pay period. That period has the same 240 hours as the month,
       // so the conversion leaves 50, and the factor makes it 150.
       AddRow(s, "ASE",
              {{"EMPLEADO", "E1"}, {"ASOCIACION", "A1"}, {"CONCEPTO", "C900"}, {"VR_FIJO", "50"}});
       Explained(s, "LPP01");
       Var(s, "X", "PTO:TipoPL", "ASC");
       Var(s, "X", "Pto:Asociacion", "A1");
       Var(s, "X", "Pto:CptAsociacion", "C900");
       Var(s, "X", "PTO:FACTORA", "3000000");
     },
     "= dues raised by the rate 50 × factor 3 = 150\n"
     "where dues raised by the rate 50 = dues a pay period 50 × 240 hours a month ÷ 240 hours a "
     "pay period",
     true},
    {"Lpp01SalaryAboveTheCeilingStoresNothing", 3000, "2015-01-01",
     [](Session& s) {
       Explained(s, "LPP01");
       Var(s, "X", "PTO:TipoPL", "M");
       // In hundredths, a ceiling of 2,000. The salary of 3,000 is above it, which suppresses the
       // value altogether instead of cutting it down to the ceiling.
       Var(s, "X", "PTO:TOPE", "200000");
     },
     "nothing stored: the monthly salary is above the ceiling (monthly salary 3,000, ceiling "
     "2,000)",
     false},
    {"Lpp01SalaryFromTheBudget", 3000, "2015-01-01",
     [](Session& s) {
       Salary(s);
       Grouping(s, "G", "SB");
       Explained(s, "LPP01");
       Var(s, "X", "PTO:TipoPL", "M");
       // The salary comes from the budgeted rows of grouping G instead of the employee's record:
       // 36,000 / 12 = 3,000.
       Var(s, "X", "PTO:TipoSalario", "PTO");
       Var(s, "X", "PTO:AgrupCptSal", "G");
     },
     "= monthly pay from the budget 3,000 = 3,000\n"
     "where monthly pay from the budget 3,000 = budgeted in grouping G 36,000 (SB 36,000) ÷ 12 "
     "months",
     true},
    {"Lpp01JoinerStoresHisShareOfTheFirstMonth", 3000, "2024-05-16",
     [](Session& s) {
       // Starting on 16 May leaves 15 days of a 30-day month, hence 50 % and 1,500. By calendar
       // days it would be 16 of 31, nearly 52 %.
       Explained(s, "LPP01");
       Var(s, "X", "PTO:TipoPL", "M");
     },
     "May 2024 receives 50 % of it: 1,500", true},
    {"Lpp01YearlyTotalSharedOverThePeriods", 3000, "2015-01-01",
     [](Session& s) {
       Explained(s, "LPP01");
       Var(s, "X", "PTO:TipoPL", "V");
       Var(s, "X", "PTO:VALORACT", "1000000");
       // Shares 10,000 over twelve months. Each stores 833.33 rounded to 833, so the year adds up
       // to 9,996.
       Var(s, "X", "Pto:Distribuir", "S");
     },
     "January 2024 receives 8.33 % of it: 833", true},
    {"Lpp02BenefitOfTheAverageWithALedgerBase", 3000, "2015-01-01",
     [](Session& s) {
       RaiseOfFivePercent(s);
       Salary(s);
       Grouping(s, "G", "SB");
       Benefit(s);
       // The days are in hundredths, so 1500 is a factor of 15: 2,000 x 1.05 x 8.3333 % x 15 =
       // 2,625. The budgeted base of 36,000 is then added to it.
       Var(s, "X", "PTO:dias", "1500");
       Var(s, "X", "PTO:FACTORA", "83333");
       Var(s, "X", "PTO:AgrupCptPto", "G");
     },
     "average monthly pay to 31 December 2023 2,000 × (1 + 5 % rate) × 8.3333 % × day factor 15 "
     "+ base budgeted in grouping G 36,000 (SB 36,000) = 38,625",
     true},
    {"Lpp02BenefitWithBudgetedHours", 3000, "2015-01-01",
     [](Session& s) {
       Salary(s);
       Var(s, "SB", "PTO:BASEEN", "H");
       Grouping(s, "GH", "SB");
       Benefit(s);
       Var(s, "X", "PTO:AgrupCptPto", "GH");
       // H makes the base 2,880 hours, which are valued at 12.50 and so return to 36,000.
       Var(s, "X", "PTO:BASEEN", "H");
     },
     "where budgeted hours at the hourly pay 36,000 = 2,880 hours budgeted in grouping GH (SB "
     "2,880) × hourly pay 12.50",
     true},
    {"Lpp02DayFactorFromTheSeniorityDate", 3000, "2015-01-01",
     [](Session& s) {
       Benefit(s);
       // The day count starts on 1 January 2024 and not at the seniority date of 2015. It comes to
       // 361, and 2,000 x 0.2778 % x 361 = 2,005.7, stored as 2,006.
       Var(s, "X", "PTO:Tpdias", "A");
       Var(s, "X", "PTO:FACTORA", "2778");
     },
     "2,000 × 0.2778 % × 361 days from 1 January 2024 to 31 December 2024 = 2,006", true},
    {"Lpp02SeveranceGrowthOverTheYear", 3000, "2000-01-01",
     [](Session& s) {
       RaiseOfFivePercent(s);
       Benefit(s);
       Var(s, "X", "PTO:TpPromedio", "CES");
       // The cut date is passed as a day number. Only the later severance has the raise: 2,000 x
       // 1.05 x 9,001 / 360 = 52,506 against 48,006 at the cut, and a twelfth of the difference is
       // 375.
       Var(s, "X", "PTO:FanoAnt", std::to_string(DayFromYmd(2023, 12, 31).n));
     },
     "(severance at 31 December 2024 52,506 − severance at 31 December 2023 48,006) ÷ 12 months"
     " = 375\n"
     "where severance at 31 December 2024 52,506 = average monthly pay to 31 December 2023 2,000"
     " × (1 + 5 % rate) × 9,001 days from 1 January 2000 to 31 December 2024 ÷ 360",
     true},
    {"Lpp02SeveranceOfAJoinerAfterTheCut", 1800, "2024-02-01",
     [](Session& s) {
       // This employee joins after the cut of 31 December 2023, so there is no earlier severance
       // to subtract and the formula begins with the later one.
       Benefit(s);
       Var(s, "X", "PTO:TpPromedio", "CES");
       Var(s, "X", "PTO:FanoAnt", std::to_string(DayFromYmd(2023, 12, 31).n));
     },
     "= severance at 31 December 2024", true},
    {"Lpp02ConceptMarkedNotToBeComputed", 3000, "2015-01-01",
     [](Session& s) {
       Benefit(s);
       // The benefit is fully set up, so the mark alone explains why nothing is stored.
       Var(s, "X", "PTO:Npag", "S");
     },
     "nothing stored: the concept is marked not to be computed", false},
    // Office items: each period stores one position's value for every
    // position, within the item's own validity.
    {"Lpp01OfficeSalaryOfTwoPositions", 3000, "2015-01-01",
     [](Session& s) { OfficeExplained(s, "LPP01", {{"PTO:TipoPL", "M"}}); },
     "X, July–December 2024 = monthly salary of the position 2,000 = 2,000\n"
     "July 2024 stores it for 2 positions: 4,000",
     true, "OF1"},
    {"Lpp01OfficePositionClosed", 3000, "2015-01-01",
     [](Session& s) { OfficeExplained(s, "LPP01", {{"PTO:TipoPL", "M"}}, "-1"); },
     "July 2024 takes it away for 1 position closed: -2,000", true, "OF1"},
    {"Lpp01OfficeFactorOnTheFixedValue", 3000, "2015-01-01",
     [](Session& s) {
       RaiseOfFivePercent(s);
       // The line gives one position's value: 10,000 x 1.05 x 3 = 31,500. The count of 2 comes in
       // only when a period is stored.
       OfficeExplained(s, "LPP01", {{"PTO:TipoPL", "Q"}, {"PTO:VALORACT", "1000000"},
                                    {"PTO:MnjCvrxOfi", "S"}, {"PTO:OFACTORA", "3000000"}},
                       "2", "GEN");
     },
     "fixed value 10,000 × (1 + 5 % rate) × office factor 3 = 31,500", true, "OF1"},
    {"Lpp01OfficeBaseOfItsOwnRows", 3000, "2015-01-01",
     [](Session& s) {
       // The salary item has order 1, so its rows exist before X reads them. The base is that of
       // one position, 2,000 x 6 = 12,000, although two are budgeted, and 12,000 / 6 x 8.5 % =
       // 170.
       OfficeItem(s, "OSB", "SB", "LPP01", "2", "1");
       Var(s, "SB", "PTO:TipoPL", "M");
       Grouping(s, "G", "SB");
       OfficeExplained(s, "LPP01",
                       {{"PTO:TipoPL", "A"}, {"PTO:AgrupCpt", "G"}, {"PTO:FACTORA", "85000"}});
     },
     "base budgeted in grouping G 12,000 (SB 12,000) ÷ 6 months × 8.5 % = 170", true, "OF1"},
    {"Lpp02OfficeBenefitOfTheSalary", 3000, "2015-01-01",
     [](Session& s) {
       RaiseOfFivePercent(s);
       OfficeExplained(s, "LPP02",
                       {{"PTO:FACTORA", "83333"}, {"PTO:TipCld", ""}, {"PTO:AgrupCptPto", ""}}, "2",
                       "GEN");
     },
     "monthly basic salary of the position 2,000 × (1 + 5 % rate) × 8.3333 % = 175", true, "OF1"},
    // A position has no seniority date: its severance days run to the cut
    // and to the end alone.
    {"Lpp02OfficeSeveranceGrowth", 3000, "2015-01-01",
     [](Session& s) {
       OfficeExplained(s, "LPP02",
                       {{"PTO:TpPromedio", "CES"},
                        {"PTO:FanoAnt", std::to_string(DayFromYmd(2023, 12, 31).n)}});
     },
     "where severance at 31 December 2024 448,022 = monthly basic salary of the position 2,000 × "
     "80,644 days of service to 31 December 2024 ÷ 360",
     true, "OF1"},
    {"Lpp01OfficeHoldsNoSocialSecurityService", 3000, "2015-01-01",
     [](Session& s) {
       OfficeExplained(s, "LPP01", {{"PTO:TipoPL", "ESE"}, {"PTO:AgrupCpt", "G"},
                                    {"PTO:EssEpr", "EPS"}, {"PTO:EssSrv", "01"}});
     },
     "nothing stored: the position does not hold the concept's social-security service", false,
     "OF1"},
};

// GoogleTest finds this by the argument's namespace and prints a failing case by its name instead
// of as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Lines : public ::testing::TestWithParam<Case> {};

// Runs one case from an empty session to the explanation, then rebuilds the stored amount of every
// period from the formulas alone and compares it with what the explanation reports.
TEST_P(Lines, ArithmeticGivesTheStoredValues) {
  const Case& c = GetParam();
  auto session = NewSession();
  Session& s = *session;
  BuildTinyCompany(s);
  AddEmployee(s, "E1", c.salary, c.seniority);
  // Comes after the employee is added, since some cases update that EMP row.
  c.build(s);

  Explanation story;
  std::string error;
  ASSERT_EQ(ExplainEmployee(s, "B24", c.subject, "X", &story, &error), Refusal::kNone) << error;
  ASSERT_EQ(story.concepts.size(), 1u);
  const ConceptExplanation& x = story.concepts[0];
  ASSERT_FALSE(x.formulas.empty());

  std::string lines;
  // Keyed by period and added up, because more than one formula may contribute to the same period.
  std::map<std::string, double> from_formulas;
  for (const FormulaExplanation& f : x.formulas) {
    lines += f.text + "\n";
    for (const std::string& d : f.details) lines += d + "\n";
    ExpectConsistent(f.record, f.text);
    // A formula has either a reason for storing nothing or at least one share, never both and
    // never neither.
    EXPECT_EQ(f.record.no_value.empty(), !f.record.shares.empty()) << f.text;
    const double value = EvaluateFormula(f.record);
    for (const FormulaShare& share : f.record.shares) {
      // Each share is rounded before it is added, as the ledger does row by row. A joiner's share
      // of 0.5 turns 3,000 into 1,500.
      from_formulas[share.period] += RoundToWholeUnits(value * share.share);
    }
  }
  EXPECT_NE(lines.find(c.words), std::string::npos) << lines;
  // Comparing whole maps also catches a period that is present on one side only. Exact equality
  // works because both sides hold whole units.
  EXPECT_EQ(from_formulas, x.periods) << lines;
  // Without this check a case that stores nothing by mistake would pass, since two empty maps are
  // equal.
  EXPECT_EQ(!x.periods.empty(), c.stores) << lines;
}

INSTANTIATE_TEST_SUITE_P(Formula, Lines, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
}  // namespace ppto::testing
