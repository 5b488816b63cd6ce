// Test support for the user commands: databases on files in a scratch
// folder, the demo company with both budgets computed, and the commands run
// in process through the same command line the host builds.
#pragma once

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/state/session.h"
#include "demo/demo_company.h"
#include "service/budget.h"
#include "host/report_commands.h"
#include "run/kriva.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto::testing {

struct CommandResult {
  int code = -1;  // exit status; -1 when no user command ran
  std::string out;
  std::string err;
};

// Runs `ppto <args...>` with the user commands registered, as the host's
// main() does.
inline CommandResult RunUser(const std::vector<std::string>& args) {
  CLI::App app{"ppto"};
  app.require_subcommand(1);
  std::ostringstream out, err;
  UserCommandContext ctx;
  ctx.out = &out;
  ctx.err = &err;
  AddUserCommands(app, ctx);
  std::vector<const char*> argv = {"ppto"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  CommandResult r;
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    r.code = ctx.ran ? ctx.exit_code : -1;
  } catch (const CLI::ParseError& e) {
    err << e.what();
    r.code = kExitUsage;
  }
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Folders made by the helpers below, removed when the test program ends.
struct ScratchFolders {
  std::vector<std::filesystem::path> made;
  ~ScratchFolders() {
    std::error_code ec;
    for (const auto& p : made) std::filesystem::remove_all(p, ec);
  }
};
inline ScratchFolders& Scratch() {
  static ScratchFolders folders;
  return folders;
}

// A new, empty scratch folder.
inline std::string ScratchDir() {
  static int n = 0;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "suite";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) /
      ("ppto_report_" + std::to_string(::getpid()) + "_" + std::to_string(++n) + "_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Scratch().made.push_back(dir);
  return dir.string();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A name for a new database of the tests' backend, as `--db` takes it: a file
// in `dir` on SQLite; on PostgreSQL the URI of a schema of its own, dropped
// when the test program ends.
inline std::string NewDatabaseName(const std::string& dir, const std::string& file = "ppto.db") {
  static std::vector<std::unique_ptr<BackendDatabase>> databases;
  databases.push_back(std::make_unique<BackendDatabase>(dir, file));
  EXPECT_FALSE(databases.back()->name().empty()) << databases.back()->error();
  return databases.back()->name().empty() ? dir + "/" + file : databases.back()->name();
}

// A database with every table and no rows.
inline std::string EmptyDatabase(const std::string& dir) {
  const std::string name = NewDatabaseName(dir);
  NewSessionOnFile(name);
  return name;
}

// `name` quoted for a shell command line.
inline std::string ShellQuoted(const std::string& name) {
  std::string out = "'";
  for (char c : name) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A new database in `dir` (a schema of its own on PostgreSQL) holding the demo
// company of `employees` employees with both of its budgets run.
inline std::string NewDemoDatabase(const std::string& dir, int employees) {
  const std::string path = NewDatabaseName(dir, "demo.db");
  std::unique_ptr<Session> s = NewSessionOnFile(path);
  std::string error;
  EXPECT_TRUE(GenerateDemoCompany(*s, DemoOptions{employees}, &error)) << error;
  for (const char* budget : {kDemoBudget, kDemoBudgetScenario}) {
    EXPECT_TRUE(LoadBudget(*s, budget, &error)) << error;
    Kriva(*s);
  }
  return path;
}

// The demo company of `employees` employees with both of its budgets run, on
// the tests' backend, built once per process and size. Tests must not change
// it.
inline const std::string& DemoDatabase(int employees = 40) {
  static std::map<int, std::string> built;
  auto it = built.find(employees);
  if (it != built.end()) return it->second;
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) /
      ("ppto_report_demo_" + std::to_string(::getpid()) + "_" + std::to_string(employees));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Scratch().made.push_back(dir);
  return built.emplace(employees, NewDemoDatabase(dir.string(), employees)).first->second;
}

// One PTOM row with the columns the reports read.
inline void AddLedgerRow(Session& s, std::string_view budget, std::string_view employee,
                         std::string_view item, std::string_view concept_code, std::string_view ano,
                         std::string_view mes, std::string_view valor, std::string_view horas,
                         std::string_view ccosto) {
  static int n = 0;
  const std::string key = "R" + std::to_string(++n);
  AddRow(s, "PTOM",
         {{"PRESUPUESTO", budget},
          {"CONSECUTIVO", key},
          {"EMPLEADO", employee},
          {"TP_ITEM", item},
          {"CONCEPTO", concept_code},
          {"ANO", ano},
          {"MES", mes},
          {"VALORP", valor},
          {"HORASP", horas},
          {"CCOSTO", ccosto}});
}

// A budget small enough to know every cell: budget "B1" (2024-01 to 2024-03,
// "Plan 2024") with employee E1 (Ana García) on concepts 0001 (1,000,000 in
// January and February, 240 hours each, cost centre ADMIN) and 0002 (234,567
// and 8.5 hours in January, no cost centre), an office item ANALISTA closing a
// position (-500,000 on 0001 in February), and one row of budget "B2" that
// must not count.
inline void AddSmallBudget(const std::string& db) {
  auto s = NewSessionOnFile(db);
  AddRow(*s, "PTO",
         {{"PRESUPUESTO", "B1"},
          {"DESCRIPCION", "Plan 2024"},
          {"FIV", "2024-01-01"},
          {"FFV", "2024-03-31"}});
  AddRow(*s, "CPT", {{"CONCEPTO", "0001"}, {"DESCRIPCION", "Salario b\xE1sico"}});
  AddRow(*s, "CPT", {{"CONCEPTO", "0002"}, {"DESCRIPCION", "Horas extra"}});
  AddRow(*s, "EMP",
         {{"EMPLEADO", "E1"},
          {"NOMBRE1", "Ana"},
          {"APELLIDO",
           "Garc\xED"
           "a"}});
  AddRow(*s, "OFI", {{"OFICIO", "ANALISTA"}, {"NOMBRE", "Analista"}});
  AddLedgerRow(*s, "B1", "E1", "CONCEPTOS", "0001", "2024", "01", "1000000", "240", "ADMIN");
  AddLedgerRow(*s, "B1", "E1", "CONCEPTOS", "0001", "2024", "02", "1000000", "240", "ADMIN");
  AddLedgerRow(*s, "B1", "E1", "CONCEPTOS", "0002", "2024", "01", "234567", "8.5", "");
  AddLedgerRow(*s, "B1", "ANALISTA", "OFICIOS", "0001", "2024", "02", "-500000", "0", "ADMIN");
  AddLedgerRow(*s, "B2", "E1", "CONCEPTOS", "0001", "2024", "01", "999", "0", "ADMIN");
}

// Runs a shell command; returns its standard output and sets `status` (the
// exit status, -1 when it could not run).
inline std::string Shell(const std::string& command, int* status) {
  std::string out;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// The Python interpreter that reads xlsx and html back with its standard
// library only: Debian's /usr/bin/python3 when present, else python3 on the
// PATH.
inline std::string Python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

}  // namespace ppto::testing
