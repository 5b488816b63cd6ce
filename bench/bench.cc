// Benchmark: a synthetic company of E employees and I items per budget, one
// complete budget run, and the floor it is measured against — the time the
// same backend takes to insert as many PTOM rows with one prepared statement
// inside one transaction, with the same indexes.
//
//   ppto_bench --employees 10000 --items 40 [--dir DIR]
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>

#include "data/database.h"
#include "data/run_log.h"
#include "data/session.h"
#include "demo/demo_company.h"
#include "host/budget_setup.h"
#include "run/kriva.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Peak resident memory of this process since the last reset, in MiB.
double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::unique_ptr<ppto::Session> Open(const std::string& path) {
  std::string error;
  auto db = ppto::OpenDatabase(path, ppto::OpenOptions{}, &error);
  if (!db || !ppto::CreateSchema(*db, &error)) {
    fmt::print(stderr, "ppto_bench: {}\n", error);
    std::exit(2);
  }
  return std::make_unique<ppto::Session>(std::move(db));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times one complete budget run against the database's own insert speed"};
  int employees = 1000;
  int items = 40;
  std::string dir = std::filesystem::temp_directory_path() / "ppto-bench";
  app.add_option("--employees,-e", employees, "employees of the synthetic company")
      ->check(CLI::Range(1, 1000000));
  app.add_option("--items,-i", items, "items per budget (at least the demo's own)")
      ->check(CLI::Range(ppto::kDemoBaseItems, 1000));
  app.add_option("--dir", dir, "folder for the database files");
  CLI11_PARSE(app, argc, argv);

  std::filesystem::create_directories(dir);
  const std::string run_db = dir + fmt::format("/run-{}-{}.db", employees, items);
  const std::string floor_db = dir + fmt::format("/floor-{}-{}.db", employees, items);
  for (const std::string& f : {run_db, floor_db}) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(f + suffix);
  }

  // The company.
  auto s = Open(run_db);
  const auto gen_start = Clock::now();
  std::string error;
  ppto::DemoOptions options;
  options.employees = employees;
  options.extra_items = items - ppto::kDemoBaseItems;
  if (!ppto::GenerateDemoCompany(*s, options, &error)) {
    fmt::print(stderr, "ppto_bench: {}\n", error);
    return 2;
  }
  const double gen_seconds = Seconds(gen_start);

  // The run.
  if (!ppto::LoadBudget(*s, ppto::kDemoBudget, &error)) {
    fmt::print(stderr, "ppto_bench: {}\n", error);
    return 2;
  }
  s->glo.proceso_web = "Vesk.exe";  // no questions
  ResetPeak();
  const auto run_start = Clock::now();
  ppto::Kriva(*s);
  const double run_seconds = Seconds(run_start);
  const double peak = PeakMiB();
  const int64_t rows = [&] {
    s->Send(s->wdum, "SELECT COUNT(*) FROM PTOM WHERE PRESUPUESTO = " +
                         ppto::FNSQLFMT(ppto::kDemoBudget));
    return s->Fetch(s->wdum) ? static_cast<int64_t>(ppto::ReadNumber(s->wdum.c1.Trimmed())) : 0;
  }();
  if (s->glo.nmbemp.Trimmed() != "Fin Liquidacion") {
    fmt::print(stderr, "ppto_bench: the run did not end normally ({})\n",
               std::string(s->glo.nmbemp.Trimmed()));
    return 1;
  }
  s.reset();

  // The floor: the same number of rows, one prepared insert, one transaction.
  auto f = Open(floor_db);
  const auto floor_start = Clock::now();
  f->db().Begin();
  ppto::PtomRecord& r = f->ptom;
  r.Clear();
  r.presupuesto = ppto::kDemoBudget;
  r.tp_item = "CONCEPTOS";
  r.ano = "2027";
  for (int64_t i = 0; i < rows; ++i) {
    r.consecutivo = fmt::format("{}", 20270101000000000 + i);
    r.empleado = fmt::format("E{:06d}", i / 480);
    r.concepto = fmt::format("{:04d}", (i / 12) % 40);
    r.mes = fmt::format("{:02d}", i % 12 + 1);
    r.valorp = static_cast<double>(i % 100000);
    if (!f->Insert(r)) {
      fmt::print(stderr, "ppto_bench: floor insert failed: {}\n", f->db().LastError().message);
      return 2;
    }
  }
  f->db().Commit();
  const double floor_seconds = Seconds(floor_start);

  fmt::print("employees            {}\n", employees);
  fmt::print("items per budget     {}\n", items);
  fmt::print("company generated    {:.2f} s\n", gen_seconds);
  fmt::print("run wall time        {:.2f} s\n", run_seconds);
  fmt::print("PTOM rows written    {}\n", rows);
  fmt::print("rows per second      {:.0f}\n", rows / run_seconds);
  fmt::print("employees per second {:.0f}\n", employees / run_seconds);
  fmt::print("peak resident memory {:.1f} MiB\n", peak);
  fmt::print("floor (same inserts) {:.2f} s\n", floor_seconds);
  fmt::print("run / floor          {:.2f}\n", run_seconds / floor_seconds);
  fmt::print("time per row         {:.2f} us\n", run_seconds * 1e6 / static_cast<double>(rows ? rows : 1));
  return 0;
}
