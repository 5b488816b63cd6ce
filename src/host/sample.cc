/*
 * Loads a fixed demonstration company and budget through the session's own record buffers.
 * CreateSample first looks for the budget, then takes a transaction unless the caller already has
 * one open, and runs the calendar, employee and budget steps in turn. These fill the shared
 * buffers and hand each to one Writer, which turns further writes into no-ops after a failure. The
 * steps therefore need no checks of their own, and CreateSample asks the writer once at the end
 * whether to commit or roll back.
 */
#include "host/sample.h"

#include <fmt/format.h>

#include <string_view>

#include "data/values/day.h"
#include "data/state/session.h"

namespace ppto {
namespace {

struct SampleEmployee {
  const char* code;
  const char* apellido;  // Windows-1252
  const char* nombre1;
  const char* nombre2;
  const char* estado;  // blank = active
  const char* division;
  double salario;  // monthly
  Day f_antiguedad;
};

// Writes rows through the session's buffers; the first failure is kept.
class Writer {
 public:
  explicit Writer(Session& s) : s_(s) {}

  // Clears the buffer after a successful insert, so no field leaks into the next row. After a
  // failure it returns at once, which keeps error() at the first cause.
  template <class R>
  void Put(R& rec) {
    if (!ok_) return;
    if (!s_.Insert(rec)) {
      ok_ = false;
      error_ = "cannot write the sample into " + TableDefOf<R>().name + ": " +
               s_.db().LastError().message;
    }
    rec.Clear();
  }

  // Values are passed as text, numbers included, and a blank value still stores a row.
  void Var(std::string_view concept_code, std::string_view variable, std::string_view value) {
    s_.vpc.Clear();
    s_.vpc.concepto = concept_code;
    s_.vpc.variable = variable;
    s_.vpc.valor = value;
    Put(s_.vpc);
  }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  // Borrowed: the session must outlive the writer.
  Session& s_;
  bool ok_ = true;
  std::string error_;
};

// The payroll type M written here is the one each sample employee carries; its 240 hours a month
// are 30 days of 8 hours.
void WriteCalendar(Session& s, Writer& w) {
  s.tnm.Clear();
  s.tnm.tipo_nom = "M";
  s.tnm.horas_mes = 240;
  s.tnm.horas_dia = 8;
  s.tnm.dias_periodo = 30;
  w.Put(s.tnm);
  for (int m = 1; m <= 12; ++m) {
    s.cpc.Clear();
    s.cpc.compania = kSampleCompany;
    s.cpc.ano = std::to_string(kSampleYear);
    s.cpc.mes = fmt::format("{:02d}", m);
    s.cpc.f_inicial = DayFromYmd(kSampleYear, m, 1);
    // The day before the next month's first, so month lengths need no table: February 2025 ends at
    // 1 March less one day, the 28th.
    s.cpc.f_final = DayFromYmd(kSampleYear, m + 1, 1) - 1;
    // Each period counts 30 days whatever its calendar length, in step with dias_periodo above.
    s.cpc.dias_p = 30;
    s.cpc.dias_n = 30;
    w.Put(s.cpc);
  }
}

// A hex escape takes in all hex digits after it, so \xED followed by an a must end its literal
// first; \xF3 before a p needs no split.
void WriteEmployees(Session& s, Writer& w) {
  // Names in the engine's code page (\xED is i with acute, \xF1 n with tilde).
  const SampleEmployee employees[] = {
      {"E001",
       "Garc\xED"
       "a",
       "Ana",
       "Mar\xED"
       "a",
       "", "NORTE", 2400000, DayFromYmd(2012, 3, 1)},
      {"E002", "L\xF3pez", "Carlos", "Andr\xE9s", "", "NORTE", 1800000, DayFromYmd(2018, 7, 16)},
      {"E003", "Mu\xF1oz",
       "Luc\xED"
       "a",
       "", "", "SUR", 3100000, DayFromYmd(2009, 1, 12)},
      {"E004", "P\xE9rez", "Jorge", "Luis", "", "SUR", 1450000, DayFromYmd(2023, 10, 2)},
      {"E005", "Ram\xEDrez",
       "Sof\xED"
       "a",
       "", "R", "SUR", 2000000, DayFromYmd(2010, 5, 3)},
  };
  for (const SampleEmployee& e : employees) {
    s.emp.Clear();
    s.emp.empleado = e.code;
    s.emp.estado = e.estado;
    s.emp.apellido = e.apellido;
    s.emp.nombre1 = e.nombre1;
    s.emp.nombre2 = e.nombre2;
    s.emp.tipo_nom = "M";
    s.emp.clase_nom = "N";
    s.emp.division = e.division;
    s.emp.f_antiguedad = e.f_antiguedad;
    s.emp.cdgcia = kSampleCompany;
    w.Put(s.emp);
    s.hsl.Clear();
    s.hsl.empleado = e.code;
    // In force from 1 January 2024, a year before the budget begins and later than every hire date
    // above.
    s.hsl.f_vigencia = DayFromYmd(kSampleYear - 1, 1, 1);
    s.hsl.salario = e.salario;
    w.Put(s.hsl);
  }
}

void WriteBudget(Session& s, Writer& w) {
  s.pto.Clear();
  s.pto.presupuesto = kSampleBudget;
  s.pto.descripcion = fmt::format("Presupuesto de muestra {}", kSampleYear);
  s.pto.fiv = DayFromYmd(kSampleYear, 1, 1);
  s.pto.ffv = DayFromYmd(kSampleYear, 12, 31);
  s.pto.compania = kSampleCompany;
  // Only a run limited to the division (--by-division) looks at it.
  s.pto.division = "NORTE";
  w.Put(s.pto);

  struct Item {
    const char* codigo;
    const char* concepto;
    const char* descripcion;  // Windows-1252
  };
  const Item items[] = {
      {"MUESTRA2025-01", "0001", "Salario b\xE1sico"},
      {"MUESTRA2025-02", "0100", "Bonificaci\xF3n anual"},
  };
  int orden = 0;
  for (const Item& item : items) {
    s.cpt.Clear();
    s.cpt.concepto = item.concepto;
    s.cpt.descripcion = item.descripcion;
    w.Put(s.cpt);
    s.ptoi.Clear();
    s.ptoi.codigo = item.codigo;
    s.ptoi.presupuesto = kSampleBudget;
    // Counts from 1, so the salary item comes before the bonus.
    s.ptoi.orden = ++orden;
    s.ptoi.concepto = item.concepto;
    s.ptoi.politica = "LPP01";
    s.ptoi.descripcion = item.descripcion;
    s.ptoi.tp_item = "CONCEPTOS";
    s.ptoi.cnsptip = item.codigo;
    s.ptoi.f_inicial = DayFromYmd(kSampleYear, 1, 1);
    s.ptoi.f_final = DayFromYmd(kSampleYear, 12, 31);
    w.Put(s.ptoi);
  }
  // The basic salary: the monthly salary in every month (a variable defined
  // but blank lets every period receive the whole value).
  w.Var("0001", "PTO:TipoPL", "M");
  w.Var("0001", "Pto:Distribuir", "");
  // A yearly bonus of 600,000 (given in hundredths), spread evenly over the
  // twelve months.
  w.Var("0100", "PTO:TipoPL", "V");
  // 60000000 hundredths are 600,000, or 50,000 in each of the twelve months.
  w.Var("0100", "PTO:VALORACT", "60000000");
  w.Var("0100", "Pto:Distribuir", "S");
}

}  // namespace

// Both out-parameters may be null. Inside a caller's transaction nothing is committed or rolled
// back here, so after a failure the caller must undo the rows already written.
bool CreateSample(Session& s, std::string* error, bool* already) {
  if (already) *already = false;
  s.pto.Clear();
  s.pto.presupuesto = kSampleBudget;
  const bool exists = s.Get(s.pto, "PTOLLAVE").found();
  // The lookup used the shared buffer; clearing it keeps the key or a found row from staying
  // behind.
  s.pto.Clear();
  if (exists) {
    if (already) *already = true;
    if (error) *error = std::string("the sample budget ") + kSampleBudget + " is already there";
    return false;
  }

  Database& db = s.db();
  const bool own = !db.InTransaction();
  if (own && !db.Begin()) {
    if (error) *error = "cannot write the sample: " + db.LastError().message;
    return false;
  }
  Writer w(s);
  WriteCalendar(s, w);
  WriteEmployees(s, w);
  WriteBudget(s, w);
  if (!w.ok()) {
    if (own) db.Rollback();
    if (error) *error = w.error();
    return false;
  }
  if (own && !db.Commit()) {
    // The message is taken before the rollback, which is a database call itself and might replace
    // it.
    if (error) *error = "cannot write the sample: " + db.LastError().message;
    db.Rollback();
    return false;
  }
  return true;
}

}  // namespace ppto
