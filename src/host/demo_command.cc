// `ppto demo`: the demo company in a database, its two budgets generated, a
// summary of the main one by concept and month, and a report page beside the
// database (in the current folder for a database on a server).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "data/state/session.h"
#include "demo/demo_company.h"
#include "host/commands.h"
#include "report/pivot.h"
#include "report/pivot_output.h"

namespace ppto {

int DemoCommand(const DemoArgs& a) {
  OpenOptions options;
  options.busy_timeout_ms = a.busy_timeout_ms;
  {
    std::string error;
    std::unique_ptr<Database> db = OpenDatabase(a.db, options, &error);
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
    run.request.budget = budget;
    run.yes = true;
    run.request.host = "demo";
    run.busy_timeout_ms = a.busy_timeout_ms;
    const int status = RunCommand(run);
    if (status != kExitOk) return status;
  }

  std::string error;
  std::unique_ptr<Database> db = OpenExistingDatabase(a.db, options, &error);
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
  // A database on a server has no folder of its own: its page goes to the
  // current one, and the message says so, with the whole path.
  const bool on_file = IsFilePath(a.db);
  const std::string report = (on_file ? a.db : std::string("ppto-demo")) + ".report.html";
  std::ofstream page(report, std::ios::binary | std::ios::trunc);
  WritePivotHtml(pivot, pivot, page);
  page.close();
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(report, ec);
  const std::string where =
      !page     ? "not written (see below)"
      : on_file ? report
                : (ec ? report : absolute.string()) +
                      " (in the current folder: a database on a server has no folder of its own)";
  const std::string db_word = ShellWord(a.db);
  std::cout << "\ndatabase: " << ShownName(a.db) << "\nreport:   " << where
            << "\nmore:     ppto report --db " << db_word << " --budget " << kDemoBudget
            << " --by employee\n          ppto explain --db " << db_word << " --budget "
            << kDemoBudget << " --employee E000006\n          ppto compare --db " << db_word
            << " --budget " << kDemoBudget << " --budget " << kDemoBudgetScenario << "\n";
  std::cout.flush();
  if (!page) {
    PrintReason("cannot write the report page " + report);
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace ppto
