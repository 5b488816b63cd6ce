// A refusal is answered by its kind, through one table: the words of its
// message never decide the status, and a read that failed is never taken for
// something that is not there.
#include <gtest/gtest.h>

#include "service/errors.h"
#include "web/api.h"
#include "web_fixture.h"

namespace ppto::testing {
namespace {

using nlohmann::json;

TEST(WebRefusals, TheKindDecidesTheStatusWhateverTheMessageSays) {
  const std::string failed = "the request could not be answered";
  const std::string busy = "a run is writing to the database: try again when it has ended";
  struct Case {
    Refusal kind;
    std::string message;
    int status;
    std::string shown;  // what the page reads; empty: the message itself
  };
  for (const Case& c : {
           Case{Refusal::kFailed, "budget B1 not found: no such table PTO", 500, failed},
           Case{Refusal::kFailed, "employee E1 is not in EMP", 500, failed},
           Case{Refusal::kNotFound, "no run has that id", 404, ""},
           Case{Refusal::kNotFound, "budget B1 has gone missing", 404, ""},
           Case{Refusal::kBadInput, "budget 'B1' is not in PTO", 400, ""},
           Case{Refusal::kConflict, "not found: budget B1 is already running", 409, ""},
           Case{Refusal::kBusy, "budget B1 not found (database is locked)", 503, busy},
       }) {
    SCOPED_TRACE(c.message);
    const ApiAnswer a = RefusalAnswer(c.kind, c.message);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(json::parse(a.body)["error"], c.shown.empty() ? c.message : c.shown);
    // A failure's reason goes to the server's log, never to the page.
    EXPECT_EQ(a.detail, c.kind == Refusal::kFailed ? c.message : "");
  }
}

// The same addresses answer 404 while what they name is not there, and 500
// once the table they read cannot be read.
TEST(WebRefusals, AReadThatFailsIsNotSomethingThatIsNotThere) {
  const std::string db = EmptyDatabase(ScratchDir());
  AddSmallBudget(db);
  TestServer server(db);
  auto browser = PlannerBrowser(server);
  auto s = NewSessionOnFile(db);
  struct Case {
    const char* table;  // made unreadable
    const char* path;   // GET, or POST /api/runs with `body`
    const char* body;
  };
  for (const Case& c : {Case{"PTO", "/api/budgets/NOPE/pivot", nullptr},
                        Case{"PTO", "/api/budgets/NOPE/employees", nullptr},
                        Case{"PTO", "/api/compare?a=B1&b=NOPE", nullptr},
                        Case{"EMP", "/api/budgets/B1/employees/E9", nullptr},
                        Case{"PTO", "/api/runs", R"({"budget":"NOPE"})"}}) {
    SCOPED_TRACE(std::string(c.table) + " " + c.path);
    auto ask = [&] {
      auto r = c.body ? browser->Post(c.path, json::parse(c.body)) : browser->Get(c.path);
      return r ? r->status : -1;
    };
    EXPECT_EQ(ask(), 404);
    Exec(*s, std::string("ALTER TABLE ") + c.table + " RENAME TO GONE");
    EXPECT_EQ(ask(), 500);
    Exec(*s, std::string("ALTER TABLE GONE RENAME TO ") + c.table);
  }
}

}  // namespace
}  // namespace ppto::testing
