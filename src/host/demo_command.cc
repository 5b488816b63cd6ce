// `ppto demo`: the demo company in a database, its two budgets generated, a
// summary of the main one by concept and month, and a report page beside the
// database.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "data/session.h"
#include "demo/demo_company.h"
#include "host/commands.h"
#include "report/pivot.h"
#include "report/pivot_output.h"

namespace ppto {

int DemoCommand(const DemoArgs& a) {
  {
    std::string error;
    std::unique_ptr<Database> db = OpenDatabase(a.db, OpenOptions{}, &error);
    if (!db || !CreateSchema(*db, &error)) {
      PrintReason(error);
      return kExitUsage;
    }
    Session s(std::move(db));
    if (HasDemoCompany(s)) {
      std::printf("%s already holds the demo company; generating its budget again\n",
                  ShownName(a.db).c_str());
    } else {
      DemoOptions options;
      options.employees = a.employees;
      std::printf("writing the demo company (%d employees) into %s\n", a.employees,
                  ShownName(a.db).c_str());
      std::fflush(stdout);
      if (!GenerateDemoCompany(s, options, &error)) {
        PrintReason(error);
        return kExitUsage;
      }
    }
  }

  // Both budgets, so that the two raise scenarios can be compared at once.
  for (const char* budget : {kDemoBudget, kDemoBudgetScenario}) {
    RunArgs run;
    run.db = a.db;
    run.budget = budget;
    run.yes = true;
    const int status = RunCommand(run);
    if (status != kExitOk) return status;
  }

  std::string error;
  std::unique_ptr<Database> db = OpenExistingDatabase(a.db, OpenOptions{}, &error);
  if (!db) {
    PrintReason(error);
    return kExitUsage;
  }
  Session s(std::move(db));
  Pivot pivot;
  if (!BuildPivot(s, kDemoBudget, Dimension::kConcept, Measure::kValue, &pivot, &error)) {
    PrintReason(error);
    return kExitUsage;
  }
  std::cout << '\n';
  WritePivotTable(pivot, std::cout);
  const std::string report = (IsFilePath(a.db) ? a.db : std::string("ppto-demo")) + ".report.html";
  std::ofstream page(report);
  WritePivotHtml(pivot, pivot, page);
  page.close();
  const std::string shown = IsFilePath(a.db) ? a.db : "'" + ShownName(a.db) + "'";
  std::cout << "\ndatabase: " << ShownName(a.db) << "\nreport:   " << report
            << "\nmore:     ppto report --db " << shown << " --budget " << kDemoBudget
            << " --by employee | ppto explain --db " << shown << " --budget " << kDemoBudget
            << " --employee E000006 | ppto compare --db " << shown << " --budget " << kDemoBudget
            << " --budget " << kDemoBudgetScenario << "\n";
  std::cout.flush();
  return page ? kExitOk : kExitUsage;
}

}  // namespace ppto
