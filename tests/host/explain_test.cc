// An explanation tells what is not there from a database that failed: a
// failed read of the employee is not "not in EMP", which the web answers 404.
#include <gtest/gtest.h>

#include <string>

#include "data/state/session.h"
#include "service/explain.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

TEST(Explain, TellsWhatIsNotThereFromAFailedRead) {
  auto session = NewSession();
  Session& s = *session;
  BuildTinyCompany(s);
  AddConceptItem(s, "I1", "SB", "LPP01");
  SetVar(s, "SB", "PTO:TipoPL", "M");
  AddEmployee(s, "E1", 1000);
  Explanation story;
  std::string error;
  EXPECT_EQ(ExplainEmployee(s, "B24", "E1", "", &story, &error), Refusal::kNone) << error;
  EXPECT_FALSE(story.concepts.empty());

  struct Case {
    const char* budget;
    const char* employee;
    const char* concept_code;
  };
  for (const Case& c : {Case{"NOPE", "E1", ""}, Case{"B24", "E9", ""}, Case{"B24", "E1", "ZZ"}}) {
    SCOPED_TRACE(std::string(c.budget) + "/" + c.employee + "/" + c.concept_code);
    EXPECT_EQ(ExplainEmployee(s, c.budget, c.employee, c.concept_code, &story, &error),
              Refusal::kNotFound);
  }

  Exec(s, "ALTER TABLE EMP RENAME TO EMP_GONE");
  EXPECT_EQ(ExplainEmployee(s, "B24", "E1", "", &story, &error), Refusal::kFailed);
  EXPECT_EQ(error.find("is not in EMP"), std::string::npos) << error;
}

}  // namespace
}  // namespace ppto::testing
