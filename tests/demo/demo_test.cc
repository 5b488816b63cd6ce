// The demo company: deterministic, and complete enough to exercise every kind.
#include <gtest/gtest.h>

#include "demo/demo_company.h"
#include "support/fixture.h"

namespace ppto {
namespace {

TEST(DemoCompany, SameSizeGivesSameCompany) {
  auto a = testing::NewSession();
  auto b = testing::NewSession();
  std::string error;
  ASSERT_TRUE(GenerateDemoCompany(*a, DemoOptions{60}, &error)) << error;
  ASSERT_TRUE(GenerateDemoCompany(*b, DemoOptions{60}, &error)) << error;
  for (const char* table : {"EMP", "HSL", "HPG", "AUS", "ASE", "PTOV", "PTOI", "VPC"}) {
    EXPECT_EQ(testing::Dump(*a, table), testing::Dump(*b, table)) << table;
  }
  EXPECT_TRUE(HasDemoCompany(*a));
  EXPECT_EQ(testing::CountRows(*a, "EMP"), 60);
  // Inactive employees, a dollar salary, union members, absences and
  // personal increments of every kind are all there.
  EXPECT_GT(testing::CountRows(*a, "EMP", "ESTADO <> ''"), 0);
  EXPECT_EQ(testing::CountRows(*a, "HSL", "OTRA_MONEDA = 1"), 1);
  EXPECT_GT(testing::CountRows(*a, "ASE", "PORCENT > 0"), 0);
  EXPECT_GT(testing::CountRows(*a, "ASE", "VR_FIJO > 0"), 0);
  EXPECT_GT(testing::CountRows(*a, "AUS"), 0);
  for (const char* kind : {"F", "I", "E"}) {
    EXPECT_GT(testing::CountRows(*a, "PTOV", std::string("PORESTRUCTURA = '1' AND TPFACTOR = '") +
                                                 kind + "'"),
              0)
        << kind;
  }
}

}  // namespace
}  // namespace ppto
