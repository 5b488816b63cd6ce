// `ppto import` and `ppto export`: a file loads whole or not at all, its
// errors name file, line, column and value, and what is exported loads back.
#include "report/import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "report/csv.h"
#include "report_fixture.h"

namespace ppto {
namespace {

using testing::RunUser;

constexpr const char* kEmpHeader = "EMPLEADO,NOMBRE1,APELLIDO,F_ANTIGUEDAD,FACT_PREST\n";

// Runs one faulty file per case against a new empty database. Exit code, message and row counts
// are checked together, since a correct message alone would not show that the rows before the bad
// one were taken back.
TEST(Import, ABadRowLoadsNothingAndIsNamed) {
  // `says` holds fragments and not the whole message, so a case pins the place, the value and the
  // reason while the wording between them may change.
  struct Case {
    const char* name;
    std::string file;
    std::string text;
    std::vector<std::string> says;  // parts the error must hold
  };
  // The literal is split after \xAD because a hex escape takes in every hex digit that follows it:
  // the "a" of the name would otherwise become part of the escape.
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
      {"whole number beyond 32 bits",
       "PTOI.csv",
       "CODIGO,ORDEN\nI1,1\nI2,2147483648\n",
       {"PTOI.csv, line 3", "column ORDEN", "value '2147483648'",
        "outside -2147483648 to 2147483647"}},
      {"whole number far beyond",
       "PTOI.csv",
       "CODIGO,ORDEN\nI1,1\nI2,-99999999999999999999\n",
       {"line 3", "outside -2147483648 to 2147483647"}},
      {"blanks around a date",
       "EMP.csv",
       kEmpHeader + good + "E2,Luis,Rojas, 2015-03-01,0\n",
       {"EMP.csv, line 3", "column F_ANTIGUEDAD", "value ' 2015-03-01'",
        "blanks around the date"}},
      // The five codes Windows-1252 leaves undefined, written in UTF-8 or as
      // bytes of a Windows-1252 file (where the é before it is one byte).
      {"undefined code in UTF-8",
       "EMP.csv",
       kEmpHeader + good + "E2,Lu\xC2\x81is,Rojas,2015-03-01,0\n",
       {"EMP.csv, line 3", "column NOMBRE1", "value 'Lu<0x81>is'",
        "holds 0x81 at character 3, a code Windows-1252 leaves undefined"}},
      {"undefined byte of Windows-1252",
       "EMP.csv",
       std::string(kEmpHeader) + "E2,Jos\xE9\x9D,Rojas,2015-03-01,0\n",
       {"EMP.csv, line 2", "column NOMBRE1", "value 'José<0x9D>'", "holds 0x9D at character 5"}},
  };
  // Each case gets its own folder and database, so a row that one case wrongly loads cannot change
  // the counts of the next.
  for (const Case& c : cases) {
    const std::string dir = testing::ScratchDir();
    const std::string db = testing::EmptyDatabase(dir);
    testing::WriteFile(dir + "/" + c.file, c.text);
    const testing::CommandResult r = RunUser({"import", "--db", db, dir + "/" + c.file});
    EXPECT_EQ(r.code, kExitUsage) << c.name;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": one line\n" << r.err;
    // The command was given a full path, yet the bare file name must come right after "from": a
    // message that printed the folder as well would fail here.
    EXPECT_NE(r.err.find("nothing loaded from " + c.file), std::string::npos) << c.name << r.err;
    for (const std::string& part : c.says) {
      EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": wants '" << part << "' in\n"
                                                     << r.err;
    }
    // The good rows before the bad one are gone too.
    auto s = testing::NewSessionOnFile(db);
    // These are the tables that the cases' files would fill. All three are counted for every case,
    // so rows that landed in a table other than the file's own would show too.
    for (const char* table : {"EMP", "HSL", "PTOI"}) {
      EXPECT_EQ(testing::CountRows(*s, table), 0) << c.name << " " << table;
    }
  }
}

// A row is named by its key in payroll practice, whether or not the table's
// index is unique on it: the same key again, from the table or earlier in the
// file, is refused at its line and the file loads nothing. Keys compare as
// the engine reads them: letter case aside, "no date" equal to "no date",
// 1.0 equal to 1. A row differing in one key column is another row.
TEST(Import, ARowWhoseKeyIsTakenIsRefused) {
  // `row` and `same_key` must clash, while `row` and `other_key` must load side by side. The
  // columns in which `same_key` differs are therefore shown to lie outside the key.
  struct Case {
    const char* table;
    std::string header;
    std::string row;
    std::string same_key;   // another row with the key of `row`
    std::string other_key;  // a row that differs in one key column (empty: none can)
    std::string says;       // how the refusal of `row` names it
  };
  // The pairs try the edges of key comparison. In TIM, 2000000.01 equals 2000000.010 but not
  // 2000000.02, so a difference of one hundredth in an amount of millions still makes another key.
  // In CPC the second row changes F_INICIAL and is refused all the same, since company, year and
  // month already make up the key. RRU compares whole rows, so its `same_key` repeats `row`
  // exactly and a different MENSAJE is enough for another row. VSY holds one row whatever its
  // values, so it has no `other_key`.
  const Case cases[] = {
      {"CAD", "AGRUPACION,CONCEPTO,SIGNO,PORCENT", "G1,0001,+,100", "g1,0001,-,50",
       "G1,0002,+,100", "same key (AGRUPACION 'G1', CONCEPTO '0001')"},
      {"CPC", "COMPANIA,ANO,MES,F_INICIAL,DIAS_P", "C1,2024,01,2024-01-01,30",
       "C1,2024,01,2024-01-02,31", "C1,2024,02,2024-02-01,30",
       "same key (COMPANIA 'C1', ANO '2024', MES '01')"},
      {"CPR", "TIPO_NOM,CLASE_NOM,ANO,MES,PERIODO,F_INICIAL", "M,N,2024,01,01,2024-01-01",
       "M,N,2024,01,01,2024-01-16", "M,N,2024,01,02,2024-01-16",
       "same key (TIPO_NOM 'M', CLASE_NOM 'N', ANO '2024', MES '01', PERIODO '01')"},
      {"HSL", "EMPLEADO,F_VIGENCIA,SALARIO", "E1,,1000", "e1,,2000", "E1,2024-01-01,1500",
       "same key (EMPLEADO 'E1', F_VIGENCIA '')"},
      {"PTOV", "PRESUPUESTO,CODIGO,F_INICIAL,FACTOR", "P1,INC,2024-01-01,5",
       "P1,INC,2024-01-01,7", "P2,INC,2024-01-01,5",
       "same key (PRESUPUESTO 'P1', CODIGO 'INC', F_INICIAL '2024-01-01')"},
      {"PTIR", "CNSPTIP,DIMENSION", "1,AREA", "1,area", "1,CCOSTO",
       "same key (CNSPTIP '1', DIMENSION 'AREA')"},
      {"MNDC", "ORIGEN,FECHA,VALOR", "IPC,2024-01-01,5", "IPC,2024-01-01,6", "USD,2024-01-01,5",
       "same key (ORIGEN 'IPC', FECHA '2024-01-01')"},
      {"TIM", "CODIGO,DESDE,HASTA,VAR_IMP_01", "TRS,2000000.01,5000000,500",
       "TRS,2000000.010,6000000,600", "TRS,2000000.02,5000000,500",
       "same key (CODIGO 'TRS', DESDE '2000000.01')"},
      {"TAG", "CLASE,DESDE,HASTA,VARIABLE", "A,1,5,1500", "A,1.0,10,2000", "A,5,10,2000",
       "same key (CLASE 'A', DESDE '1')"},
      {"HPG", "EMPLEADO,CONCEPTO,F_PAGO,VALOR", "E1,0001,2024-01-31,1000",
       "E1,0001,2024-01-31,500", "E1,0002,2024-01-31,1000",
       "same key (EMPLEADO 'E1', CONCEPTO '0001', F_PAGO '2024-01-31')"},
      {"AUS", "EMPLEADO,F_INICIAL,CONCEPTO,DIAS", "E1,2024-03-01,0100,2", "E1,2024-03-01,0200,3",
       "E1,2024-03-05,0100,1", "same key (EMPLEADO 'E1', F_INICIAL '2024-03-01')"},
      {"OSA", "OFICIO,SALARIO", "ANALISTA,3000000", "Analista,3500000", "AUXILIAR,3000000",
       "same key (OFICIO 'ANALISTA')"},
      {"PTMC", "PRESUPUESTO,EMPLEADO,AREA", "P1,E1,A", "P1,E1,B", "P2,E1,A",
       "same key (PRESUPUESTO 'P1', EMPLEADO 'E1')"},
      {"EMP", "EMPLEADO,NOMBRE1", "E1,Ana", "e1,Luis", "E2,Ana", "same key (EMPLEADO 'E1')"},
      {"VSY", "REL_SAL_INTEGRAL,REL_ESPECIAL", "INT,ESP", "INT2,ESP2", "",
       "VSY holds a single row"},
      {"RRU", "PROCESO,FECHA,MENSAJE", "P1,2024-03-05 10:00,Inicio", "P1,2024-03-05 10:00,Inicio",
       "P1,2024-03-05 10:00,Fin", "the same row (every column equal)"},
  };
  // Each case has a table of its own: one database for the rows loaded first,
  // one that every file is refused from.
  const std::string dir = testing::ScratchDir();
  const std::string db = testing::EmptyDatabase(dir);
  const std::string fresh = testing::EmptyDatabase(testing::ScratchDir());
  // The steps of a case depend on their order: `db` is first filled with rows that must load, then
  // used for the refusals, while `fresh` has to be still empty in the case's table when the last
  // file is tried.
  for (const Case& c : cases) {
    const std::string file = std::string(c.table) + ".csv";
    const std::string path = dir + "/" + file;
    // The number of rows the first import leaves, one for VSY and two for the others. The refused
    // imports that follow must not change it.
    const int64_t stored = c.other_key.empty() ? 1 : 2;
    auto refused = [&](const std::string& text, int line, const std::string& says) {
      testing::WriteFile(path, c.header + "\n" + text);
      const testing::CommandResult r = RunUser({"import", "--db", db, path});
      EXPECT_EQ(r.code, kExitUsage) << c.table << " " << text;
      // An empty `says` is found at position 0 of any message, so passing "" leaves the naming of
      // the key unchecked while the line number and the ending still are.
      for (const std::string& part : {file + ", line " + std::to_string(line), says,
                                      std::string(" or earlier in the file; nothing loaded from ") +
                                          file}) {
        EXPECT_NE(r.err.find(part), std::string::npos)
            << c.table << ": wants '" << part << "' in\n" << r.err;
      }
    };

    // Loading both rows from one file also proves that `other_key` is accepted next to `row`, so
    // the key check is not too strict.
    testing::WriteFile(path, c.header + "\n" + c.row + "\n" +
                                 (c.other_key.empty() ? "" : c.other_key + "\n"));
    // An ASSERT, because the refusals below mean nothing unless these rows are stored. A failure
    // ends the whole test, not just this case.
    ASSERT_EQ(RunUser({"import", "--db", db, path}).code, kExitOk) << c.table;
    // The same file again, then a row that only shares the key.
    refused(c.row + "\n" + (c.other_key.empty() ? "" : c.other_key + "\n"), 2, c.says);
    // No key text is asked for, since this row can spell the key differently from `row`, for
    // instance 'g1' where c.says has 'G1'.
    refused(c.same_key + "\n", 2, "");
    // Counted after both refusals. A larger number would mean that a duplicate got in, a smaller
    // one that a refusal took stored rows with it.
    EXPECT_EQ(testing::CountRows(*testing::NewSessionOnFile(db), c.table), stored) << c.table;

    // Both rows in one file, on an empty table.
    testing::WriteFile(path, c.header + "\n" + c.row + "\n" + c.same_key + "\n");
    const testing::CommandResult r = RunUser({"import", "--db", fresh, path});
    EXPECT_EQ(r.code, kExitUsage) << c.table;
    EXPECT_NE(r.err.find(file + ", line 3: "), std::string::npos) << c.table << r.err;
    EXPECT_NE(r.err.find(" or earlier in the file"), std::string::npos) << c.table << r.err;
    EXPECT_EQ(testing::CountRows(*testing::NewSessionOnFile(fresh), c.table), 0) << c.table;
  }
}

// --replace puts a file's rows in place of its table's, so that a changed
// folder can be loaded again; a file that fails leaves the table as it was.
TEST(Import, ReplaceLoadsAFileInPlaceOfItsTable) {
  const std::string dir = testing::ScratchDir();
  const std::string db = testing::EmptyDatabase(dir);
  const std::string cad = dir + "/CAD.csv";
  const std::string header = "AGRUPACION,CONCEPTO,SIGNO,PORCENT\n";
  testing::WriteFile(cad, header + "G1,0001,+,100\nG1,0002,+,50\n");
  // A second table, so that the later import of CAD.csv alone can show that --replace touches only
  // the tables whose files it is given.
  testing::WriteFile(dir + "/CPT.csv", "CONCEPTO\n0001\n0002\n");
  ASSERT_EQ(RunUser({"import", "--db", db, dir}).code, kExitOk);
  // Opens a new session for each dump, so the comparisons below see what the database file holds
  // after each command.
  auto dump = [&] { return testing::Dump(*testing::NewSessionOnFile(db), "CAD"); };
  const std::vector<std::string> first = dump();

  // The same folder again: every table as the files say, nothing doubled.
  testing::CommandResult r = RunUser({"import", "--db", db, "--replace", dir});
  // Without --replace this import would be refused, as the keys of both files are already in their
  // tables.
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out,
            "CAD.csv: 2 rows loaded into CAD in place of its 2 rows\n"
            "CPT.csv: 2 rows loaded into CPT in place of its 2 rows\n");
  EXPECT_EQ(dump(), first);

  // One row with a changed sign in place of two: the row for 0002 has to disappear, which an
  // update by key would not bring about.
  testing::WriteFile(cad, header + "G1,0001,-,25\n");
  r = RunUser({"import", "--db", db, "--replace", cad});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "CAD.csv: 1 row loaded into CAD in place of its 2 rows\n");
  const std::vector<std::string> second = dump();
  // ASSERT guards second[0] on the next line, which would read outside an empty vector.
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0].find("SIGNO=-"), std::string::npos) << second[0];
  EXPECT_EQ(testing::CountRows(*testing::NewSessionOnFile(db), "CPT"), 2) << "other tables stay";

  // A bad row, or a key twice in the file, leaves the rows that were there.
  for (const std::string& bad : {std::string("G1,0003,+,abc\n"), std::string("g1,0002,+,1\n")}) {
    testing::WriteFile(cad, header + "G1,0002,+,100\n" + bad);
    r = RunUser({"import", "--db", db, "--replace", cad});
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_NE(r.err.find("CAD.csv, line 3"), std::string::npos) << r.err;
    EXPECT_EQ(dump(), second) << bad;
  }

  // Two files of one table: the second would undo the first, so neither loads.
  const std::string other = testing::ScratchDir();
  testing::WriteFile(cad, header + "G2,0001,+,100\n");
  // The names differ only in letter case and both stand for table CAD. The second file goes in
  // another folder because on a file system that ignores case it would overwrite the first.
  testing::WriteFile(other + "/cad.csv", header + "G3,0001,+,100\n");
  r = RunUser({"import", "--db", db, "--replace", cad, other + "/cad.csv"});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_NE(r.err.find("CAD.csv and cad.csv both fill table CAD"), std::string::npos) << r.err;
  // Neither the G2 nor the G3 row may be there: the pair has to be refused before the first file
  // takes effect, or its rows must be taken back.
  EXPECT_EQ(dump(), second);
}

// A database that earlier imports doubled: new keys still load, the doubled
// key is refused at its line, and --replace leaves each key once.
TEST(Import, ADoubledTableTakesNewKeysAndReplaceMendsIt) {
  const std::string dir = testing::ScratchDir();
  const std::string db = testing::EmptyDatabase(dir);
  {
    auto s = testing::NewSessionOnFile(db);
    // The rows are added through the session and not by import, which would refuse the second one.
    // This gives a table with the key G1, 0001 twice.
    for (int i = 0; i < 2; ++i) {
      testing::AddRow(*s, "CAD", {{"AGRUPACION", "G1"}, {"CONCEPTO", "0001"}, {"PORCENT", "100"}});
    }
  }
  const std::string cad = dir + "/CAD.csv";
  const std::string header = "AGRUPACION,CONCEPTO,PORCENT\n";
  testing::WriteFile(cad, header + "G1,0002,100\n");
  testing::CommandResult r = RunUser({"import", "--db", db, cad});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  testing::WriteFile(cad, header + "G1,0003,100\nG1,0001,100\n");
  r = RunUser({"import", "--db", db, cad});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_NE(r.err.find("CAD.csv, line 3: a row with the same key (AGRUPACION 'G1', CONCEPTO "
                       "'0001')"),
            std::string::npos)
      << r.err;
  // Three rows: the two copies of 0001 and the 0002 loaded above.
  EXPECT_EQ(testing::CountRows(*testing::NewSessionOnFile(db), "CAD"), 3);

  testing::WriteFile(cad, header + "G1,0001,100\nG1,0002,100\n");
  r = RunUser({"import", "--db", db, "--replace", cad});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  // The count of replaced rows includes both copies of the doubled key. The file names each key
  // once, so two rows remain.
  EXPECT_EQ(r.out, "CAD.csv: 2 rows loaded into CAD in place of its 3 rows\n");
}

// Numbers a payroll cannot hold are refused at their line, column and value:
// amounts beyond 1e13 either way, values that are not finite, a negative
// salary. The limits themselves, zero salaries and other negative amounts
// load.
TEST(Import, ImpossibleAmountsAreRefused) {
  struct Case {
    const char* file;
    std::string header;
    std::string bad;
    std::vector<std::string> says;
  };
  // 10000000000000.01 is only 0.01 above the limit, but doubles near 1e13 lie about 0.002 apart,
  // so the excess survives conversion. 1e400 is too large for a double and must still be reported
  // as out of range, not as "not a finite number", which is kept for texts such as inf and nan. A
  // negative amount is refused for the SALARIO columns of HSL and OSA, while HPG's VALOR may go
  // down to -1e13.
  const Case cases[] = {
      {"HSL.csv", "EMPLEADO,F_VIGENCIA,SALARIO", "E2,2024-01-01,1e308",
       {"column SALARIO", "value '1e308'", "outside -1e13 to 1e13"}},
      {"HSL.csv", "EMPLEADO,F_VIGENCIA,SALARIO", "E2,2024-01-01,10000000000000.01",
       {"column SALARIO", "outside -1e13 to 1e13"}},
      {"HPG.csv", "EMPLEADO,CONCEPTO,F_PAGO,VALOR", "E2,0001,2024-01-31,-2e13",
       {"column VALOR", "value '-2e13'", "outside -1e13 to 1e13"}},
      {"HPG.csv", "EMPLEADO,CONCEPTO,F_PAGO,VALOR", "E2,0001,2024-01-31,1e400",
       {"column VALOR", "value '1e400'", "outside -1e13 to 1e13"}},
      {"HPG.csv", "EMPLEADO,CONCEPTO,F_PAGO,VALOR", "E2,0001,2024-01-31,inf",
       {"column VALOR", "value 'inf'", "not a finite number"}},
      {"EMP.csv", "EMPLEADO,FACT_PREST", "E2,nan",
       {"column FACT_PREST", "value 'nan'", "not a finite number"}},
      {"EMP.csv", "EMPLEADO,FACT_PREST", "E2,-Infinity",
       {"column FACT_PREST", "value '-Infinity'", "not a finite number"}},
      {"HSL.csv", "EMPLEADO,F_VIGENCIA,SALARIO", "E2,2024-01-01,-1",
       {"column SALARIO", "value '-1'", "a salary cannot be negative"}},
      {"OSA.csv", "OFICIO,SALARIO", "E2,-1500000",
       {"column SALARIO", "value '-1500000'", "a salary cannot be negative"}},
  };
  // A good row first, so that the refusal also takes it back.
  const std::map<std::string, std::string> good = {
      {"HSL.csv", "E1,2024-01-01,10000000000000"},
      {"HPG.csv", "E1,0001,2024-01-31,-10000000000000"},
      {"EMP.csv", "E1,-12.5"},
      {"OSA.csv", "E1,0"},
  };
  // Each case imports twice into the same database: first the good row with the bad one after it,
  // then the good row alone.
  for (const Case& c : cases) {
    const std::string dir = testing::ScratchDir();
    const std::string db = testing::EmptyDatabase(dir);
    const std::string path = dir + "/" + c.file;
    // The table name is the file name up to the dot: in "HSL.csv" the dot is at index 3, which
    // gives "HSL".
    const std::string table = std::string(c.file).substr(0, std::string(c.file).find('.'));
    testing::WriteFile(path, c.header + "\n" + good.at(c.file) + "\n" + c.bad + "\n");
    testing::CommandResult r = RunUser({"import", "--db", db, path});
    EXPECT_EQ(r.code, kExitUsage) << c.bad;
    EXPECT_NE(r.err.find(std::string(c.file) + ", line 3"), std::string::npos) << r.err;
    for (const std::string& part : c.says) {
      EXPECT_NE(r.err.find(part), std::string::npos) << c.bad << ": wants '" << part << "' in\n"
                                                     << r.err;
    }
    EXPECT_EQ(testing::CountRows(*testing::NewSessionOnFile(db), table), 0) << c.bad;

    testing::WriteFile(path, c.header + "\n" + good.at(c.file) + "\n");
    r = RunUser({"import", "--db", db, path});
    EXPECT_EQ(r.code, kExitOk) << c.file << " " << r.err;
  }
}

// What spreadsheets write: a byte-order mark, CRLF, the header in any case
// and order, empty columns after the last one (loaded while they stay empty).
// Texts arrive in the engine's code page.
TEST(Import, HeaderInAnyCaseAndOrderTextsToTheCodePage) {
  const std::string dir = testing::ScratchDir();
  const std::string db = testing::EmptyDatabase(dir);
  // The header has six fields, of which the last two are unnamed, and each row has six as well. "
  // Empleado " carries blanks that must not count as part of the name. The byte-order mark is a
  // literal of its own because the "a" of "apellido" would otherwise be read as part of the hex
  // escape.
  testing::WriteFile(dir + "/emp.csv",
                     "\xEF\xBB\xBF"
                     "apellido, Empleado ,f_antiguedad,ESTADO,,\r\n"
                     "Mart\xC3\xADnez,E1,2015-03-01,,,\r\n"
                     "\"O'Brien, Jr.\",E2,,R,,\r\n");
  const testing::CommandResult r = RunUser({"import", "--db", db, dir + "/emp.csv"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // The lower-case file name still finds table EMP, and the message repeats the name as it is on
  // disk.
  EXPECT_EQ(r.out, "emp.csv: 2 rows loaded into EMP\n");
  auto s = testing::NewSessionOnFile(db);
  // Clearing the record before setting the key means that the fields checked below come from the
  // row that Get finds, not from an earlier one. The same is done before E2.
  s->emp.Clear();
  s->emp.empleado = "E1";
  ASSERT_TRUE(s->Get(s->emp, "EMPLLAVE").found());
  // The two UTF-8 bytes C3 AD have become the single byte ED.
  EXPECT_EQ(s->emp.apellido.Str(), "Mart\xEDnez");  // Windows-1252 inside the engine
  EXPECT_EQ(FormatIsoDate(s->emp.f_antiguedad), "2015-03-01");
  EXPECT_TRUE(s->emp.estado.Blank());
  s->emp.Clear();
  s->emp.empleado = "E2";
  ASSERT_TRUE(s->Get(s->emp, "EMPLLAVE").found());
  EXPECT_EQ(s->emp.apellido.Str(), "O'Brien, Jr.");
  // An empty date field loads as "no date" and is not refused as a malformed one.
  EXPECT_FALSE(s->emp.f_antiguedad.IsSet());
  EXPECT_EQ(s->emp.estado.Str(), "R");
}

// A file saved as UTF-16 or UTF-32 is named as such, by its byte-order mark
// or by the zero bytes of its first characters, and loads nothing.
TEST(Import, WideEncodingsAreNamed) {
  // "CONCEPTO\n0001\n" in each encoding.
  const auto wide = [](const std::string& text, int width, bool big_endian) {
    std::string out;
    for (const char c : text) {
      // One character takes `width` bytes, all zero but one: "C" (0x43) in two bytes is 00 43
      // big-endian and 43 00 little-endian. This is right only for ASCII text, where the code fits
      // in one byte.
      std::string unit(static_cast<std::size_t>(width), '\0');
      unit[big_endian ? unit.size() - 1 : 0] = c;
      out += unit;
    }
    return out;
  };
  const std::string text = "CONCEPTO\n0001\n";
  struct Case {
    std::string bytes;
    const char* is;
  };
  // The marks that contain zero bytes are given with their length of 4, since a string built from
  // a plain literal stops at the first zero and would keep only FF FE. The UTF-32 little-endian
  // mark begins with the UTF-16 one, so a reader that tests the shorter mark first would name the
  // wrong encoding. The last two cases have no mark and must be recognised by their zero bytes.
  const Case cases[] = {
      {"\xFF\xFE" + wide(text, 2, false), "UTF-16 (little-endian)"},
      {"\xFE\xFF" + wide(text, 2, true), "UTF-16 (big-endian)"},
      {std::string("\xFF\xFE\0\0", 4) + wide(text, 4, false), "UTF-32 (little-endian)"},
      {std::string("\0\0\xFE\xFF", 4) + wide(text, 4, true), "UTF-32 (big-endian)"},
      {wide(text, 2, false), "UTF-16 (little-endian)"},
      {wide(text, 4, true), "UTF-32 (big-endian)"},
  };
  for (const Case& c : cases) {
    const std::string dir = testing::ScratchDir();
    const std::string db = testing::EmptyDatabase(dir);
    testing::WriteFile(dir + "/CPT.csv", c.bytes);
    const testing::CommandResult r = RunUser({"import", "--db", db, dir + "/CPT.csv"});
    EXPECT_EQ(r.code, kExitUsage) << c.is;
    // The whole message is compared. It names no line or column, because the fault belongs to the
    // file and not to one value in it.
    EXPECT_EQ(r.err, std::string("ppto: CPT.csv is ") + c.is +
                         "; save it as UTF-8 or Windows-1252; nothing loaded from CPT.csv\n");
    EXPECT_EQ(testing::CountRows(*testing::NewSessionOnFile(db), "CPT"), 0) << c.is;
  }
}

// In a folder the unit that loads or fails is the single file: the bad HSL.csv must not hold back
// CPT or TNM, yet the command as a whole still reports failure.
TEST(Import, FolderLoadsEachFileOnItsOwn) {
  const std::string dir = testing::ScratchDir();
  const std::string db = testing::EmptyDatabase(dir);
  const std::string data = dir + "/data";
  std::filesystem::create_directories(data);
  testing::WriteFile(data + "/CPT.csv", "CONCEPTO,DESCRIPCION\n0001,Salario\n0002,Auxilio\n");
  testing::WriteFile(data + "/HSL.csv", "EMPLEADO,F_VIGENCIA,SALARIO\nE1,2024-01-01,abc\n");
  // The extension in capitals has to be accepted like .csv.
  testing::WriteFile(data + "/TNM.CSV", "TIPO_NOM,HORAS_MES\nM,240\n");
  // A file with another extension is passed over. The exact output expected below has no line for
  // it.
  testing::WriteFile(data + "/notes.txt", "not a table");
  const testing::CommandResult r = RunUser({"import", "--db", db, data});
  EXPECT_EQ(r.code, kExitUsage);
  // Standard output lists only the files that loaded; the failed one appears in the error text
  // alone.
  EXPECT_EQ(r.out, "CPT.csv: 2 rows loaded into CPT\nTNM.CSV: 1 row loaded into TNM\n");
  EXPECT_NE(r.err.find("HSL.csv, line 2, column SALARIO, value 'abc'"), std::string::npos) << r.err;
  auto s = testing::NewSessionOnFile(db);
  EXPECT_EQ(testing::CountRows(*s, "CPT"), 2);
  EXPECT_EQ(testing::CountRows(*s, "TNM"), 1);
  EXPECT_EQ(testing::CountRows(*s, "HSL"), 0);
}

// A wrong argument must stop the command before its first change, even when the arguments before
// it are good.
TEST(Import, PathsAndDatabaseAreCheckedBeforeAnythingLoads) {
  const std::string dir = testing::ScratchDir();
  const std::string db = testing::EmptyDatabase(dir);
  testing::WriteFile(dir + "/CPT.csv", "CONCEPTO\n0001\n");
  // The good file comes first on purpose: a command that checked each path only when it reached it
  // would already have loaded CPT by the time it met the missing one.
  testing::CommandResult r =
      RunUser({"import", "--db", db, dir + "/CPT.csv", dir + "/missing.csv"});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_EQ(r.err, "ppto: " + dir + "/missing.csv does not exist\n");
  EXPECT_EQ(testing::CountRows(*testing::NewSessionOnFile(db), "CPT"), 0);

  r = RunUser({"import", "--db", dir + "/nope.db", dir + "/CPT.csv"});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_EQ(r.err, "ppto: database " + dir + "/nope.db does not exist: run `ppto init --db " + dir +
                       "/nope.db` first\n");
  // The message alone would not show whether the attempt left a new, empty database file behind.
  EXPECT_FALSE(std::filesystem::exists(dir + "/nope.db"));
}

// Texts with the delimiter, quotes and line breaks, accents, dates, numbers
// and blanks: exported, parsed and loaded again into an empty database, every
// column of every row is as it was.
TEST(Export, CsvRoundTripsThroughImport) {
  const std::string dir = testing::ScratchDir();
  const std::string db = testing::EmptyDatabase(dir);
  const std::string nombre = "Ana \"la jefa\", de\ncontabilidad";
  // Inside a quoted field a quote is written twice and a line break is plain data, so the first
  // row covers two lines of the file. The second row brings the empty cases: a quoted empty text,
  // no date and an empty last field.
  testing::WriteFile(dir + "/EMP.csv",
                     "EMPLEADO,NOMBRE1,APELLIDO,F_ANTIGUEDAD,FACT_PREST,CCOSTO\n"
                     "E1,\"Ana \"\"la jefa\"\", de\ncontabilidad\",Garc\xC3\xAD"
                     "a,2015-03-01,12.5,\"A,B\"\n"
                     "E2,Luis,\"\",,0.1,\n");
  ASSERT_EQ(RunUser({"import", "--db", db, dir + "/EMP.csv"}).code, kExitOk);

  // The table name is given in lower case here and in capitals at the end; both must reach EMP.
  const testing::CommandResult e = RunUser({"export", "--db", db, "--table", "emp"});
  ASSERT_EQ(e.code, kExitOk) << e.err;
  CsvReader reader(e.out);
  CsvRecord header, row;
  ASSERT_TRUE(reader.Next(&header));
  // The imported file named six columns, but an export writes every column of the table's
  // definition, so the ones left empty are carried along too.
  EXPECT_EQ(header.fields.size(), TableDefOf<EmpRecord>().columns.size()) << "every column";
  ASSERT_TRUE(reader.Next(&row));
  // Looks up a value of `row` by its column name. For a name not in the header, `it` is the end,
  // the index equals the number of header fields, and at() throws for a row of that length instead
  // of reading past it.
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
  // The exported text is written back as it is, so the import is tested on the command's own
  // output and not on a file made by hand.
  testing::WriteFile(again_dir + "/EMP.csv", e.out);
  ASSERT_EQ(RunUser({"import", "--db", again, again_dir + "/EMP.csv"}).code, kExitOk);
  EXPECT_EQ(testing::Dump(*testing::NewSessionOnFile(db), "EMP"),
            testing::Dump(*testing::NewSessionOnFile(again), "EMP"));
  // A second export must give the same text byte for byte, so the numbers, dates and quoting do
  // not drift with each trip.
  EXPECT_EQ(RunUser({"export", "--db", again, "--table", "EMP"}).out, e.out);
}

TEST(Export, BudgetRowsAndJson) {
  const std::string& db = testing::DemoDatabase();
  auto s = testing::NewSessionOnFile(db);
  const int64_t rows =
      testing::CountRows(*s, "PTOM", std::string("PRESUPUESTO = '") + kDemoBudget + "'");
  // An empty budget would let the loop below pass without checking a row, so the test stops here
  // if there are none.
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
    // A row may have no final date, which JSON shows as null and not as an empty string.
    EXPECT_TRUE(row.at("F_FINAL").is_string() || row.at("F_FINAL").is_null());
    sum += row.at("VALORP").get<double>();
  }
  // The sum is also taken by the database, so that a value lost or altered on its way into JSON
  // shows even when the number of rows is right. The result arrives as text in c1, hence stod.
  s->wdum.Clear();
  ASSERT_TRUE(s->Send(s->wdum, std::string("SELECT SUM(VALORP) FROM PTOM WHERE PRESUPUESTO = '") +
                                   kDemoBudget + "'"));
  ASSERT_TRUE(s->Fetch(s->wdum));
  // EXPECT_DOUBLE_EQ allows a difference of four units in the last place, which leaves room for
  // the rounding of two separate additions.
  EXPECT_DOUBLE_EQ(sum, std::stod(s->wdum.c1.Str()));

  const std::string out = testing::ScratchDir() + "/ptom.csv";
  r = RunUser({"export", "--db", db, "--table", "PTOM", "--budget", kDemoBudget, "-o", out});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // With -o the rows go to the file, and nothing is printed.
  EXPECT_EQ(r.out, "");
  const std::string csv = testing::ReadFile(out);
  // One line break for each row and one for the header. The count holds only while no exported
  // text contains a line break itself.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), rows + 1);

  // EMP cannot be filtered by budget. The option has to be refused, since ignoring it would export
  // the whole table as if it belonged to the budget.
  r = RunUser({"export", "--db", db, "--table", "EMP", "--budget", kDemoBudget});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_NE(r.err.find("no PRESUPUESTO column"), std::string::npos) << r.err;
}

// A command that fails leaves no file behind: not the one it was to write,
// nor any it wrote meanwhile; a file of that name from before stays as it
// was. One that succeeds takes the earlier file's place, and its mode.
TEST(Output, AFailedCommandLeavesNoFileAndTheEarlierOneAsItWas) {
  const std::string& db = testing::DemoDatabase();
  const std::string dir = testing::ScratchDir();
  const std::string earlier = dir + "/earlier.out";
  // The commands fail for different reasons: an unknown table, a table without budgets, a budget
  // that is not found. In the compare command the first budget is a good one and only the second
  // is not found.
  const std::vector<std::vector<std::string>> failing = {
      {"export", "--db", db, "--table", "EMPLEADOS"},
      {"export", "--db", db, "--table", "EMP", "--budget", kDemoBudget},
      {"report", "--db", db, "--budget", "NOPE"},
      {"report", "--db", db, "--budget", "NOPE", "--format", "xlsx"},
      {"compare", "--db", db, "--budget", kDemoBudget, "--budget", "NOPE"},
  };
  for (const auto& command : failing) {
    // Element 4 is the value after the fourth argument, so a failure is labelled for instance
    // "export EMPLEADOS".
    SCOPED_TRACE(command[0] + " " + command[4]);
    // Written anew for each command, so that damage done by one does not show up as a failure of
    // the next.
    testing::WriteFile(earlier, "earlier\n");
    // Each command runs against a path that does not exist, which must stay so, and against one
    // that does, whose content must survive.
    for (const std::string& out : {dir + "/new.out", earlier}) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"-o", out});
      EXPECT_EQ(RunUser(args).code, kExitUsage) << out;
    }
    EXPECT_EQ(testing::ReadFile(earlier), "earlier\n");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      left.push_back(entry.path().filename().string());
    }
    // The folder is listed, not just checked for new.out, so a temporary file under any other name
    // is caught as well.
    EXPECT_EQ(left, std::vector<std::string>{"earlier.out"});
  }

  // Mode 0640 differs from the 0644 that a new file gets under the common umask of 022, so a
  // replacement that does not take over the old mode would be noticed.
  std::filesystem::permissions(earlier, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::owner_write |
                                            std::filesystem::perms::group_read);
  const testing::CommandResult r =
      RunUser({"export", "--db", db, "--table", "CPT", "--format", "json", "-o", earlier});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // rfind with position 0 tests only the start of the text, so 0 means that the file begins with
  // the JSON array and "earlier" is gone.
  EXPECT_EQ(testing::ReadFile(earlier).rfind("[\n{\"CONCEPTO\"", 0), 0u);
  EXPECT_EQ(std::filesystem::status(earlier).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
}

}  // namespace
}  // namespace ppto
