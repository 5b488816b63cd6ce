// `ppto import` and `ppto export`: a file loads whole or not at all, its
// errors name file, line, column and value, and what is exported loads back.
#include "report/import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "report/csv.h"
#include "report_fixture.h"

namespace ppto {
namespace {

using testing::RunUser;

constexpr const char* kEmpHeader = "EMPLEADO,NOMBRE1,APELLIDO,F_ANTIGUEDAD,FACT_PREST\n";

TEST(Import, ABadRowLoadsNothingAndIsNamed) {
  struct Case {
    const char* name;
    std::string file;
    std::string text;
    std::vector<std::string> says;  // parts the error must hold
  };
  const std::string good =
      "E1,Ana,Garc\xC3\xAD"
      "a,2015-03-01,0\n";
  const Case cases[] = {
      {"bad date",
       "EMP.csv",
       kEmpHeader + good + "E2,Luis,Rojas,01/03/2015,0\n",
       {"EMP.csv, line 3", "column F_ANTIGUEDAD", "value '01/03/2015'", "YYYY-MM-DD"}},
      {"impossible date",
       "EMP.csv",
       kEmpHeader + good + "E2,Luis,Rojas,2023-02-29,0\n",
       {"EMP.csv, line 3", "column F_ANTIGUEDAD", "value '2023-02-29'", "impossible date",
        "28 days"}},
      {"month 13",
       "EMP.csv",
       kEmpHeader + good + "E2,Luis,Rojas,2023-13-01,0\n",
       {"line 3", "value '2023-13-01'", "no month 13"}},
      {"non-number",
       "EMP.csv",
       kEmpHeader + good + "E2,Luis,Rojas,2015-03-01,12%\n",
       {"EMP.csv, line 3", "column FACT_PREST", "value '12%'", "not a number"}},
      {"decimal comma",
       "HSL.csv",
       "EMPLEADO,SALARIO\nE1,1500000\nE2,\"1500000,50\"\n",
       {"HSL.csv, line 3", "column SALARIO", "value '1500000,50'", "not a number"}},
      {"whole number",
       "PTOI.csv",
       "CODIGO,ORDEN\nI1,1\nI2,2.5\n",
       {"PTOI.csv, line 3", "column ORDEN", "value '2.5'", "not a whole number"}},
      {"unknown column",
       "EMP.csv",
       "EMPLEADO,NOMBRE,APELLIDO\nE1,Ana,Rojas\n",
       {"EMP.csv, line 1, column 2", "value 'NOMBRE'", "unknown column of table EMP"}},
      {"value under an unnamed column",
       "EMP.csv",
       "EMPLEADO,,\nE1,,\nE2,x,\n",
       {"EMP.csv, line 3, column 2", "value 'x'", "names no column"}},
      {"column named twice",
       "EMP.csv",
       "EMPLEADO,empleado\nE1,E1\n",
       {"EMP.csv, line 1, column 2", "named twice"}},
      {"unknown table",
       "EMPLEADOS.csv",
       "EMPLEADO\nE1\n",
       {"EMPLEADOS.csv", "no table", "'EMPLEADOS'"}},
      {"too long for the column",
       "EMP.csv",
       kEmpHeader + good + "E123456789012345678901,Luis,Rojas,2015-03-01,0\n",
       {"EMP.csv, line 3", "column EMPLEADO", "longer than the column's 20 characters"}},
      {"outside the code page",
       "EMP.csv",
       kEmpHeader + good + "E2,\xE6\x9D\x8E,Rojas,2015-03-01,0\n",
       {"line 3", "column NOMBRE1", "Windows-1252"}},
      {"field count",
       "EMP.csv",
       kEmpHeader + good + "E2,Luis,Rojas\n",
       {"EMP.csv, line 3", "3 fields where the header has 5"}},
      {"duplicate key",
       "EMP.csv",
       kEmpHeader + good + good,
       {"EMP.csv, line 3", "same key (EMPLEADO 'E1')"}},
      {"quote not closed",
       "EMP.csv",
       kEmpHeader + good + "E2,\"Luis,Rojas,2015-03-01,0\n",
       {"EMP.csv, line 3", "not closed"}},
  };
  for (const Case& c : cases) {
    const std::string dir = testing::ScratchDir();
    const std::string db = testing::EmptyDatabase(dir);
    testing::WriteFile(dir + "/" + c.file, c.text);
    const testing::CommandResult r = RunUser({"import", "--db", db, dir + "/" + c.file});
    EXPECT_EQ(r.code, kExitUsage) << c.name;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": one line\n" << r.err;
    EXPECT_NE(r.err.find("nothing loaded from " + c.file), std::string::npos) << c.name << r.err;
    for (const std::string& part : c.says) {
      EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": wants '" << part << "' in\n"
                                                     << r.err;
    }
    // The good rows before the bad one are gone too.
    auto s = testing::NewSessionOnFile(db);
    for (const char* table : {"EMP", "HSL", "PTOI"}) {
      EXPECT_EQ(testing::CountRows(*s, table), 0) << c.name << " " << table;
    }
  }
}

// What spreadsheets write: a byte-order mark, CRLF, the header in any case
// and order, empty columns after the last one (loaded while they stay empty).
// Texts arrive in the engine's code page.
TEST(Import, HeaderInAnyCaseAndOrderTextsToTheCodePage) {
  const std::string dir = testing::ScratchDir();
  const std::string db = testing::EmptyDatabase(dir);
  testing::WriteFile(dir + "/emp.csv",
                     "\xEF\xBB\xBF"
                     "apellido, Empleado ,f_antiguedad,ESTADO,,\r\n"
                     "Mart\xC3\xADnez,E1,2015-03-01,,,\r\n"
                     "\"O'Brien, Jr.\",E2,,R,,\r\n");
  const testing::CommandResult r = RunUser({"import", "--db", db, dir + "/emp.csv"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "emp.csv: 2 rows loaded into EMP\n");
  auto s = testing::NewSessionOnFile(db);
  s->emp.Clear();
  s->emp.empleado = "E1";
  ASSERT_TRUE(s->Get(s->emp, "EMPLLAVE"));
  EXPECT_EQ(s->emp.apellido.Str(), "Mart\xEDnez");  // Windows-1252 inside the engine
  EXPECT_EQ(FormatIsoDate(s->emp.f_antiguedad), "2015-03-01");
  EXPECT_TRUE(s->emp.estado.Blank());
  s->emp.Clear();
  s->emp.empleado = "E2";
  ASSERT_TRUE(s->Get(s->emp, "EMPLLAVE"));
  EXPECT_EQ(s->emp.apellido.Str(), "O'Brien, Jr.");
  EXPECT_FALSE(s->emp.f_antiguedad.IsSet());
  EXPECT_EQ(s->emp.estado.Str(), "R");
}

TEST(Import, FolderLoadsEachFileOnItsOwn) {
  const std::string dir = testing::ScratchDir();
  const std::string db = testing::EmptyDatabase(dir);
  const std::string data = dir + "/data";
  std::filesystem::create_directories(data);
  testing::WriteFile(data + "/CPT.csv", "CONCEPTO,DESCRIPCION\n0001,Salario\n0002,Auxilio\n");
  testing::WriteFile(data + "/HSL.csv", "EMPLEADO,F_VIGENCIA,SALARIO\nE1,2024-01-01,abc\n");
  testing::WriteFile(data + "/TNM.CSV", "TIPO_NOM,HORAS_MES\nM,240\n");
  testing::WriteFile(data + "/notes.txt", "not a table");
  const testing::CommandResult r = RunUser({"import", "--db", db, data});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_EQ(r.out, "CPT.csv: 2 rows loaded into CPT\nTNM.CSV: 1 row loaded into TNM\n");
  EXPECT_NE(r.err.find("HSL.csv, line 2, column SALARIO, value 'abc'"), std::string::npos) << r.err;
  auto s = testing::NewSessionOnFile(db);
  EXPECT_EQ(testing::CountRows(*s, "CPT"), 2);
  EXPECT_EQ(testing::CountRows(*s, "TNM"), 1);
  EXPECT_EQ(testing::CountRows(*s, "HSL"), 0);
}

TEST(Import, PathsAndDatabaseAreCheckedBeforeAnythingLoads) {
  const std::string dir = testing::ScratchDir();
  const std::string db = testing::EmptyDatabase(dir);
  testing::WriteFile(dir + "/CPT.csv", "CONCEPTO\n0001\n");
  testing::CommandResult r =
      RunUser({"import", "--db", db, dir + "/CPT.csv", dir + "/missing.csv"});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_NE(r.err.find("missing.csv is neither"), std::string::npos) << r.err;
  EXPECT_EQ(testing::CountRows(*testing::NewSessionOnFile(db), "CPT"), 0);

  r = RunUser({"import", "--db", dir + "/nope.db", dir + "/CPT.csv"});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_EQ(r.err, "ppto: database " + dir + "/nope.db does not exist: run `ppto init --db " + dir +
                       "/nope.db` first\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/nope.db"));
}

// Texts with the delimiter, quotes and line breaks, accents, dates, numbers
// and blanks: exported, parsed and loaded again into an empty database, every
// column of every row is as it was.
TEST(Export, CsvRoundTripsThroughImport) {
  const std::string dir = testing::ScratchDir();
  const std::string db = testing::EmptyDatabase(dir);
  const std::string nombre = "Ana \"la jefa\", de\ncontabilidad";
  testing::WriteFile(dir + "/EMP.csv",
                     "EMPLEADO,NOMBRE1,APELLIDO,F_ANTIGUEDAD,FACT_PREST,CCOSTO\n"
                     "E1,\"Ana \"\"la jefa\"\", de\ncontabilidad\",Garc\xC3\xAD"
                     "a,2015-03-01,12.5,\"A,B\"\n"
                     "E2,Luis,\"\",,0.1,\n");
  ASSERT_EQ(RunUser({"import", "--db", db, dir + "/EMP.csv"}).code, kExitOk);

  const testing::CommandResult e = RunUser({"export", "--db", db, "--table", "emp"});
  ASSERT_EQ(e.code, kExitOk) << e.err;
  CsvReader reader(e.out);
  CsvRecord header, row;
  ASSERT_TRUE(reader.Next(&header));
  EXPECT_EQ(header.fields.size(), TableDefOf<EmpRecord>().columns.size()) << "every column";
  ASSERT_TRUE(reader.Next(&row));
  auto field = [&](const char* column) {
    const auto it = std::find(header.fields.begin(), header.fields.end(), column);
    return row.fields.at(static_cast<std::size_t>(it - header.fields.begin()));
  };
  EXPECT_EQ(field("NOMBRE1"), nombre);
  EXPECT_EQ(field("APELLIDO"),
            "Garc\xC3\xAD"
            "a");  // UTF-8 again
  EXPECT_EQ(field("CCOSTO"), "A,B");
  EXPECT_EQ(field("F_ANTIGUEDAD"), "2015-03-01");
  EXPECT_EQ(field("FACT_PREST"), "12.5");

  const std::string again_dir = testing::ScratchDir();
  const std::string again = testing::EmptyDatabase(again_dir);
  testing::WriteFile(again_dir + "/EMP.csv", e.out);
  ASSERT_EQ(RunUser({"import", "--db", again, again_dir + "/EMP.csv"}).code, kExitOk);
  EXPECT_EQ(testing::Dump(*testing::NewSessionOnFile(db), "EMP"),
            testing::Dump(*testing::NewSessionOnFile(again), "EMP"));
  EXPECT_EQ(RunUser({"export", "--db", again, "--table", "EMP"}).out, e.out);
}

TEST(Export, BudgetRowsAndJson) {
  const std::string& db = testing::DemoDatabase();
  auto s = testing::NewSessionOnFile(db);
  const int64_t rows =
      testing::CountRows(*s, "PTOM", std::string("PRESUPUESTO = '") + kDemoBudget + "'");
  ASSERT_GT(rows, 0);

  testing::CommandResult r = RunUser(
      {"export", "--db", db, "--table", "PTOM", "--budget", kDemoBudget, "--format", "json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_EQ(static_cast<int64_t>(j.size()), rows);
  double sum = 0;
  for (const auto& row : j) {
    EXPECT_EQ(row.at("PRESUPUESTO"), kDemoBudget);
    EXPECT_TRUE(row.at("VALORP").is_number());
    EXPECT_TRUE(row.at("F_FINAL").is_string() || row.at("F_FINAL").is_null());
    sum += row.at("VALORP").get<double>();
  }
  s->wdum.Clear();
  ASSERT_TRUE(s->Send(s->wdum, std::string("SELECT SUM(VALORP) FROM PTOM WHERE PRESUPUESTO = '") +
                                   kDemoBudget + "'"));
  ASSERT_TRUE(s->Fetch(s->wdum));
  EXPECT_DOUBLE_EQ(sum, std::stod(s->wdum.c1.Str()));

  const std::string out = testing::ScratchDir() + "/ptom.csv";
  r = RunUser({"export", "--db", db, "--table", "PTOM", "--budget", kDemoBudget, "-o", out});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string csv = testing::ReadFile(out);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), rows + 1);

  r = RunUser({"export", "--db", db, "--table", "EMP", "--budget", kDemoBudget});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_NE(r.err.find("no PRESUPUESTO column"), std::string::npos) << r.err;
  r = RunUser({"export", "--db", db, "--table", "EMPLEADOS", "-o", out});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_NE(r.err.find("no table is called 'EMPLEADOS'"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(out)) << "no half-written file is left";
}

}  // namespace
}  // namespace ppto
