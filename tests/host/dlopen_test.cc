// The shared library as another host program uses it: loaded with dlopen,
// every function found with dlsym, nothing of the engine linked in directly.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "host/sample.h"
#include "support/fixture.h"
#include "support/test_backend.h"
#include "support/temp_dir.h"

namespace ppto {
namespace {

// An incomplete type of the test's own. Only pointers to it are passed around, so the library's
// layout is not needed.
struct ppto_session;

// The signatures are written out by hand and must match the library's C functions exactly. dlsym
// returns a bare address, so the compiler cannot notice a difference.
struct Library {
  void* handle = nullptr;
  void (*kriva)() = nullptr;
  void (*grabaptom)(const char*) = nullptr;
  double (*baseptom)(const char*, unsigned char) = nullptr;
  ppto_session* (*open)(const char*, char*, size_t) = nullptr;
  void (*close)(ppto_session*) = nullptr;
  void (*make_current)(ppto_session*) = nullptr;
  int (*load_budget)(ppto_session*, const char*) = nullptr;
  int (*set)(ppto_session*, const char*, const char*) = nullptr;
  int (*get)(ppto_session*, const char*, char*, size_t) = nullptr;

  // F is deduced as the function type from the member passed in, which gives the cast its target.
  // A missing name is a non-fatal failure, so one run reports all the missing ones.
  template <class F>
  void Find(F*& f, const char* name) {
    f = reinterpret_cast<F*>(dlsym(handle, name));
    EXPECT_NE(f, nullptr) << name << ": " << dlerror();
  }
};

// Gives the tests a fresh sample database and a loaded library. The directory is declared before
// the database and so outlives it, as members are destroyed in reverse order.
class DlopenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file, or in the PostgreSQL run of the tests a scratch schema.
    database_ = std::make_unique<testing::BackendDatabase>(dir_.path(), "sample.db");
    ASSERT_FALSE(database_->name().empty()) << database_->error();
    db_ = database_->name();
    {
      // The block ends this session before the library opens one on the same database.
      auto s = testing::NewSessionOnFile(db_);
      std::string error;
      ASSERT_TRUE(CreateSample(*s, &error)) << error;
    }
    // RTLD_NOW makes an unresolved function fail here rather than at its first call, and
    // RTLD_LOCAL keeps the library's symbols from serving objects loaded later.
    lib_.handle = dlopen(PPTO_SHARED_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    lib_.Find(lib_.kriva, "KRIVA");
    lib_.Find(lib_.grabaptom, "O_GRABAPTOM");
    lib_.Find(lib_.baseptom, "O_BASEPTOM");
    lib_.Find(lib_.open, "ppto_session_open");
    lib_.Find(lib_.close, "ppto_session_close");
    lib_.Find(lib_.make_current, "ppto_session_make_current");
    lib_.Find(lib_.load_budget, "ppto_session_load_budget");
    lib_.Find(lib_.set, "ppto_set");
    lib_.Find(lib_.get, "ppto_get");
    // Turns a failed lookup into a fatal failure, so the test body is skipped instead of calling
    // through a null pointer.
    ASSERT_FALSE(HasFailure());
  }
  // Runs even when SetUp stopped early, hence the null checks. The session is closed first because
  // the code that closes it is unloaded by dlclose.
  void TearDown() override {
    if (session_ != nullptr) lib_.close(session_);
    if (lib_.handle != nullptr) dlclose(lib_.handle);
  }

  // Keeps the session for TearDown to close and makes it current, since KRIVA, O_GRABAPTOM and
  // O_BASEPTOM take no session argument.
  ppto_session* Open() {
    char error[256] = "";
    session_ = lib_.open(db_.c_str(), error, sizeof error);
    EXPECT_NE(session_, nullptr) << error;
    if (session_ != nullptr) lib_.make_current(session_);
    return session_;
  }

  // The buffer starts as "?" so that a call which writes nothing is not mistaken for an empty
  // value.
  std::string Get(const char* name) {
    char out[512] = "?";
    EXPECT_EQ(lib_.get(session_, name, out, sizeof out), 0) << name;
    return out;
  }

  testing::TempDir dir_;
  std::unique_ptr<testing::BackendDatabase> database_;
  std::string db_;
  Library lib_;
  ppto_session* session_ = nullptr;
};

TEST_F(DlopenTest, RunsTheSampleBudgetThroughKriva) {
  ASSERT_NE(Open(), nullptr);
  ASSERT_EQ(lib_.load_budget(session_, kSampleBudget), 0);
  EXPECT_EQ(lib_.load_budget(session_, "NO-SUCH-BUDGET"), -1);
  ASSERT_EQ(lib_.load_budget(session_, kSampleBudget), 0);
  lib_.kriva();
  EXPECT_EQ(Get("GLO:NMBEMP"), "Fin Liquidacion");

  // Every active employee gets both items in each of the twelve months.
  const int64_t expected_rows = kSampleActiveEmployees * 2 * 12;
  {
    auto s = testing::NewSessionOnFile(db_);
    EXPECT_EQ(testing::CountRows(*s, "PTOM", "PRESUPUESTO = 'MUESTRA2025'"), expected_rows);
    EXPECT_EQ(testing::CountRows(*s, "PTMC", "PRESUPUESTO = 'MUESTRA2025'"),
              kSampleActiveEmployees);
  }

  // The library's host answers OK: a second run replaces the budget. As a
  // web run it says so in the log, under its own run's id though its budget
  // and start time are the first run's.
  ASSERT_EQ(lib_.set(session_, "SYF:PROCESO_WEB", "Vesk.exe"), 0);
  lib_.kriva();
  EXPECT_EQ(Get("GLO:NMBEMP"), "Fin Liquidacion");
  auto s = testing::NewSessionOnFile(db_);
  EXPECT_EQ(testing::CountRows(*s, "PTOM", "PRESUPUESTO = 'MUESTRA2025'"), expected_rows);
  // Both runs are recorded, as the C interface's.
  EXPECT_EQ(testing::CountRows(*s, "PTOR",
                               "PRESUPUESTO = 'MUESTRA2025' AND ANFITRION = 'c' AND "
                               "RESULTADO = 'stored' AND FIN <> ''"),
            2);
  EXPECT_EQ(testing::CountRows(*s, "RRU",
                               "EJECUCION = (SELECT MAX(EJECUCION) FROM PTOR) AND "
                               "SUBSTR(MENSAJE, 1, 27) = 'Existe Presupuesto Generado'"),
            1);
  EXPECT_EQ(testing::CountRows(*s, "RRU", "EJECUCION = 0"), 0);
}

TEST_F(DlopenTest, LedgerProceduresWorkOutsideARun) {
  {
    auto s = testing::NewSessionOnFile(db_);
    // Makes concept 0001 count towards the group BASICO with a plus sign at 50 percent, which the
    // sum below relies on.
    testing::AddRow(
        *s, "CAD",
        {{"AGRUPACION", "BASICO"}, {"CONCEPTO", "0001"}, {"SIGNO", "+"}, {"PORCENT", "50"}});
  }
  ASSERT_NE(Open(), nullptr);
  ASSERT_EQ(lib_.load_budget(session_, kSampleBudget), 0);
  lib_.kriva();

  // Half of E001's basic salary for the year.
  ASSERT_EQ(lib_.set(session_, "EMP.EMPLEADO", "E001"), 0);
  ASSERT_EQ(lib_.set(session_, "GLO:TP_ITEM", "CONCEPTOS"), 0);
  // Twelve months of 2,400,000 make 28,800,000, and the 50 percent of the CAD row leaves
  // 14,400,000.
  EXPECT_DOUBLE_EQ(lib_.baseptom("BASICO", 0), 0.5 * 12 * 2400000);

  // One concept stored by hand for an employee of another budget.
  const char* settings[][2] = {
      {"EMP.EMPLEADO", "X1"},          {"EMP.TIPO_NOM", "M"},         {"EMP.CLASE_NOM", "N"},
      {"GLO:CONVENIO", "OTRO"},        {"GLO:TAB_C", "0200"},         {"GLO:TIPNMN", "E"},
      {"GLO:F_INICIAL", "2025-01-01"}, {"GLO:F_FINAL", "2025-12-31"}, {"GLO:W_VLR_LIQ", "1200"},
      {"GLO:W_HRS_LIQ", "0"},
  };
  for (const auto& [name, value] : settings) {
    ASSERT_EQ(lib_.set(session_, name, value), 0) << name;
  }
  // Only the budget name is an argument; employee, concept, dates and amount come from the fields
  // set above in the current session.
  lib_.grabaptom("OTRO");
  auto s = testing::NewSessionOnFile(db_);
  EXPECT_GE(testing::CountRows(*s, "PTOM", "PRESUPUESTO = 'OTRO' AND EMPLEADO = 'X1'"), 1);
  EXPECT_EQ(testing::CountRows(*s, "PTOM", "PRESUPUESTO = 'OTRO' AND EMPLEADO <> 'X1'"), 0);
}

TEST_F(DlopenTest, GlobalsAndColumnsByName) {
  ASSERT_NE(Open(), nullptr);
  struct Case {
    const char* name;
    const char* value;
    int set;               // expected result of ppto_set
    const char* readback;  // expected ppto_get value after a successful set
  };
  const Case cases[] = {
      {"GLO:TIPPRC", "P", 0, "P"},
      {"glo:convenio", "B2025", 0, "B2025"},  // names ignore letter case
      {"GLO:E_D", "E001  ", 0, "E001"},       // texts lose their trailing blanks
      {"GLO:MONEDA", "EUR", 0, "EUR"},
      {"GLO:MONEDA", "EURO", -1, nullptr},    // cut to fit, it would be another code
      {"GLO:CONVENIO", "B\xE4\xB8\xAD", -1, nullptr},  // '?' for a character: another code
      {"EMP.EMPLEADO", "ABCDEFGHIJKLMNOPQRSTU", -1, nullptr},
      {"SYF:PROCESO_WEB", "Vesk.exe", 0, "Vesk.exe"},
      {"GLO:TAB_C", "0001", 0, "0001"},
      {"GLO:F_INICIAL", "2025-02-01", 0, "2025-02-01"},
      {"GLO:F_FINAL", "", 0, ""},  // no date
      {"GLO:F_INICIAL", "2025-02-30", -1, nullptr},
      {"GLO:MDLDEBUG", "1", 0, "1"},
      {"GLO:MDLDEBUG", "256", -1, nullptr},
      {"GLO:W_VLR_LIQ", "1234.5", 0, "1234.5"},
      {"GLO:TASA", "abc", -1, nullptr},
      {"GLO:NOPE", "1", -1, nullptr},
      {"EMP.NOMBRE1", "Núñez", 0, "Núñez"},  // UTF-8 outside, the code page inside
      {"emp.f_antiguedad", "2010-05-03", 0, "2010-05-03"},
      {"PTO.FIV", "someday", -1, nullptr},
      {"EMP.NOPE", "x", -1, nullptr},
      {"NOPE.EMPLEADO", "x", -1, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lib_.set(session_, c.name, c.value), c.set) << c.name << " = " << c.value;
    if (c.readback != nullptr) {
      EXPECT_EQ(Get(c.name), c.readback) << c.name;
    }
  }
  char out[16] = "";
  EXPECT_EQ(lib_.get(session_, "GLO:NOPE", out, sizeof out), -1);
  // A value that does not fit is cut, still ends with NUL, and is reported.
  ASSERT_EQ(lib_.set(session_, "GLO:NMBEMP", "Inicio Liquidacion"), 0);
  char small[8] = "";
  EXPECT_EQ(lib_.get(session_, "GLO:NMBEMP", small, sizeof small), -1);
  EXPECT_STREQ(small, "Inicio ");
}

TEST_F(DlopenTest, NothingHappensWithoutASessionAndOpenFailuresSayWhy) {
  // Open is not called in this test, so the calls below find no current session. They must return
  // quietly, and O_BASEPTOM gives 0.
  lib_.make_current(nullptr);
  lib_.kriva();
  lib_.grabaptom("B");
  EXPECT_EQ(lib_.baseptom("G", 0), 0);

  char error[256] = "";
  EXPECT_EQ(lib_.open(dir_.File("missing.db").c_str(), error, sizeof error), nullptr);
  EXPECT_NE(std::string(error).find("does not exist"), std::string::npos) << error;
  {
    std::string why;
    // Builds a database that exists but has none of the program's tables, so that opening it fails
    // for a different reason than the missing file above.
    auto db = OpenDatabase(dir_.File("empty.db"), OpenOptions{}, &why);
    ASSERT_NE(db, nullptr) << why;
    ASSERT_GE(db->Execute("CREATE TABLE T (A TEXT)"), 0);
  }
  EXPECT_EQ(lib_.open(dir_.File("empty.db").c_str(), error, sizeof error), nullptr);
  EXPECT_NE(std::string(error).find("ppto init"), std::string::npos) << error;
  EXPECT_EQ(lib_.open(nullptr, error, sizeof error), nullptr);

  // Only the C interface is exported, not the engine inside.
  EXPECT_EQ(dlsym(lib_.handle, "_ZN4ppto5KrivaERNS_7SessionE"), nullptr);
}

}  // namespace
}  // namespace ppto
