// The main computation: settings, scaling, factor, ceiling, the kinds "V",
// "M" and the default kind, divisor and increment.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "policies/lpp01/lpp01_fixture.h"

namespace ppto::testing {
namespace {

struct MainCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> vars;
  double salary;  // GLO:W_SALA_ACT
  double tasa;    // GLO:TASA
  double value;   // GLO:W_VLR_LIQ afterwards
};

// A failing case prints as its name, not as the bytes of the struct.
void PrintTo(const MainCase& c, std::ostream* os) { *os << c.what; }

class MainComputation : public Lpp01Test, public ::testing::WithParamInterface<MainCase> {};

TEST_P(MainComputation, Value) {
  const MainCase& c = GetParam();
  for (const auto& [name, value] : c.vars) Var(name, value);
  s().glo.w_sala_act = c.salary;
  s().glo.tasa = c.tasa;
  Run();
  EXPECT_DOUBLE_EQ(Value(), c.value);
  EXPECT_EQ(Hours(), 0);
  EXPECT_TRUE(Log().empty()) << "nothing is logged with the trace switch off";
}

const MainCase kMainCases[] = {
    {"npag_capital_S_suppresses", {{"PTO:Npag", "Si"}, {"PTO:TipoPL", "V"}, {"PTO:VALORACT", "150000"}},
     3000, 0, 0},
    {"npag_lower_s_does_not", {{"PTO:Npag", "si"}, {"PTO:TipoPL", "V"}, {"PTO:VALORACT", "150000"}},
     3000, 0, 1500},
    {"valoract_in_hundredths_by_default", {{"PTO:TipoPL", "V"}, {"PTO:VALORACT", "150000"}}, 3000, 0,
     1500},
    {"div_1_keeps_units", {{"PTO:TipoPL", "V"}, {"PTO:VALORACT", "150000"}, {"PTO:DIV", "1"}}, 3000,
     0, 150000},
    {"div_zero_is_100", {{"PTO:TipoPL", "V"}, {"PTO:VALORACT", "150000"}, {"PTO:DIV", "0"}},
     3000, 0, 1500},
    {"default_kind_rate_and_factor", {{"PTO:VALORACT", "100000"}, {"PTO:FACTORA", "1500000"}}, 3000,
     10, 1650},
    {"default_kind_unset_factor_is_1", {{"PTO:VALORACT", "100000"}}, 3000, 0, 1000},
    {"default_kind_for_unknown_code", {{"PTO:TipoPL", "XX"}, {"PTO:VALORACT", "100000"},
                                       {"PTO:FACTORA", "2000000"}}, 3000, 0, 2000},
    {"all_unset_gives_nothing", {}, 3000, 0, 0},
    {"kind_v_ignores_rate_and_factor", {{"PTO:TipoPL", "v"}, {"PTO:VALORACT", "100000"},
                                        {"PTO:FACTORA", "2000000"}}, 3000, 10, 1000},
    {"kind_v_increment_5_percent", {{"PTO:TipoPL", "V"}, {"PTO:VALORACT", "100000"},
                                    {"PTO:Incremento", "500"}}, 3000, 0, 1050},
    {"kind_m_divisor_12", {{"PTO:TipoPL", "M"}, {"PTO:Divisor", "1200"}}, 3000, 0, 250},
    {"kind_m_divisor_zero_is_1", {{"PTO:TipoPL", "M"}, {"PTO:Divisor", "0"}}, 3000, 0, 3000},
    {"blank_kind_is_m", {{"PTO:TipoPL", ""}}, 3000, 0, 3000},
    {"kind_m_divisor_and_increment", {{"PTO:TipoPL", "m"}, {"PTO:Divisor", "200"},
                                      {"PTO:Incremento", "1000"}}, 3000, 0, 1650},
    {"ceiling_below_salary", {{"PTO:TipoPL", "M"}, {"PTO:TOPE", "200000"}}, 2000.01, 0, 0},
    {"ceiling_equal_to_salary", {{"PTO:TipoPL", "M"}, {"PTO:TOPE", "200000"}}, 2000, 0, 2000},
    // 2,000 worked out through the payroll type's hours: equal in cents.
    {"ceiling_equal_in_cents", {{"PTO:TipoPL", "M"}, {"PTO:TOPE", "200000"}},
     2000.0000000000002, 0, 2000.0000000000002},
    {"ceiling_a_cent_below", {{"PTO:TipoPL", "M"}, {"PTO:TOPE", "199999"}}, 2000, 0, 0},
    {"ceiling_applies_to_every_kind", {{"PTO:TipoPL", "V"}, {"PTO:VALORACT", "100000"},
                                       {"PTO:TOPE", "200000"}}, 2000.01, 0, 0},
    {"ceiling_not_indexed", {{"PTO:TipoPL", "M"}, {"PTO:TOPE", "200000"}}, 2100, 10, 0},
    {"ceiling_indexed_by_rate", {{"PTO:TipoPL", "M"}, {"PTO:TOPE", "200000"}, {"PTO:TpTOPE", "i"}},
     2100, 10, 2100},
    {"negative_value_is_kept_unstored", {{"PTO:TipoPL", "V"}, {"PTO:VALORACT", "-100000"}}, 3000, 0,
     -1000},
};

INSTANTIATE_TEST_SUITE_P(Cases, MainComputation, ::testing::ValuesIn(kMainCases),
                         [](const auto& info) { return std::string(info.param.what); });

// "PTO:TpFACTORA" "VIG": whole 30-day months of the evaluation window, or 1.
TEST_F(Lpp01Test, FactorFromTheWindow) {
  const struct {
    Day last;
    double value;
  } cases[] = {
      {DayFromYmd(2024, 12, 30), 12000},  // 364 days: 12 months
      {DayFromYmd(2024, 1, 21), 1000},    // 20 days: no whole month, factor 1
  };
  Vars({{"PTO:VALORACT", "100000"}, {"PTO:FACTORA", "3000000"}, {"PTO:TpFACTORA", "vig"}});
  for (const auto& c : cases) {
    Window(DayFromYmd(2024, 1, 1), c.last);
    Run();
    EXPECT_DOUBLE_EQ(Value(), c.value) << FormatIsoDate(c.last);
  }
}

TEST_F(Lpp01Test, OfficeFactorOnlyUnderCvrxOficio) {
  Vars({{"PTO:VALORACT", "100000"}, {"PTO:FACTORA", "1500000"}, {"PTO:OFACTORA", "3000000"}});
  s().glo.cvrxoficio = "N";
  Run();
  EXPECT_DOUBLE_EQ(Value(), 1500);
  s().glo.cvrxoficio = "s";
  Run();
  EXPECT_DOUBLE_EQ(Value(), 3000);
}

// The run log of a budget shows intermediate state, so every variable is read
// at its own step, in order.
TEST_F(Lpp01Test, VariablesAreReadInTheirOrder) {
  Vars({{"PTO:TipoPL", "V"}, {"PTO:VALORACT", "100000"}, {"PTO:TOPE", "900000"}});
  s().glo.cvrxoficio = "S";
  Run();
  // The policy's own reads; the ledger writer reads its switches after them.
  std::vector<std::string> names;
  for (const auto& [name, flag] : lib().var_reads) {
    names.push_back(name);
    EXPECT_EQ(flag, 0) << name;
    if (name == "PTO:Incremento") break;
  }
  const std::vector<std::string> expected = {
      "PTO:Npag",     "PTO:DIV",        "PTO:TpDivisor", "PTO:Divisor", "PTO:FACTORA",
      "PTO:OFACTORA", "PTO:TpFACTORA",  "PTO:TipCld",    "PTO:TipoSalario",
      "PTO:VALORACT", "PTO:TOPE",       "PTO:TipoPL",    "PTO:TpTOPE",  "PTO:Incremento"};
  EXPECT_EQ(names, expected);
}

TEST_F(Lpp01Test, SuppressedConceptReadsNothingElse) {
  Var("PTO:Npag", "S");
  Run();
  ASSERT_EQ(lib().var_reads.size(), 1u);
  EXPECT_EQ(lib().var_reads[0].first, "PTO:Npag");
}

// A rate so large that the value overflows: the concept is left out with its
// line instead of storing or comparing an infinity.
TEST_F(Lpp01Test, OverflowingValueIsNotComputed) {
  Vars({{"PTO:VALORACT", "100000"}});
  s().glo.tasa = 1e308;
  Run();
  EXPECT_EQ(Value(), 0);
  EXPECT_EQ(Log(), std::vector<std::string>{
                       " Concepto C001 no Liquidado Para Empleado E1 por valor fuera de rango"});
}

// A numeric variable that is not a plain number (or is negative where only a
// positive number makes sense) is never replaced by its fallback: a junk
// factor read as 1 would budget the whole salary. The concept is left out and
// the run log names concept, variable and value once.
TEST_F(Lpp01Test, UnusableNumberLeavesTheConceptOutAndSaysSo) {
  // Digits past the width of VPC.VALOR are cut when read: what is left is
  // still far beyond any amount.
  const std::string overflowing(400, '9');
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"PTO:FACTORA", overflowing.c_str()},
      {"PTO:FACTORA", "85,5"},  {"PTO:FACTORA", "abc"}, {"PTO:FACTORA", "NaN"},
      {"PTO:FACTORA", "-85000"}, {"PTO:FACTORA", "1e5"}, {"PTO:DIV", "-5"},
      {"PTO:Divisor", "-1200"}, {"PTO:TOPE", "inf"},
      {"PTO:VALORACT", "1e400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + std::string(c.value).substr(0, 20));
    SetUp();
    Vars({{"PTO:TipoPL", "M"}, {c.name, c.value}});
    s().glo.w_sala_act = 3000;
    Run();
    EXPECT_EQ(Value(), 0);
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 1u);
    const std::string caption = " Concepto C001 no Liquidado por variable " +
                                std::string(c.name) + " con valor no valido '";
    const std::string start = caption + std::string(c.value).substr(0, 3);
    EXPECT_EQ(log[0].substr(0, start.size()), start);
    // The same run goes on with the next employee: the line is not repeated.
    Run();
    EXPECT_EQ(Log().size(), 1u);
  }
  // Unset ("No"), blank and plain numbers are no reason to leave it out.
  for (const char* fine : {"No", "", " 1500000 ", "+2000000.5"}) {
    SetUp();
    Vars({{"PTO:TipoPL", "M"}, {"PTO:FACTORA", fine}});
    s().glo.w_sala_act = 3000;
    Run();
    EXPECT_GT(Value(), 0) << fine;
    EXPECT_TRUE(Log().empty()) << fine;
  }
}

}  // namespace
}  // namespace ppto::testing
