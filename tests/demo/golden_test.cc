// The demo budget of a small company, every stored column but the row key,
// the structure snapshot and the run log (one employee traced), against the
// copy kept in tests/demo/golden/. A change meant to make the engine faster
// must leave this file as it is; a change of behaviour updates it on purpose:
//   PPTO_UPDATE_GOLDEN=1 tests/test_demo --gtest_filter=Golden.*
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "demo/demo_company.h"
#include "host/budget_setup.h"
#include "run/kriva.h"
#include "support/fixture.h"

namespace ppto {
namespace {

std::string Produce() {
  auto s = testing::NewSession();
  std::string error;
  EXPECT_TRUE(GenerateDemoCompany(*s, DemoOptions{6}, &error)) << error;
  EXPECT_TRUE(LoadBudget(*s, kDemoBudget, &error)) << error;
  s->glo.proceso_web = "Vesk.exe";
  Kriva(*s);
  EXPECT_EQ(s->glo.nmbemp.Trimmed(), "Fin Liquidacion");
  // The same employee again with the policies' traces on: the run log shows
  // how its values came about.
  EXPECT_TRUE(LoadBudget(*s, kDemoBudget, &error)) << error;
  s->glo.proceso_web = "Vesk.exe";
  s->glo.tipprc = "P";
  s->glo.tipnmn = "E";
  s->glo.e_d = "E000001";
  s->glo.mdldebug = 1;
  Kriva(*s);
  std::ostringstream out;
  out << "# PTOM\n";
  for (const std::string& row : testing::Dump(*s, "PTOM", {"CONSECUTIVO"})) out << row << '\n';
  out << "# PTMC\n";
  for (const std::string& row : testing::Dump(*s, "PTMC")) out << row << '\n';
  out << "# RRU\n";
  for (const std::string& line : testing::LogLines(*s)) out << Cp1252ToUtf8(line) << '\n';
  return out.str();
}

TEST(Golden, DemoBudgetIsStoredAndLoggedAsBefore) {
  const std::filesystem::path golden =
      std::filesystem::path(__FILE__).parent_path() / "golden" / "demo_6_employees.txt";
  const std::string produced = Produce();
  if (std::getenv("PPTO_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden) << produced;
    GTEST_SKIP() << "golden file written: " << golden;
  }
  std::ifstream in(golden);
  ASSERT_TRUE(in) << "no golden file " << golden;
  std::stringstream kept;
  kept << in.rdbuf();
  if (kept.str() == produced) return;
  // Show the first lines that differ rather than two large texts.
  std::istringstream a(kept.str()), b(produced);
  std::string la, lb;
  int line = 0, shown = 0;
  while (shown < 5) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) break;
    ++line;
    if (la != lb) {
      ADD_FAILURE() << "line " << line << "\n  kept:     " << la << "\n  produced: " << lb;
      ++shown;
    }
    la.clear();
    lb.clear();
  }
  if (shown == 0) ADD_FAILURE() << "the produced text differs from the kept one";
}

}  // namespace
}  // namespace ppto
