// Inside a writing transaction on a database file, reads of tables the
// transaction has not written go through a second, read-only connection. What
// the engine reads must be what the writing connection itself would give: the
// same rows before the first write of a table, during a result that spans it,
// and after it; and when the second connection cannot be opened, everything
// still works on the one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/demo_company.h"
#include "service/budget.h"
#include "reliability/fault_vfs.h"
#include "run/kriva.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto {
namespace {

using testing::FaultVfs;

enum class Reader { kOpens, kRefused };

const char* Name(Reader r) { return r == Reader::kOpens ? "with the reader" : "reader refused"; }

// A session on a new file through the counting VFS; with kRefused the second
// connection cannot open the file.
std::unique_ptr<Session> Open(const std::string& path, Reader reader) {
  FaultVfs::StartCounting();
  if (reader == Reader::kRefused) FaultVfs::RefuseReadOnlyOpens();
  OpenOptions options;
  options.vfs = FaultVfs::Name();
  return testing::NewSessionOnFile(path, options);
}

// What each fetch of the sequence below gave, in order.
std::vector<std::string> ReadAcrossWrites(Session& s) {
  std::vector<std::string> seen;
  for (const char* code : {"E1", "E2", "E3"}) testing::AddRow(s, "EMP", {{"EMPLEADO", code}});
  for (const char* day : {"2024-01-31", "2024-02-29", "2024-03-31"}) {
    testing::AddRow(s, "HPG", {{"EMPLEADO", "E1"}, {"CONCEPTO", "0001"}, {"F_PAGO", day}});
  }
  for (const char* kind : {"A", "B"}) {
    testing::AddRow(s, "AUS", {{"EMPLEADO", "E1"}, {"CONCEPTO", "0001"}, {"TIPO", kind}});
  }
  EXPECT_TRUE(s.db().Begin());
  // random() keeps the results from being kept in memory: they are read
  // from a statement, row by row.
  EXPECT_TRUE(s.Send(s.emp, "SELECT * FROM EMP WHERE random() IS NOT NULL"));
  if (s.Fetch(s.emp)) seen.push_back("EMP " + std::string(s.emp.empleado.Trimmed()));
  // The first write of EMP while its rows are being read, by a statement
  // sent on another table.
  EXPECT_TRUE(s.Send(s.wdum, "INSERT INTO EMP (EMPLEADO) VALUES ('E4')"));
  while (s.Fetch(s.emp)) seen.push_back("EMP " + std::string(s.emp.empleado.Trimmed()));

  EXPECT_TRUE(s.Send(s.hpg, "SELECT * FROM HPG WHERE EMPLEADO = 'E1' AND random() IS NOT NULL"));
  if (s.Fetch(s.hpg)) seen.push_back("HPG " + FormatIsoDate(s.hpg.f_pago));
  // The next row deleted by a statement run on its own.
  EXPECT_GE(s.db().Execute("DELETE FROM HPG WHERE F_PAGO = '2024-02-29'"), 0);
  while (s.Fetch(s.hpg)) seen.push_back("HPG " + FormatIsoDate(s.hpg.f_pago));

  EXPECT_TRUE(s.Send(s.aus, "SELECT * FROM AUS WHERE random() IS NOT NULL"));
  if (s.Fetch(s.aus)) seen.push_back("AUS " + std::string(s.aus.tipo.Trimmed()));
  // The engine's own insert.
  testing::AddRow(s, "AUS", {{"EMPLEADO", "E1"}, {"CONCEPTO", "0001"}, {"TIPO", "C"}});
  while (s.Fetch(s.aus)) seen.push_back("AUS " + std::string(s.aus.tipo.Trimmed()));

  // Later reads of them, kept in memory or not.
  EXPECT_TRUE(s.Send(s.emp, "SELECT * FROM EMP ORDER BY EMPLEADO DESC"));
  while (s.Fetch(s.emp)) seen.push_back("EMP " + std::string(s.emp.empleado.Trimmed()));
  seen.push_back("HPG rows " + std::to_string(testing::CountRows(s, "HPG")));
  EXPECT_TRUE(s.db().Commit());
  return seen;
}

TEST(SnapshotReader, ReadsInAWritingTransactionSeeWhatTheWriterSees) {
  if (testing::OnPostgres()) GTEST_SKIP() << "a test of SQLite files";
  const std::vector<std::string> expected = {"EMP E1",         "EMP E2",     "EMP E3",
                                             "EMP E4",         "HPG 2024-01-31",
                                             "HPG 2024-03-31", "AUS A",      "AUS B",
                                             "AUS C",          "EMP E4",     "EMP E3",
                                             "EMP E2",         "EMP E1",     "HPG rows 2"};
  for (const Reader reader : {Reader::kOpens, Reader::kRefused}) {
    const std::string dir = testing::TempFolder();
    auto s = Open(dir + "/reads.db", reader);
    EXPECT_EQ(ReadAcrossWrites(*s), expected) << Name(reader);
    if (reader == Reader::kOpens) {
      EXPECT_EQ(FaultVfs::ReadOnlyOpens(), 1);
      EXPECT_GT(FaultVfs::ReadOnlyReads(), 0) << "no read went through the reader";
    } else {
      EXPECT_GE(FaultVfs::ReadOnlyOpens(), 1);
      EXPECT_EQ(FaultVfs::ReadOnlyReads(), 0);
    }
    s.reset();
    FaultVfs::StopCounting();
  }
}

struct Stored {
  std::string error;
  std::vector<std::string> ptom, ptmc, log;
};

// The demo budget run twice on a new file: the second run deletes the
// first's rows and sums what it has stored itself since.
Stored RunDemoTwice(const std::string& path, Reader reader) {
  Stored out;
  auto s = Open(path, reader);
  if (!GenerateDemoCompany(*s, DemoOptions{12}, &out.error)) return out;
  for (int run = 0; run < 2; ++run) {
    if (!LoadBudget(*s, kDemoBudget, &out.error)) return out;
    s->glo.proceso_web = "Vesk.exe";
    Kriva(*s);
    out.error += s->run_error;
  }
  out.ptom = testing::Dump(*s, "PTOM", {"CONSECUTIVO"});
  out.ptmc = testing::Dump(*s, "PTMC");
  out.log = testing::LogLines(*s);
  s.reset();
  FaultVfs::StopCounting();
  return out;
}

TEST(SnapshotReader, ARunStoresTheSameRowsWithTheReaderAndWithoutIt) {
  if (testing::OnPostgres()) GTEST_SKIP() << "a test of SQLite files";
  const std::string dir = testing::TempFolder();
  const Stored with = RunDemoTwice(dir + "/with.db", Reader::kOpens);
  EXPECT_GT(FaultVfs::ReadOnlyReads(), 0) << "no read went through the reader";
  const Stored without = RunDemoTwice(dir + "/without.db", Reader::kRefused);
  EXPECT_EQ(FaultVfs::ReadOnlyReads(), 0);
  EXPECT_EQ(with.error, "");
  EXPECT_EQ(without.error, "");
  EXPECT_GT(with.ptom.size(), 100u);
  EXPECT_EQ(with.ptom, without.ptom);
  EXPECT_EQ(with.ptmc, without.ptmc);
  EXPECT_EQ(with.log, without.log);
}

}  // namespace
}  // namespace ppto
