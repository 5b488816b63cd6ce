// The employee pass on a server answers per-employee reads from rows read a
// block of employees at a time. A run must store the same rows and write the
// same log, statements traced included, whatever the block's size; size 0
// reads everything one employee at a time. Needs the server: skipped on
// SQLite, whose reads are not blocked.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "demo/demo_company.h"
#include "service/budget.h"
#include "run/kriva.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto::testing {
namespace {

struct Stored {
  std::vector<std::string> ptom, ptmc, log;
  std::size_t answered = 0;
};

// Rows that a block must not answer wrongly: an employee with no rows in the
// per-employee tables, rows filed under another letter case of the code, two
// salary-history rows of one day and one without a date (the history's order
// leaves those to the server), and a payment whose concept is not ASCII.
void MakeAwkwardRows(Session& s) {
  Exec(s, "DELETE FROM HPG WHERE EMPLEADO = 'E000002'");
  Exec(s, "DELETE FROM AUS WHERE EMPLEADO = 'E000002'");
  Exec(s, "DELETE FROM ASE WHERE EMPLEADO = 'E000002'");
  Exec(s, "DELETE FROM PTOV WHERE CODIGO = 'E000002'");
  Exec(s, "UPDATE HPG SET EMPLEADO = 'e000003' WHERE EMPLEADO = 'E000003'");
  Exec(s, "UPDATE ESE SET EMPLEADO = 'e000003' WHERE EMPLEADO = 'E000003'");
  Exec(s,
       "INSERT INTO HSL (EMPLEADO, F_VIGENCIA, SALARIO, OTRA_MONEDA, MONEDA, COD_A, COD_B) "
       "SELECT EMPLEADO, F_VIGENCIA, SALARIO * 2, OTRA_MONEDA, MONEDA, COD_A, COD_B FROM HSL "
       "WHERE EMPLEADO = 'E000004'");
  Exec(s,
       "INSERT INTO HSL (EMPLEADO, F_VIGENCIA, SALARIO, OTRA_MONEDA, MONEDA, COD_A, COD_B) "
       "VALUES ('E000005', NULL, 1234567, 0, '', '', '')");
  Exec(s,
       "INSERT INTO HPG (EMPLEADO, CONCEPTO, F_PAGO, VALOR, HORAS) "
       "VALUES ('E000006', '\xD1" "01', '2026-06-30', 1000, 1)");
}

// The demo budget on a new database with `block` employees a block; with
// `one_employee`, then that employee alone again on the stored budget.
Stored RunDemoBudget(std::size_t block, bool awkward, const char* one_employee = nullptr) {
  Stored out;
  auto s = NewSession();
  s->employee_block.size = block;
  std::string error;
  EXPECT_TRUE(GenerateDemoCompany(*s, DemoOptions{40}, &error)) << error;
  if (awkward) MakeAwkwardRows(*s);
  EXPECT_TRUE(LoadBudget(*s, kDemoBudget, &error)) << error;
  s->glo.proceso_web = "Vesk.exe";
  SetOption(*s, "Kriva:Debug", "1");  // every statement of the run is traced
  SetCurrentSession(s.get());
  Kriva(*s);
  EXPECT_EQ(s->run_error, "");
  if (one_employee != nullptr) {
    EXPECT_TRUE(LoadBudget(*s, kDemoBudget, &error)) << error;
    s->glo.proceso_web = "Vesk.exe";
    s->glo.tipprc = "P";
    s->glo.tipnmn = "E";
    s->glo.e_d = one_employee;
    Kriva(*s);
    EXPECT_EQ(s->run_error, "");
  }
  SetCurrentSession(nullptr);
  out.ptom = Dump(*s, "PTOM", {"CONSECUTIVO"});
  out.ptmc = Dump(*s, "PTMC");
  out.log = LogLines(*s);
  out.answered = s->employee_block.answered;
  return out;
}

void ExpectSame(const Stored& a, const Stored& b) {
  EXPECT_EQ(a.ptom, b.ptom);
  EXPECT_EQ(a.ptmc, b.ptmc);
  EXPECT_EQ(a.log, b.log);
}

TEST(EmployeeBlocks, AnyBlockSizeStoresWhatPerEmployeeReadsStore) {
  if (!OnPostgres()) GTEST_SKIP() << "blocks are read on a server only";
  for (const bool awkward : {false, true}) {
    SCOPED_TRACE(awkward ? "with awkward rows" : "demo company");
    const Stored single = RunDemoBudget(0, awkward);
    EXPECT_EQ(single.answered, 0u);
    EXPECT_GT(single.ptom.size(), 1000u);
    // 1: every employee a block of its own; 7: blocks that end inside the
    // awkward employees; the default: the whole company in one block.
    for (const std::size_t block : {std::size_t{1}, std::size_t{7}, EmployeeBlock::kDefaultSize}) {
      SCOPED_TRACE("block of " + std::to_string(block));
      const Stored blocked = RunDemoBudget(block, awkward);
      EXPECT_GT(blocked.answered, 40u * 5);
      ExpectSame(single, blocked);
    }
  }
}

TEST(EmployeeBlocks, OneEmployeeRunStoresWhatPerEmployeeReadsStore) {
  if (!OnPostgres()) GTEST_SKIP() << "blocks are read on a server only";
  for (const char* employee : {"E000003", "E000002"}) {
    SCOPED_TRACE(employee);
    const Stored single = RunDemoBudget(0, true, employee);
    const Stored blocked = RunDemoBudget(EmployeeBlock::kDefaultSize, true, employee);
    ExpectSame(single, blocked);
  }
}

}  // namespace
}  // namespace ppto::testing
