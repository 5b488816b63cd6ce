// `ppto report`: the budget as a pivot with totals, in the format asked for.
#pragma once

#include <string>

namespace ppto {

struct UserCommandContext;

struct ReportArgs {
  std::string db;
  std::string budget;
  std::string by = "concept";     // concept | month | employee | cost-center | office
  std::string measure = "value";  // value | hours
  std::string format = "table";   // table | csv | json | xlsx | html
  std::string output;             // blank: standard output (not for xlsx)
  int busy_timeout_ms = 5000;  // the wait for another writer
};

int ReportCommand(const ReportArgs& args, UserCommandContext& ctx);

}  // namespace ppto
